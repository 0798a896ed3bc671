// User dynamics: three fast heartbeats make "city", a slow one restarts the count, the alarm.
#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/clkmod/vnme_userdyn.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/LogLines.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace
{

// Every test starts walking, because Init runs in the constructor. The classifier reads the
// maximum velocity and acceleration that SetUserDynamics stores in the measurement manager, and
// its events pass through the router on the shared pump.
class UserDynamicTest : public VnTest::EngineTest
{
protected:
    UserDynamicTest() { ud.Init(); }

    // One heartbeat with the maximum velocity v (m/s), ms after the last.
    void heartbeat(u16 v, u32 ms = 1000)
    {
        // The clock and the logger's time move before Update, so alarm deadlines and log stamps
        // see the new time.
        host.advanceMs(ms);
        logger.log().UpdateTime();
        msmt.SetUserDynamics(v, 0.0f);
        ud.Update();
    }
    // Sends the event along the router's user-dynamics path, the same path that speed-update and
    // timeout events take in the tests below.
    void dispatch(u8 sig, u8 param)
    {
        const VnEvent e = {sig, param};
        router.DispatchToUserDynamic(&e);
    }
    // True when any bit of flag is set.
    bool in(u32 flag) const { return (ud.GetFlags() & flag) != 0; }

    VnEventPump pump;
    VnMeEventRouter router{&pump};
    VnMeLinkStats stats;
    VnMeMsmtMgr msmt{nullptr, nullptr, nullptr, nullptr, nullptr, &stats};
    // Members are constructed in declaration order, so the pump, router, statistics and manager
    // all exist before the classifier that points at them.
    VnMeUserDynamic ud{VN_SMID_ME_UD, VN_SM_TRACE_LEVEL, &msmt, &router};
};

TEST_F(UserDynamicTest, WalkingSpeedsStayWalking)
{
    EXPECT_TRUE(in(VnMeUserDynamic::kWalking));
    for (int i = 0; i < 10; ++i)
    {
        heartbeat(4);
    }
    EXPECT_TRUE(in(VnMeUserDynamic::kWalking));
    EXPECT_FALSE(ud.IsHighDynamics());
}

TEST_F(UserDynamicTest, TheThirdFastHeartbeatMakesCity)
{
    // Both 19 and 5 m/s count as fast. Each value gets a fresh router and classifier, so the count
    // does not carry over, and the three Updates run without the clock moving.
    for (u16 v : {u16(19), u16(5)})
    {
        SCOPED_TRACE(v);
        VnMeEventRouter other{&pump};
        VnMeUserDynamic classifier{VN_SMID_ME_UD, VN_SM_TRACE_LEVEL, &msmt, &other};
        classifier.Init();
        msmt.SetUserDynamics(v, 0.0f);
        classifier.Update();
        classifier.Update();
        EXPECT_FALSE(classifier.IsHighDynamics());
        classifier.Update();
        EXPECT_TRUE(classifier.IsHighDynamics());
        // The low four flag bits must hold exactly city and high dynamics, with walking cleared.
        EXPECT_EQ(classifier.GetFlags() & 0x0F,
                  u32(VnMeUserDynamic::kCity | VnMeUserDynamic::kHighDynamics));
    }
}

TEST_F(UserDynamicTest, ASlowHeartbeatRestartsTheCount)
{
    heartbeat(19);
    heartbeat(19);
    // The slow heartbeat zeroes the count, so two more fast ones are not enough and only the third
    // one brings high dynamics.
    heartbeat(4);
    heartbeat(19);
    heartbeat(19);
    EXPECT_FALSE(ud.IsHighDynamics());
    heartbeat(19);
    EXPECT_TRUE(ud.IsHighDynamics());
}

TEST_F(UserDynamicTest, CityHoldsWhileHeartbeatsArriveAndTheUpdateIsLogged)
{
    for (int i = 0; i < 3; ++i)
    {
        heartbeat(19);
    }
    logger.enableAll();
    // Slow heartbeats do not end "city": each re-arms the alarm.
    heartbeat(4, 179000);
    heartbeat(4, 179000);
    EXPECT_TRUE(in(VnMeUserDynamic::kCity));
    const std::vector<std::string> lines = VnMeTest::logLines(host);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "<DbgUD><UPDATE><WALKING><MaxVelMpS=4><MaxAccMpS=0.000000>\n"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "<DbgUD><CITY><m_cGotoDrivingCnt=0><Time2Alarm=180.000000 sec)>\n"),
              lines.end());
}

TEST_F(UserDynamicTest, AlarmsFireAcrossTheClockWrap)
{
    // The clock starts 100 s before the u32 millisecond wrap, so the driving deadline is reached
    // through wrapping arithmetic.
    host.setTimeMs(0xFFFFFFFFu - 100000);
    logger.log().UpdateTime();
    for (int i = 0; i < 3; ++i)
    {
        dispatch(UD2UD_SPEED_UPDATE, VnMeUserDynamic::kDrive);
    }
    ASSERT_TRUE(in(VnMeUserDynamic::kDriving));
    // The two heartbeats add up to exactly kDrivingAlarmMs: one millisecond short keeps driving,
    // and the last one fires the alarm.
    heartbeat(4, VnMeUserDynamic::kDrivingAlarmMs - 1);
    EXPECT_TRUE(in(VnMeUserDynamic::kDriving));
    heartbeat(4, 1); // past the wrap
    EXPECT_TRUE(in(VnMeUserDynamic::kCity));

    // The timeout, taken in city, returns to walking and clears high dynamics.
    dispatch(UD2UD_TIMEOUT, 0);
    EXPECT_TRUE(in(VnMeUserDynamic::kWalking));
    EXPECT_FALSE(ud.IsHighDynamics());
}

TEST_F(UserDynamicTest, DrivingIndicationsAndTheirAlarms)
{
    dispatch(UD2UD_SPEED_UPDATE, VnMeUserDynamic::kDrive);
    dispatch(UD2UD_SPEED_UPDATE, VnMeUserDynamic::kDrive);
    dispatch(UD2UD_SPEED_UPDATE, VnMeUserDynamic::kDrive);
    EXPECT_TRUE(in(VnMeUserDynamic::kDriving));
    EXPECT_TRUE(ud.IsHighDynamics());
    // Slow velocities do not end driving. Only its alarm does, and it falls back to city, which
    // stays high-dynamics.
    heartbeat(4); // slow updates leave driving to its alarm
    EXPECT_TRUE(in(VnMeUserDynamic::kDriving));
    heartbeat(4, VnMeUserDynamic::kDrivingAlarmMs);
    EXPECT_TRUE(in(VnMeUserDynamic::kCity));
    EXPECT_TRUE(ud.IsHighDynamics());
    // A speed-update parameter of 3 must trip the engine's assertion.
    EXPECT_VN_ASSERT(dispatch(UD2UD_SPEED_UPDATE, 3));
}

} // namespace
