// SYNCIN handler: the pulse and the host's time correct the engine's time, the pulse's GPS time is
// reported once the engine's time is precise, and the status events, time-out and abort.
#include "RqHdlrFixture.h"

#include "vnposeng/req_mgr/vnpe_rqhdlr_syncin.h"

using namespace VnTest;

namespace
{
class SyncinHandlerTest : public RqHdlrTest
{
protected:
    VnRequest* syncin(u16 timeoutS = 30)
    {
        return VnRequest::CreateQuerySyncin(timeoutS, 0, 0, 0, 0, &FakeHost::memAlloc,
                                            &FakeHost::memFree);
    }
    // The pulse half a millisecond and a quarter after the start; the host's time of it is 3 ms
    // later than the engine's.
    f64 pulseMs() const { return kLms0 + 500.25; }
    VnGpsTime hostTime() const
    {
        VnGpsTime t = {static_cast<u16>(kWeek), kSow * 1000u + 503u, 0, 0, 10};
        return t;
    }
};

TEST_F(SyncinHandlerTest, PulseThenDownlinkTimeCorrectsTheTimeAndEnds)
{
    setTime();
    start(syncin(), 'Y');
    bag.SetSyncinEvent(VN_SYNCIN_STAT_RCVD_PULSE, pulseMs());
    EXPECT_EQ(take(), Journal({"Y sypulse 1 " + std::to_string(pulseMs())}));
    bag.SetGpsTime(hostTime(), VnPeRqHdlrSyncin::kDirDownlink);
    bag.Update();
    EXPECT_EQ(take(), Journal({"Y release"}));
    VnGpsTime precise;
    f64 correction = 0.0;
    time.GetPreciseGpsTime(pulseMs(), &precise, &correction);
    EXPECT_DOUBLE_EQ(correction, -2.75);
    EXPECT_EQ(precise.ms, hostTime().ms);
    EXPECT_EQ(precise.week, kWeek);
}

TEST_F(SyncinHandlerTest, UnknownTimeIsTakenFromTheHostFirst)
{
    start(syncin(), 'Y');
    bag.SetGpsTime(hostTime(), 0); // uplink: waits for the pulse
    EXPECT_FALSE(time.IsTimeValid());
    bag.SetSyncinEvent(VN_SYNCIN_STAT_RCVD_PULSE, pulseMs());
    EXPECT_TRUE(time.IsTimeValid());
    bag.Update();
    EXPECT_TRUE(bag.HasActivity()); // an uplink time does not end the query
}

TEST_F(SyncinHandlerTest, PulseTimeIsReportedOnceTheEngineTimeIsPrecise)
{
    const struct
    {
        u32 precisionUs;
        bool reported;
    } cases[] = {{30, false}, {5, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.precisionUs);
        time.Reset();
        setTime();
        VnRequest* r = start(syncin(), 'Y');
        epoch(fixAt(true)); // the engine's own time is never this precise
        VnGpsTime host = hostTime();
        host.unc = c.precisionUs;
        bag.SetSyncinEvent(VN_SYNCIN_STAT_RCVD_PULSE, pulseMs());
        bag.SetGpsTime(host, 0); // uplink: the query goes on
        take();
        epoch(fixAt(true));
        // The pulse's time as corrected: the host's.
        EXPECT_EQ(take("Y sytime"),
                  c.reported ? Journal({"Y sytime 2 " + std::to_string(host.ms)}) : Journal());
        EXPECT_EQ(bag.HasActivity(), !c.reported);
        bag.Terminate(r);
        bag.Update();
        take();
    }
}

TEST_F(SyncinHandlerTest, StatusEventsTimeOutAndAbortAreReported)
{
    VnRequest* failed = start(syncin(), 'F');
    bag.SetSyncinEvent(VN_SYNCIN_STAT_TOUT, 0.0);
    bag.Update();
    EXPECT_EQ(take(), Journal({"F systat 3", "F systat 3", "F release"}));
    (void)failed;

    VnRequest* stopped = start(syncin(), 'S');
    bag.SetSyncinEvent(VN_SYNCIN_STAT_ARM, 0.0);
    bag.Terminate(stopped);
    bag.Update();
    EXPECT_EQ(take(), Journal({"S systat 0", "S systat 5", "S release"}));

    start(syncin(3), 'T');
    epochs(3, fixAt(false));
    EXPECT_EQ(take("T sy"), Journal({"T systat 3"}));
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(SyncinHandlerTest, CorrectionHoldsAcrossWeeksAndTruncatedWeeks)
{
    const struct
    {
        VnGpsTime engine;
        f64 pulseMs;
        VnGpsTime host;
        f64 expected;
    } cases[] = {
        {{2400, 1000, 0, 0, 0}, 7.5, {2400, 997, 0, 0, 0}, 3.5},
        {{2400, 1000, 250, 0, 0}, 0.0, {2400, 1000, 0, 500, 0}, 0.2495},
        // Five weeks apart: more than 32 bits of ms.
        {{2405, 0, 0, 0, 0}, 0.0, {2400, 0, 0, 0, 0}, 5.0 * 604800000.0},
        {{2400, 0, 0, 0, 0}, 0.0, {2405, 1, 0, 0, 0}, -5.0 * 604800000.0 - 1.0},
        // A 10-bit week from the host is the week the time manager takes it for.
        {{2400, 5, 0, 0, 0}, 0.0, {2400 % 1024, 0, 0, 0, 0}, 5.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        EXPECT_NEAR(VnPeRqHdlrSyncin::Correction(c.engine, c.pulseMs, c.host), c.expected, 1e-9);
    }
}

} // namespace
