// Propagation of a navigation solution along its track.
#include <cmath>

#include "vnpe_kf_fixture.h"

namespace VnPeTest
{
namespace
{

class KfPropTest : public KfTest
{
protected:
    // A solution at the station heading east at 10 m/s.
    VnPeNavSoln Moving() const
    {
        VnPeNavSoln s;
        std::copy(truth.lla, truth.lla + 3, s.lla);
        s.heading = VN_PE_PI / 2.0;
        s.headingValid = 1;
        s.speedValid = 1;
        s.speed = 10.0;
        s.headingVar = 0.01;
        s.speedVar = 1.0;
        s.northVar = 4.0;
        s.eastVar = 9.0;
        s.posTime = 50000;
        s.trackTime = 49000;
        s.timeOffsetMs = 200;
        s.estPosErr = 3.0;
        return s;
    }
};

TEST_F(KfPropTest, SpeedAndHeadingUncertaintyGrow)
{
    struct Case
    {
        f32 accel;
        f64 dt;
        bool headingValid;
        f64 speedVar;
        f64 headingVar;
        u32 trackTime;
        u8 speedValid;
    };
    const Case cases[] = {
        {0.5f, 2.0, true, 1.0 + 1.0, 0.01 + 0.04, 51000, 1},
        {2.0f, 2.0, true, 1.0 + 4.0, 0.01 + 0.04, 51000, 1},                 // capped at 1 m/s^2
        {-5.0f, 2.0, true, 1.0 + 36.0, 0.01 + 0.04, 51000, 1},               // floored at -3 m/s^2
        {0.5f, -1.2345, true, 1.0 + 0.380997, 0.01 + 0.015239903, 47766, 1}, // toward zero
        {-3.0f, 7.0, false, 1.0 + 441.0, 1e6, 56000, 0}, // no heading: speed judged
        {-3.0f, 6.0, false, 1.0 + 324.0, 1e6, 55000, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.accel << " m/s^2, " << c.dt << " s");
        kf->m_stSKF.accelNoiseF = c.accel;
        VnPeNavSoln s = Moving();
        s.headingValid = c.headingValid;
        kf->PropagateSpeedHeading(&s, c.dt, 0.0);
        EXPECT_NEAR(s.speedVar, c.speedVar, 1e-3);
        EXPECT_NEAR(s.headingVar, c.headingVar, 1e-6);
        EXPECT_EQ(s.trackTime, c.trackTime);
        EXPECT_EQ(s.speedValid, c.speedValid);
    }
}

// Coasting, the speed's uncertainty grows by the least acceleration the caller names when the
// adapted noise is smaller, whatever its sign.
TEST_F(KfPropTest, CoastingGrowsTheSpeedByTheLeastAcceleration)
{
    const struct
    {
        f32 accel;
        f64 least;
        f64 speedVar;
    } cases[] = {{0.1f, 3.0, 1.0 + 36.0}, {-0.5f, 0.3, 1.0 + 1.0}, {-2.5f, 0.3, 1.0 + 25.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.accel << " m/s^2 at least " << c.least);
        kf->m_stSKF.accelNoiseF = c.accel;
        VnPeNavSoln s = Moving();
        kf->PropagateSpeedHeading(&s, 2.0, c.least);
        EXPECT_NEAR(s.speedVar, c.speedVar, 1e-6);
    }
}

TEST_F(KfPropTest, PositionStepAlongTheTrack)
{
    VnPeNavSoln s = Moving();
    VnPePosStep step;
    kf->PropPosIncrement(s, 2.0, &step);
    EXPECT_NEAR(step.north, 0.0, 1e-9);
    EXPECT_NEAR(step.east, 20.0, 1e-9);
    // North: east step^2 x heading variance; east: dt^2 x speed variance.
    EXPECT_NEAR(step.northVar, 4.0 + 400.0 * 0.01, 1e-9);
    EXPECT_NEAR(step.eastVar, 9.0 + 4.0 * 1.0, 1e-9);
    EXPECT_EQ(step.posTime, 52000u);

    s.heading = VN_PE_PI / 3.0; // 60 deg
    kf->PropPosIncrement(s, 1.0, &step);
    EXPECT_NEAR(step.north, 5.0, 1e-6);
    EXPECT_NEAR(step.east, 10.0 * std::sqrt(3.0) / 2.0, 1e-6);

    s.headingValid = 0; // no step, both variances grow by half dt^2 speed variance
    kf->PropPosIncrement(s, 2.0, &step);
    EXPECT_EQ(step.north, 0.0);
    EXPECT_EQ(step.east, 0.0);
    EXPECT_NEAR(step.northVar, 4.0 + 2.0, 1e-12);
    EXPECT_NEAR(step.eastVar, 9.0 + 2.0, 1e-12);
}

TEST_F(KfPropTest, DeadReckoningHeadingReplacesTheTrack)
{
    kf->m_stDr.headingInit = 1;
    kf->m_stDr.headingDeg = 0.0; // north, though the track says east
    VnPeNavSoln s = Moving();
    VnPePosStep step;
    kf->PropPosIncrement(s, 2.0, &step);
    EXPECT_NEAR(step.north, 20.0, 1e-9);
    EXPECT_NEAR(step.east, 0.0, 1e-9);
    // The sensors hold the heading, not the speed: its variance is the solution's (1.0), at
    // least 0.01.
    EXPECT_NEAR(step.northVar, 4.0 + 4.0 * 1.0, 1e-9);
    EXPECT_NEAR(step.eastVar, 9.0 + 400.0 * 1e-12, 1e-12);
    s.speedVar = 0.001;
    kf->PropPosIncrement(s, 2.0, &step);
    EXPECT_NEAR(step.northVar, 4.0 + 4.0 * 0.01, 1e-9);
    s.speed = 0.27; // below 1 km/h: standing
    kf->PropPosIncrement(s, 2.0, &step);
    EXPECT_EQ(step.north, 0.0);
}

TEST_F(KfPropTest, PropagatedSolutionMovesAndTakesTheTime)
{
    logger.enableAll();
    VnPeNavSoln s = Moving();
    kf->PropPosWithTS(&s, 2.5);
    EXPECT_EQ(s.posTime, 52500u);
    EXPECT_EQ(s.trackTime, 49000u); // the track is propagated on its own
    f64 ned[3];
    LlaToEnuDelta(ned, s.lla, truth.lla, false);
    EXPECT_NEAR(ned[0], 0.0, 0.01);
    EXPECT_NEAR(ned[1], 25.0, 0.1);
    EXPECT_DOUBLE_EQ(s.lla[2], truth.lla[2]);
    EXPECT_NEAR(s.northVar, 4.0 + 625.0 * 0.01, 1e-9);
    EXPECT_NEAR(s.eastVar, 9.0 + 6.25, 1e-9);
    // In the update's sigmas: 1.5 of the spread.
    EXPECT_NEAR(s.estPosErr, 1.5 * std::sqrt(s.northVar + s.eastVar), 1e-9);
    EXPECT_TRUE(LastLogIs("<SKFNAV_PropPosWithTS> tt:52500 dt:2.500000 tt-dts:52300\n"));
    s.estPosErr = 100.0; // a larger error is kept
    kf->PropPosWithTS(&s, 1.0);
    EXPECT_EQ(s.estPosErr, 100.0);
}

} // namespace
} // namespace VnPeTest
