// Group manager: the epoch phase from the first heartbeat, phase jumps, the 1 Hz phase from the
// host, and the target time of an epoch.
#include <cmath>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"

namespace
{

class GroupMgrTest : public VnTest::EngineTest
{
protected:
    GroupMgrTest() { logger.enableAll(); }
    VnMeGroupMgr group{1000};
};

TEST_F(GroupMgrTest, FirstHeartbeatSetsThePhaseLaterOnesReportJumps)
{
    u16 phase = 0;
    EXPECT_FALSE(group.rcvdHeartbeat(123456, &phase));
    EXPECT_EQ(phase, 456);
    EXPECT_EQ(group.Get1HzPhaseMs(), 356.0);
    EXPECT_TRUE(group.IsInitialised());
    EXPECT_EQ(group.GetHeartbeatFlag(), 1);

    const struct
    {
        u32 heartbeat;
        bool jump;
    } cases[] = {{124456, false}, {124466, false}, {124446, false}, {124467, true},
                 {124475, true},  {124445, true},  {124956, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.heartbeat);
        EXPECT_EQ(group.rcvdHeartbeat(c.heartbeat, &phase), c.jump);
        EXPECT_EQ(phase, 456); // the expected phase; later heartbeats do not move it
    }
    EXPECT_EQ(group.Get1HzPhaseMs(), 356.0);
    EXPECT_NE(host.logText().find("<VnMeGroupMgr::rcvdHeartbeat> <HbLms = 124475, "
                                  "m_d1HzPhaseMs=356.000000> <NewLmsPhase = 456>\n"),
              std::string::npos);
}

TEST_F(GroupMgrTest, EarlyHeartbeatPhaseWrapsIntoThePeriod)
{
    u16 phase = 0;
    group.rcvdHeartbeat(5040, &phase);
    EXPECT_EQ(group.Get1HzPhaseMs(), 940.0);
    // The next heartbeat is expected at phase 40, across the period's end.
    EXPECT_FALSE(group.rcvdHeartbeat(6035, &phase));
    EXPECT_EQ(phase, 40);
}

TEST_F(GroupMgrTest, ReferenceTimeCaptureLetsTheNextHeartbeatSetThePhaseAfresh)
{
    u16 phase = 0;
    group.rcvdHeartbeat(123456, &phase);
    group.ClearInitialised();
    group.ClearHeartbeatFlag();
    EXPECT_EQ(group.GetHeartbeatFlag(), 0);
    EXPECT_FALSE(group.rcvdHeartbeat(200777, &phase));
    EXPECT_EQ(group.Get1HzPhaseMs(), 677.0);
}

TEST_F(GroupMgrTest, HeartbeatsAcrossTheCounterWrap)
{
    u16 phase = 0;
    group.rcvdHeartbeat(0xFFFFFF00u, &phase); // 4294967040: phase 40 within the period
    EXPECT_EQ(phase, 40);
    // One second later the counter has wrapped to 744: 2^32 is not a whole number of periods,
    // so the same instants now lie 296 ms earlier within the period. The epoch phase moves with
    // them, the heartbeat is where it is expected: no jump.
    EXPECT_FALSE(group.rcvdHeartbeat(0xFFFFFF00u + 1000u, &phase));
    EXPECT_EQ(phase, 744);
    EXPECT_EQ(group.Get1HzPhaseMs(), 644.0);
    // The epoch a second after the last one before the wrap (4294966940).
    EXPECT_EQ(group.getTargetTimeLms(844u), 644u);
    // Past the wrap a phase later than now lies before it on the counter's circle.
    group.Set1HzPhaseMs(900.0);
    EXPECT_EQ(group.getTargetTimeLms(50u), 0xFFFFFF9Cu); // 2^32 - 100
    // A host phase given as a chip time from before the wrap is taken in the new count's terms.
    group.Set1HzPhaseMs(4294966940.0);
    EXPECT_EQ(group.Get1HzPhaseMs(), 644.0);
    group.Set1HzPhaseMs(1644.5);
    EXPECT_EQ(group.Get1HzPhaseMs(), 644.5);
}

TEST_F(GroupMgrTest, HostPhaseIsReducedIntoThePeriod)
{
    const struct
    {
        f64 arg;
        f64 phase;
    } cases[] = {{2500.0, 500.0},    {999.5, 999.5},    {-100.0, 900.0},
                 {-2500.25, 499.75}, {1e12 + 7.0, 7.0}, {4294967296.0 + 3.0, 299.0},
                 {-1e-14, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arg);
        VnMeGroupMgr g(1000);
        g.Set1HzPhaseMs(c.arg);
        EXPECT_TRUE(g.IsPhaseSet());
        EXPECT_NEAR(g.Get1HzPhaseMs(), c.phase, 1e-6);
        EXPECT_GE(g.Get1HzPhaseMs(), 0.0);
        EXPECT_LT(g.Get1HzPhaseMs(), 1000.0);
    }
    EXPECT_NE(host.logText().find(
                  "<VnMeGroupMgr::Set1HzPhaseMs>  m_d1HzPhaseMs = 500.000000 (arg=2500.000000) \n"),
              std::string::npos);

    VnMeGroupMgr g(1000);
    g.Set1HzPhaseMs(250.0);
    g.Set1HzPhaseMs(NAN);
    g.Set1HzPhaseMs(INFINITY);
    EXPECT_EQ(g.Get1HzPhaseMs(), 250.0);
}

TEST_F(GroupMgrTest, TargetIsTheNearestTimeAtThePhase)
{
    const struct
    {
        f64 phase;
        u32 now;
        u32 target;
    } cases[] = {
        {500.0, 10300, 10500}, // up to half a period after now
        {500.0, 10900, 10500},
        {500.0, 11000, 11500}, // half a period either way: the later one
        {500.0, 11001, 11500},
        {500.4, 10300, 10500},
        {500.5, 10300, 10501}, // the phase rounds to the nearest ms
        {900.0, 50, 50},       // just after power-on nothing lies before the count's start
        {0.0, 100, 0},
        {0.0, 0xFFFFFFF0u, 0xFFFFFFF0u - 280u}, // 2^32 - 16 lies at phase 280
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.now);
        VnMeGroupMgr g(1000);
        g.Set1HzPhaseMs(c.phase);
        EXPECT_EQ(g.getTargetTimeLms(c.now), c.target);
    }
    EXPECT_NE(host.logText().find("<VnMeGroupMgr::getTargetTimeLms> <TargetTime = 10500> "
                                  ",CurrentTime=10300, usReqPhase=500\n"),
              std::string::npos);
}

TEST_F(GroupMgrTest, CarriesTheOscillatorOffsetOfThePhase)
{
    group.SetOscOffset(1.5e-7f);
    EXPECT_EQ(group.GetOscOffset(), 1.5e-7f);
    EXPECT_EQ(group.GetPeriodMs(), 1000);
}

} // namespace
