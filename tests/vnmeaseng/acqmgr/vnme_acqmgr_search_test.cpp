// The acquisition manager's search side in the running engine, against the chip simulator:
// sync-in requests in both states with the capture handed to the sync-in machine, the
// user-dynamics update at every heartbeat, and the aiding and power events reaching the search
// bookkeeping and the planners.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/engine/MeasEngHarness.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/fakes/AcqSetsFixture.h"

namespace
{

using VnTest::MeasEngHarness;

const u8 kGlobal = 0x6F;
const u8 kIdCapture = 43; // capture control

class AcqMgrSearch : public VnTest::EngineTest
{
protected:
    AcqMgrSearch() : h(host, MeasEngHarness::ChipFor(2)) { h.configure(2); }

    void startChip() { h.me->TurnAsicOn(); }
    size_t syncinReports() const
    {
        return std::count(h.pe.calls.begin(), h.pe.calls.end(), "SetSyncinEvent");
    }
    VnMeAcqMgr& acq() { return h.me->AcqMgr(); }

    MeasEngHarness h;
};

TEST_F(AcqMgrSearch, SyncInIsArmedOnceInEitherStateAndThePulseEndsIt)
{
    h.me->armSYNCIN(1); // the chip is still off
    h.runForMs(1);
    EXPECT_TRUE(acq().IsSyncInArmed());
    EXPECT_EQ(syncinReports(), 1u);

    startChip();
    ASSERT_TRUE(h.runUntilReady(5000));
    // Still waiting for its pulse (the chip never saw that arming: it was not up yet), so a
    // request is only reported again.
    h.me->armSYNCIN(1);
    h.runForMs(1);
    EXPECT_TRUE(acq().SyncIn().IsArmed());
    EXPECT_EQ(syncinReports(), 2u);
    EXPECT_TRUE(h.framesOf(kGlobal, kIdCapture).empty());

    h.me->armSYNCIN(0);
    h.runForMs(1);
    EXPECT_FALSE(acq().IsSyncInArmed());
    h.me->armSYNCIN(1);
    h.runForMs(1);
    ASSERT_EQ(h.framesOf(kGlobal, kIdCapture).size(), 1u);
    EXPECT_EQ(h.framesOf(kGlobal, kIdCapture)[0].words, std::vector<u32>{1});
    // The simulator captures the next whole-second pulse.
    h.runForMs(1001);
    EXPECT_EQ(syncinReports(), 4u);
    EXPECT_FALSE(acq().IsSyncInArmed());
    EXPECT_TRUE(h.pe.refTimes.empty());
}

TEST_F(AcqMgrSearch, UserDynamicsFollowEveryRunningHeartbeat)
{
    h.me->SetUserDynamics(19, 0.0f);
    startChip();
    ASSERT_TRUE(h.runUntilReady(5000));
    EXPECT_FALSE(acq().UserDynamic().IsHighDynamics());
    h.runForMs(3000);
    EXPECT_TRUE(acq().UserDynamic().IsHighDynamics());
    h.me->SetUserDynamics(4, 0.0f);
    h.runForMs(10000);
    EXPECT_TRUE(acq().UserDynamic().IsHighDynamics()); // "city" holds while heartbeats arrive
}

TEST_F(AcqMgrSearch, AidingAndPowerStateReachTheBookkeepingOnceRunning)
{
    VnMeSatAiding sat{};
    for (VnMeAidSv& e : sat.sv)
    {
        e.svId = VnMeAidSv::kUnused;
    }
    sat.sv[0].svId = 3;
    VnMeSigAid list{};
    list.count = 2;
    list.sv[0] = {3, 0};
    list.sv[1] = {5, 0};
    h.me->SetSatAiding(&sat);
    h.me->SetSignalAiding(list);
    h.runForMs(1);
    EXPECT_EQ(acq().Sets().Book().aq.Count(), 0); // "off": left to the top state

    startChip();
    ASSERT_TRUE(h.runUntilReady(5000));
    h.me->SetPowerState(1);
    h.me->SetSignalAiding(list);
    h.runForMs(1);
    EXPECT_EQ(acq().GetPowerState(), 1u);
    EXPECT_TRUE(acq().Sets().Book().pmm.IsMember(3)); // power save: tracking may be discrete
    // The planners took their sets: each satellite is searched by an object of its planner, on
    // a channel of its own.
    EXPECT_TRUE(VnMeSatsOf(acq().SoCont(), acq().Sets().Book().aso).IsMember(3));
    EXPECT_TRUE(VnMeSatsOf(acq().SoCont(), acq().Sets().Book().bso).IsMember(5));
    EXPECT_STREQ(acq().Asst().StateName(), "fc2000");
    EXPECT_EQ(acq().ChanMgr().FreeSet().Count(), static_cast<u32>(VnMeChanMgr::kChannels) - 2);
}

} // namespace
