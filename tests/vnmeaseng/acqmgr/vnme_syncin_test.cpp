// Sync-in machine: one arming per request, re-reports, cancel, pulses with and without a request.
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_syncin.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/msmtmmgr/RecordingPeIf.h"
#include "vnposeng/api/VnRequest.h"

namespace
{

const u8 kCaptureId = 43; // capture control command

class SyncInTest : public VnTest::ChipCmdTest
{
protected:
    // Wraps the signal in an event whose second field is zero and delivers it through the router's
    // sync-in dispatch, so each test drives the machine by the same path as routed events.
    void send(u8 sig)
    {
        const VnEvent e = {sig, 0};
        events.DispatchToSyncIn(&e);
    }
    // Counts the chip writes whose decoded frame id is the capture command, which shows how often
    // arming reached the chip.
    size_t captures() const
    {
        size_t n = 0;
        for (const std::string& f : host.chipWrites())
        {
            n += VnTest::DecodeFrame(f).id == kCaptureId;
        }
        return n;
    }
    // Keeps only the event codes posted to the recording interface, in order, and drops their
    // values.
    std::vector<u32> reported() const
    {
        std::vector<u32> out;
        for (const auto& s : pe.syncin)
        {
            out.push_back(s.event);
        }
        return out;
    }

    VnEventPump pump;
    VnMeEventRouter events{&pump};
    VnMeTest::RecordingPeIf pe;
    // Seeded with a nonzero value so the first test can show that constructing the machine reset
    // it to 0.
    u8 armed = 7; // the machine clears it at once
    // Declared after pump, events, pe and armed because members start in declaration order and the
    // machine takes their addresses; asicIf comes from the fixture base.
    VnMeAcqMgrSyncIn syncIn{VN_SMID_SYNC_IN, VN_SM_TRACE_LEVEL, &events, &pe, &asicIf, &armed};
};

TEST_F(SyncInTest, ARequestArmsTheCaptureOnceAndReportsEachTime)
{
    EXPECT_EQ(armed, 0);
    send(AM2SI_GOT_REQ);
    EXPECT_EQ(armed, 1);
    ASSERT_EQ(captures(), 1u);
    EXPECT_EQ(last().words, std::vector<u32>{1});
    // A repeated request re-reports ARM but sends no second capture write.
    send(AM2SI_GOT_REQ);
    EXPECT_EQ(captures(), 1u);
    EXPECT_EQ(reported(), (std::vector<u32>{VN_SYNCIN_STAT_ARM, VN_SYNCIN_STAT_ARM}));
    EXPECT_EQ(pe.syncin[0].value, 0.0);
    EXPECT_TRUE(syncIn.IsArmed());
}

TEST_F(SyncInTest, CancelDisarmsAndACancelWhileIdleDoesNothing)
{
    // A cancel with no request pending posts nothing and writes nothing.
    send(AM2SI_GOT_CANCEL);
    EXPECT_FALSE(syncIn.IsArmed());
    EXPECT_TRUE(pe.syncin.empty());
    EXPECT_EQ(captures(), 0u);

    send(AM2SI_GOT_REQ);
    send(AM2SI_GOT_CANCEL);
    EXPECT_FALSE(syncIn.IsArmed());
    EXPECT_EQ(armed, 0);
    // The second capture write shows that a cancel returns the machine to a state where a request
    // arms again.
    send(AM2SI_GOT_REQ); // a new request arms again
    EXPECT_EQ(captures(), 2u);
}

TEST_F(SyncInTest, APulseIsReportedAndEndsTheRequest)
{
    send(AM2SI_GOT_REQ);
    syncIn.GotPulse(1, 1234.5);
    ASSERT_EQ(pe.syncin.size(), 2u);
    EXPECT_EQ(pe.syncin[1].event, u32(VN_SYNCIN_STAT_RCVD_PULSE));
    EXPECT_EQ(pe.syncin[1].value, 1234.5);
    EXPECT_FALSE(syncIn.IsArmed());
    EXPECT_EQ(armed, 0);
}

TEST_F(SyncInTest, APulseWhileIdleIsStillReportedAndChangesNothing)
{
    syncIn.GotPulse(1, 99.0);
    EXPECT_EQ(reported(), std::vector<u32>{VN_SYNCIN_STAT_RCVD_PULSE});
    EXPECT_FALSE(syncIn.IsArmed());
    EXPECT_EQ(captures(), 0u);
    // Only the first argument 1 is accepted here; 2 trips the engine assertion.
    EXPECT_VN_ASSERT(syncIn.GotPulse(2, 0.0));
}

TEST_F(SyncInTest, DestructionClearsTheFlagAndFreesTheRouterSlot)
{
    // A separate router, so this machine's registration is independent of the fixture's machine.
    VnMeEventRouter other{&pump};
    u8 flag = 0;
    {
        VnMeAcqMgrSyncIn armedOne{VN_SMID_SYNC_IN, VN_SM_TRACE_LEVEL, &other, &pe, &asicIf, &flag};
        const VnEvent req = {AM2SI_GOT_REQ, 0};
        other.DispatchToSyncIn(&req);
        EXPECT_EQ(flag, 1);
    }
    // Leaving the scope ran the destructor, which cleared the shared flag.
    EXPECT_EQ(flag, 0);
    // A second machine with the same id can be built on the same router after the first is gone,
    // and it starts unarmed.
    VnMeAcqMgrSyncIn next{VN_SMID_SYNC_IN, VN_SM_TRACE_LEVEL, &other, &pe, &asicIf, &flag};
    EXPECT_FALSE(next.IsArmed());
}

} // namespace
