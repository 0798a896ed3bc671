// Event router: slot registration with the event pump, synchronous dispatch, posting, and the
// search objects' round trip with the acquisition manager.
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/VnMeFakes.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace
{

using VnMeTest::FakeAcqMgr;
using VnMeTest::FakeDspChannel;
using VnMeTest::FakeSrchObj;
using VnMeTest::Seen;

// A sub-machine of the acquisition manager: a plain state machine, not in the pump.
class SubMachine : public QHsm
{
public:
    // Construction leaves the machine ready for direct dispatch: SetInitial must come before Init,
    // which runs Initial and enters Inner, and no pump slot is involved.
    SubMachine() : QHsm(VN_SMID_BLIND_MGR, VN_SM_TRACE_LEVEL)
    {
        SetInitial(&Initial);
        Init(nullptr);
    }
    // Every user signal that reaches Inner is recorded here, kToParent included, before Inner
    // decides whether to handle it.
    std::vector<u8> sigs;
    // An event the inner state passes up to its parent.
    static const u8 kToParent = 60;
    // Holds 'i' when Inner consumed a user event and 'o' when Outer did, so a test can tell
    // whether an event bubbled up.
    std::vector<char> handledBy;

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Inner);
        return 0;
    }
    // Outer consumes every user signal; other signals are passed to QHsm::Top as its parent.
    static VnState Outer(QHsm* me, const VnEvent* e)
    {
        if (e->sig >= Q_USER_SIG)
        {
            static_cast<SubMachine*>(me)->handledBy.push_back('o');
            return 0;
        }
        return &QHsm::Top;
    }
    static VnState Inner(QHsm* me, const VnEvent* e)
    {
        SubMachine* self = static_cast<SubMachine*>(me);
        if (e->sig >= Q_USER_SIG)
        {
            self->sigs.push_back(e->sig);
            // Only kToParent falls through to the return of &Outer, so it bubbles up. For example,
            // AM2BL_GOTEGY then kToParent give handledBy {'i', 'o'}.
            if (e->sig != kToParent)
            {
                self->handledBy.push_back('i');
                return 0;
            }
        }
        return &Outer;
    }
};

// Declaration order matters: each member is built from the address of one declared above it, so
// reordering would hand out pointers to unconstructed objects.
class EventRouterTest : public VnTest::EngineTest
{
protected:
    VnEventPump pump;
    VnMeEventRouter router{&pump};
    VnMeLinkStats stats;
    VnMePcktSender sender{&host, &stats};
    VnMeAsicPcktRouter pktRouter{&router, &stats};
    VnMeAsicIf asicIf{&sender, &pktRouter, nullptr};
};

// DispatchChanPkt delivers synchronously, so seen grows without running the pump, while PostFifo
// waits for pump.Run.
TEST_F(EventRouterTest, ChannelRegistrationPutsTheMachineInThePump)
{
    logger.enableAll();
    FakeDspChannel ch11(&router, &asicIf, 11, 11);
    ch11.start();
    EXPECT_EQ(pump.GetSlot(11), &ch11);
    EXPECT_NE(host.logText().find("<EVT_ROUTER><RegisterChannel><ChNum=11>\n"), std::string::npos);

    const VnEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
    router.DispatchChanPkt(11, &e);
    ASSERT_EQ(ch11.seen().size(), 1u);
    ASSERT_TRUE(ch11.PostFifo(DSP2DSP_CHAN_TIMEOUT, 4));
    pump.Run();
    ASSERT_EQ(ch11.seen().size(), 2u);
    EXPECT_EQ(ch11.seen()[1].sig, DSP2DSP_CHAN_TIMEOUT);

    ch11.release();
    EXPECT_EQ(pump.GetSlot(11), nullptr);
    EXPECT_NE(host.logText().find("<EVT_ROUTER><UN-RegisterChannel><ChNum=11>\n"),
              std::string::npos);
    router.DispatchChanPkt(11, &e); // dropped: no machine any more
    EXPECT_EQ(ch11.seen().size(), 2u);
}

// With no machine in slot 4, the packet is dropped and no pump slot becomes ready. Channel 12
// asserts, whereas 11 registers in the test above.
TEST_F(EventRouterTest, PacketForAnEmptyChannelChangesNothing)
{
    FakeAcqMgr acqMgr(&router, &asicIf);
    const VnEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
    router.DispatchChanPkt(4, &e);
    EXPECT_TRUE(acqMgr.seen().empty());
    EXPECT_EQ(pump.FindReady(), -1);
    EXPECT_VN_ASSERT(router.DispatchChanPkt(12, &e));
}

// The checks at 364 and 365 show that a failed precondition logs an assertion and leaves the
// existing registration in place.
TEST_F(EventRouterTest, RegistrationPreconditionsAreAssertions)
{
    FakeDspChannel a(&router, &asicIf, 3, 3);
    FakeDspChannel b(&router, &asicIf, 4, 3);
    a.start();
    EXPECT_VN_ASSERT(router.RegisterChannel(&b, 3));   // occupied
    EXPECT_VN_ASSERT(router.UnRegisterChannel(&b, 3)); // not the one registered
    EXPECT_VN_ASSERT(router.RegisterChannel(&b, 12));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnme_evtrtr:", 0), 0u);
    EXPECT_EQ(pump.GetSlot(3), &a); // still registered

    // The blind slot holds one machine at a time, so a second registration, unregistering a
    // machine that is not registered, and unregistering twice all assert.
    SubMachine sub, other;
    router.RegisterBlnd(&sub);
    EXPECT_VN_ASSERT(router.RegisterBlnd(&other));
    EXPECT_VN_ASSERT(router.UnRegisterBlnd(&other));
    router.UnRegisterBlnd(&sub);
    EXPECT_VN_ASSERT(router.UnRegisterBlnd(&sub));

    // Constructing so already takes search slot 2, so registering it again asserts, as does slot
    // 12.
    FakeSrchObj so(&router, 2, 5, 17);
    EXPECT_VN_ASSERT(router.RegisterSrchObj(2, &so));
    EXPECT_VN_ASSERT(router.RegisterSrchObj(12, &so));
    EXPECT_VN_ASSERT(router.UnRegisterSrchObj(3, &so));
}

// Sub-machines never enter the pump (FindReady stays -1); each DispatchTo call runs its machine's
// handler on the spot.
TEST_F(EventRouterTest, SubMachinesRunOnlyWhenDispatchedAndPassEventsToParents)
{
    SubMachine subs[5];
    router.RegisterAsicInit(&subs[0]);
    router.RegisterBlnd(&subs[1]);
    router.RegisterAsst(&subs[2]);
    router.RegisterUserDynamic(&subs[3]);
    router.RegisterSyncIn(&subs[4]);
    EXPECT_EQ(pump.FindReady(), -1);

    const VnEvent e = {AM2BL_GOTEGY, 0};
    router.DispatchToAsicInit(&e);
    router.DispatchToBlnd(&e);
    router.DispatchToAsst(&e);
    router.DispatchToUserDynamic(&e);
    router.DispatchToSyncIn(&e);
    for (const SubMachine& s : subs)
    {
        EXPECT_EQ(s.handledBy, std::vector<char>{'i'});
    }
    const VnEvent up = {SubMachine::kToParent, 0};
    router.DispatchToBlnd(&up);
    EXPECT_EQ(subs[1].handledBy, (std::vector<char>{'i', 'o'}));

    // Once a slot is unregistered, dispatching to it asserts rather than being silently dropped,
    // unlike an empty channel slot.
    router.UnRegisterSyncIn(&subs[4]);
    EXPECT_VN_ASSERT(router.DispatchToSyncIn(&e));
    router.UnRegisterAsicInit(&subs[0]);
    router.UnRegisterBlnd(&subs[1]);
    router.UnRegisterAsst(&subs[2]);
    router.UnRegisterUserDynamic(&subs[3]);
    EXPECT_VN_ASSERT(router.DispatchToAsicInit(&e));
    EXPECT_VN_ASSERT(router.DispatchToBlnd(&e));
    EXPECT_VN_ASSERT(router.DispatchToAsst(&e));
    EXPECT_VN_ASSERT(router.DispatchToUserDynamic(&e));
}

// No acquisition manager and no search object exist here, so both the synchronous and the queued
// paths assert. Slot 12 asserts on its number alone.
TEST_F(EventRouterTest, EmptyAcquisitionManagerOrSearchSlotIsAnAssertion)
{
    const VnEvent e = {ME2AM_NEW_SIG_AID, 0};
    EXPECT_VN_ASSERT(router.DispatchPkt(&e));
    EXPECT_VN_ASSERT(router.PostMe2Am(&e));
    EXPECT_VN_ASSERT(router.DispatchToSo(0, &e));
    EXPECT_VN_ASSERT(router.PostToSo(0, &e));
    EXPECT_VN_ASSERT(router.PostDsp2So(12, &e));
}

// FakeAcqMgr occupies pump slot 48. Each Post call only queues and returns true; one Run delivers
// the four events in posting order, whichever Post entry point queued them.
TEST_F(EventRouterTest, PostingQueuesForThePumpAndReportsAFullQueue)
{
    FakeAcqMgr acqMgr(&router, &asicIf);
    EXPECT_EQ(pump.GetSlot(48), &acqMgr);
    const VnEvent e = {ME2AM_NEW_PWR_STATE, 1};
    EXPECT_TRUE(router.PostMe2Am(&e));
    EXPECT_TRUE(acqMgr.seen().empty()); // nothing runs until the pump does
    const VnEvent others[] = {{SO2AM_EXHAUSTED, 2}, {DSP2AM_EGYFOUND, 3}, {AI2AM_ASIC_DEAD, 0}};
    EXPECT_TRUE(router.PostSo2Am(&others[0]));
    EXPECT_TRUE(router.PostDsp2Am(&others[1]));
    EXPECT_TRUE(router.PostAi2Am(&others[2]));
    pump.Run();
    ASSERT_EQ(acqMgr.seen().size(), 4u);
    EXPECT_EQ(acqMgr.seen()[0].sig, ME2AM_NEW_PWR_STATE);
    EXPECT_EQ(acqMgr.seen()[0].param, 1);
    EXPECT_EQ(acqMgr.seen()[3].sig, AI2AM_ASIC_DEAD);

    // A queue of 32 holds 33 events (its front one outside the ring); the next is lost.
    for (int i = 0; i < 33; ++i)
    {
        // The earlier Run emptied the queue, so all 33 posts fit; the 34th returns false.
        EXPECT_TRUE(router.PostMe2Am(&e)) << i;
    }
    EXPECT_FALSE(router.PostMe2Am(&e));
}

// The object in slot 3 was built with 7 as its second argument. Killing it makes the acquisition
// manager receive STOPPED with the slot (3), then CHAVAIL with that 7.
TEST_F(EventRouterTest, SearchObjectStopsAndHandsItsChannelBack)
{
    FakeAcqMgr acqMgr(&router, &asicIf);
    {
        FakeSrchObj so(&router, 3, 7, 12);
        EXPECT_EQ(so.phase(), 1u);
        EXPECT_EQ(pump.GetSlot(27), &so); // priority 24 + slot

        const VnEvent bits = {AM2SO_BITNEEDED, 1};
        router.DispatchToSo(3, &bits);
        EXPECT_TRUE(so.bitsWanted()); // synchronous

        const VnEvent trk = {AM2SO_TRKMODE, 2};
        EXPECT_TRUE(router.PostToSo(3, &trk));
        EXPECT_EQ(so.seen().size(), 1u);
        pump.Run();
        ASSERT_EQ(so.seen().size(), 2u);
        EXPECT_EQ(so.seen()[1].param, 2);

        const VnEvent kill = {AM2SO_KILL_IMMD, 0};
        router.DispatchToSo(3, &kill);
        pump.Run();
        ASSERT_EQ(acqMgr.seen().size(), 2u);
        EXPECT_EQ(acqMgr.seen()[0].sig, SO2AM_STOPPED);
        EXPECT_EQ(acqMgr.seen()[0].param, 3);
        EXPECT_EQ(acqMgr.seen()[1].sig, SO2AM_CHAVAIL);
        EXPECT_EQ(acqMgr.seen()[1].param, 7);
    }
    // Destroyed: its slot is free for the next object and it left the pump.
    EXPECT_EQ(pump.GetSlot(27), nullptr);
    // A new object can take slot 3 once the old one is destroyed, and dispatches to the slot now
    // reach it.
    FakeSrchObj next(&router, 3, 8, 13);
    const VnEvent cm = {AM2SO_CMADJ_EVENT, 5};
    router.DispatchToSo(3, &cm);
    ASSERT_EQ(next.seen().size(), 1u);
    EXPECT_EQ(next.seen()[0].sig, AM2SO_CMADJ_EVENT);
}

// PostDsp2So queues for the search object in slot 0 just as PostToSo does, so nothing arrives
// until pump.Run.
TEST_F(EventRouterTest, ChannelMachinePostsToItsSearchObject)
{
    FakeAcqMgr acqMgr(&router, &asicIf);
    FakeSrchObj so(&router, 0, 1, 5);
    const VnEvent e = {AM2SO_CHAVAIL, 9};
    EXPECT_TRUE(router.PostDsp2So(0, &e));
    pump.Run();
    ASSERT_EQ(so.seen().size(), 1u);
    EXPECT_EQ(so.seen()[0].param, 9);
}

} // namespace
