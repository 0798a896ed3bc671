// One epoch of the track and speed filter over real range rates of the test station, the
// receiver moving at a chosen velocity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vnpe_kfprep_fixture.h"

namespace VnPeTest
{
namespace
{

class KfTsfTest : public PrepTest
{
protected:
    void SetUp() override
    {
        PrepTest::SetUp();
        logger.enableAll();
        minElev = 0.0; // nine satellites: eight range rates packed
        Init(0.0, 0.0);
        kf->m_stSKF.x.v[5] = 0.0; // the truth's drift
        kf->m_ulFlags &= ~static_cast<u32>(VnPeKf::kFlagTrackReset2);
    }

    // The epoch at t s: the receiver moving (north, east) m/s, one satellite's Doppler off by
    // badPpb (its carrier disagrees: only a first epoch takes it); the update and solution at
    // the set's time.
    void Epoch(double t, double badPpb = 0.0, int badPrn = 0)
    {
        pos[0] += vel[0] * (t - lastT);
        pos[1] += vel[1] * (t - lastT);
        lastT = t;
        Set(t, 9,
            [&](const ExactSv& sv, Entry& e)
            {
                const double el = sv.elevationDeg * VN_PE_PI / 180.0;
                const double az = sv.azimuthDeg * VN_PE_PI / 180.0;
                // The range shortens as the receiver moves toward the satellite.
                const double toward =
                    std::cos(el) * (std::cos(az) * vel[0] + std::sin(az) * vel[1]);
                const double moved = std::cos(el) * (std::cos(az) * pos[0] + std::sin(az) * pos[1]);
                double fraction = -(sv.rangeRate - toward) / 299792458.0;
                if (sv.prn == badPrn)
                {
                    fraction += badPpb * 1e-9;
                }
                // The carrier follows the motion, as the Doppler does.
                e.Doppler(fraction).Carrier(sv.pseudorange - moved).Level(-130.0f);
            });
        kf->m_pack.PrepareSkfMeas(kf->PackInputs());
        kf->m_stSKF.updateTime = Lms(t);
        kf->m_stSKF.solnTime = Lms(t);
        kf->TrackEpoch();
    }

    const VnPeNavSoln& Rt() const { return kf->m_stSKF.rt; }
    double vel[2] = {3.0, 4.0}; // m/s north, east
    double pos[2] = {0.0, 0.0}; // m moved so far (the filter's position stays)
    double lastT = 0.0;
};

TEST_F(KfTsfTest, SevenRowsOfEightRangeRatesGiveTheVelocity)
{
    Epoch(0.0);
    const VnPeDopVel& v = kf->m_track.m_stDopVel;
    EXPECT_EQ(Rt().rrUsed, 7);
    EXPECT_GE(Rt().strongSv, 8) << "all at -130 dBm";
    EXPECT_NEAR(v.vel[0], 3.0, 0.01);
    EXPECT_NEAR(v.vel[1], 4.0, 0.01);
    EXPECT_EQ(v.time, Lms(0.0));
    EXPECT_NEAR(Rt().heading, std::atan2(4.0, 3.0), 0.01);
    EXPECT_EQ(Rt().headingValid, 1);
    EXPECT_EQ(Rt().speedValid, 1);
    EXPECT_NEAR(Rt().speed, 5.0, 0.01);
    EXPECT_EQ(Rt().trackGood, 0) << "the first heading moved by far more than 5 degrees";
    EXPECT_EQ(Rt().speedGood, 1);
    Epoch(1.0);
    EXPECT_EQ(Rt().rrUsed, 7);
    EXPECT_EQ(Rt().trackGood, 1);
    EXPECT_EQ(Rt().speedGood, 1);
}

TEST_F(KfTsfTest, AResidualWithinOnePpbKeepsSevenRows)
{
    Epoch(0.0, 0.5, Exact(0.0, 0.0)[0].prn); // 15 cm/s
    EXPECT_EQ(Rt().rrUsed, 7);
}

TEST_F(KfTsfTest, AResidualBeyondOnePpbSolvesAgainWithSix)
{
    Epoch(0.0, 3.0, Exact(0.0, 0.0)[0].prn); // 90 cm/s
    EXPECT_EQ(Rt().rrUsed, 6);
    EXPECT_NEAR(kf->m_track.m_stDopVel.vel[0], 3.0, 0.03);
    EXPECT_NEAR(kf->m_track.m_stDopVel.vel[1], 4.0, 0.03);
}

TEST_F(KfTsfTest, WithoutRangeRatesTheKalmanVelocityTakesOverAfterOneSecond)
{
    Epoch(0.0);
    kf->m_stSKF.x.v[1] = -3.0;
    kf->m_stSKF.x.v[3] = 0.0;
    // Updates at 1 and 1.001 s with a set of 0 s: too old for the range rates.
    kf->m_stSKF.updateTime = Lms(1.0);
    kf->m_stSKF.solnTime = Lms(1.0);
    kf->TrackEpoch();
    EXPECT_FALSE(host.logged("<SKFNAV> tSFilter velocity from CKF\n"));
    EXPECT_NEAR(kf->m_track.m_stDopVel.vel[0], 3.0, 0.01)
        << "the range-rate velocity is kept for 1 s";
    EXPECT_EQ(Rt().rrUsed, 0);
    kf->m_stSKF.updateTime = Lms(1.001);
    kf->m_stSKF.solnTime = Lms(1.001);
    kf->TrackEpoch();
    EXPECT_TRUE(host.logged("<SKFNAV> tSFilter velocity from CKF\n"));
    EXPECT_EQ(kf->m_track.m_stDopVel.vel[0], -3.0);
    EXPECT_EQ(kf->m_track.m_stDopVel.velVar[0], *kf->m_stSKF.P.At(2, 2));
}

// A standstill measured by range rates, then none: the car drives off and only the filter's
// velocity follows it. The track's speed was held at 0 by its own tiny variance, and the track
// position with it, while the filter's velocity said 10 +- 6 m/s.
TEST_F(KfTsfTest, WithoutRangeRatesTheSpeedIsKnownNoBetterThanTheKalmanVelocity)
{
    vel[0] = vel[1] = 0.0;
    Epoch(0.0);
    ASSERT_EQ(Rt().speed, 0.0);
    ASSERT_LT(Rt().speedVar, 1.0);
    kf->m_stSKF.x.v[1] = 10.0;
    kf->m_stSKF.x.v[3] = 0.0;
    *kf->m_stSKF.P.At(2, 2) = 20.0;
    *kf->m_stSKF.P.At(4, 4) = 20.0;
    for (double t : {2.0, 3.0})
    {
        kf->m_stSKF.updateTime = Lms(t);
        kf->m_stSKF.solnTime = Lms(t);
        kf->TrackEpoch();
        EXPECT_GE(Rt().speedVar, 19.9) << t;
    }
    EXPECT_GT(Rt().speed, 7.0);
}

TEST_F(KfTsfTest, AMeasuredSpeedBelowAQuarterForcesZero)
{
    Epoch(0.0);
    ASSERT_GT(Rt().speed, 4.9);
    vel[0] = 0.12;
    vel[1] = 0.16; // 0.2 m/s
    Epoch(1.0);
    EXPECT_EQ(Rt().speed, 0.0) << "gain 1";
    EXPECT_EQ(Rt().vertRate, 0.0);
}

TEST_F(KfTsfTest, HeadingHistoryAndSmoothedVelocity)
{
    Epoch(0.0); // the solution had no speed yet: the history stays empty
    EXPECT_EQ(Rt().headingHistory[0], -500.0);
    EXPECT_EQ(Rt().headingChange, 8.0 * VN_PE_PI);
    // Seven range rates, small residuals, 5 m/s: the smoothed velocity takes it whole.
    EXPECT_NEAR(Rt().smoothedVel[0], 3.0, 0.02);
    EXPECT_NEAR(Rt().smoothedVel[1], 4.0, 0.02);
    Epoch(1.0);
    const double h = std::atan2(4.0, 3.0);
    EXPECT_NEAR(Rt().headingHistory[0], h, 0.01);
    EXPECT_NEAR(Rt().headingHistory[1], h, 0.01);
    EXPECT_EQ(Rt().headingChange, 8.0 * VN_PE_PI);
    for (int t = 2; t <= 5; ++t)
    {
        Epoch(t);
    }
    EXPECT_GT(Rt().headingHistory[4], -499.0);
    EXPECT_NEAR(Rt().headingChange, 0.0, 0.01);
    EXPECT_NEAR(Rt().smoothedHeading, h * (1.0 - std::pow(0.7, 6)), 0.01) << "0.3 per epoch";
    // Turning east: the history's newest entry moves half way each epoch.
    vel[0] = 0.0;
    vel[1] = 5.0;
    Epoch(6.0);
    EXPECT_GT(Rt().headingHistory[0], h);
    EXPECT_LT(Rt().headingChange, -0.01) << "the oldest entry lies behind the newest";
}

TEST_F(KfTsfTest, AGapOfMoreThanThirtySecondsResetsTheTrack)
{
    Epoch(0.0);
    vel[0] = 5.0;
    vel[1] = 0.0;
    ASSERT_EQ(Rt().trackTime, Lms(0.0));
    host.clearLog();
    Epoch(30.001);
    EXPECT_TRUE(host.logged("<SKFNAV> kF.rt trk&spd rst.\n"));
    EXPECT_EQ(Rt().trackTime, Lms(30.001));
    EXPECT_NEAR(VnPeTrackFilter::AngleDiff(Rt().heading, 0.0), 0.0, 0.01) << "north";
    EXPECT_EQ(Rt().headingHistory[0], Rt().heading);
    EXPECT_EQ(Rt().headingHistory[1], -500.0);
    EXPECT_EQ(Rt().smoothedHeading, Rt().heading);
    EXPECT_NEAR(Rt().speed, 5.0, 0.01);
}

TEST_F(KfTsfTest, ASeedRequestStartsFromTheKalmanVelocity)
{
    kf->m_stSKF.x.v[1] = 1.0;
    kf->m_stSKF.x.v[3] = 2.0;
    kf->m_ulFlags |= VnPeKf::kFlagTrackReset2;
    // No range rates reach it (the set is 1 s away): the seed ages out to the Kalman velocity.
    Set(0.0, 9, nullptr);
    kf->m_pack.PrepareSkfMeas(kf->PackInputs());
    kf->m_stSKF.updateTime = Lms(1.0);
    kf->m_stSKF.solnTime = Lms(1.0);
    kf->TrackEpoch();
    EXPECT_EQ(kf->m_ulFlags & VnPeKf::kFlagTrackReset2, 0u);
    EXPECT_EQ(kf->m_track.m_stDopVel.preResid.len, 8);
    EXPECT_EQ(kf->m_track.m_stDopVel.vel[0], 1.0);
    EXPECT_EQ(kf->m_track.m_stDopVel.vel[1], 2.0);
}

} // namespace
} // namespace VnPeTest
