// Real-time navigation: the filter's output carried to the epoch time, or reset when it cannot
// be.
#include <cmath>

#include "vnpe_kf_fixture.h"

namespace VnPeTest
{
namespace
{

class KfRtNavTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        Init(0.0, 0.0);
        VnPeSkf& s = kf->m_stSKF;
        s.initSource = 1;
        s.initHorizUnc = 3000.0f;
        s.dynModel = 1;
        s.accThreshold = 50;
        s.accMask = 50;
        s.fixCount = 5;
        s.accelNoiseF = 0.5f;
        kf->m_ulFlags |= VnPeKf::kFlagHasSolution;
        logger.enableAll();
    }

    // The filter's output dtS before the epoch, heading east.
    void Output(double speed, double dtS)
    {
        VnPeNavSoln& o = kf->m_stOut;
        o.Clear();
        const f64 ned[3] = {0.0, -500.0, 0.0};
        OffsetLla(o.lla, truth.lla, ned);
        o.heading = VN_PE_PI / 2.0;
        o.smoothedHeading = 0.0; // north
        o.headingValid = 1;
        o.speedValid = 1;
        o.trackGood = 1;
        o.speed = speed;
        o.headingVar = 1e-4;
        o.speedVar = 0.01;
        o.estPosErr = 10.0;
        o.posTime = kLms0 - static_cast<u32>(std::lround(dtS * 1000.0));
        o.trackTime = o.posTime;
        o.propCounters[0] = 7;
    }
    // East of the output position, m.
    double MovedEast(const VnPeNavSoln& s) const
    {
        f64 ned[3];
        LlaToEnuDelta(ned, s.lla, kf->m_stOut.lla, false);
        return ned[1];
    }
    bool IsReset(const VnPeNavSoln& s) const
    {
        return s.lla[0] == kf->m_stSKF.initLla[0] && s.lla[1] == kf->m_stSKF.initLla[1] &&
               s.posTime == kLms0 && !s.headingValid && !s.speedValid && !s.valid &&
               s.speed == 0.0 && s.headingVar == 1e6 && s.speedVar == 1e6 &&
               s.estPosErr == 3000.0 && s.trackTime == 0;
    }
};

TEST_F(KfRtNavTest, PropagationLimits)
{
    struct Case
    {
        const char* name;
        double speed;
        u32 dynModel;
        u32 respTimeS;
        double dtS;
        bool propagated;
    };
    const Case cases[] = {
        {"fast, 10 s", 20.0, 1, 0, 10.0, true},
        {"fast, 11 s", 20.0, 1, 0, 11.0, false},
        {"slow, 30 s", 1.0, 1, 0, 30.0, true},
        {"slow, 31 s", 1.0, 1, 0, 31.0, false},
        {"walking, 30 s", 20.0, 0, 0, 30.0, true},
        {"slow, the response time", 1.0, 1, 45, 45.0, true},
        {"slow, beyond the response time", 1.0, 2, 45, 46.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Output(c.speed, c.dtS);
        kf->m_stSKF.dynModel = c.dynModel;
        kf->m_stSKF.respTimeS = c.respTimeS;
        VnPeNavSoln out;
        kf->RealTimeNav(&out);
        EXPECT_EQ(IsReset(out), !c.propagated);
        if (c.propagated)
        {
            EXPECT_EQ(out.posTime, kLms0);
            EXPECT_NEAR(MovedEast(out), c.speed * c.dtS, 0.05 * c.speed * c.dtS);
            EXPECT_EQ(out.trackGood, 0);
            EXPECT_EQ(out.speed, c.speed);
            EXPECT_EQ(out.propCounters[0], 0u); // a long step
        }
    }
    EXPECT_TRUE(LastLogIs("<SKFNAV> dt > propThresh, dt 46.000000, propThresh 45\n"));
}

TEST_F(KfRtNavTest, NegativeAndZeroSteps)
{
    Output(5.0, -0.1);
    VnPeNavSoln out;
    kf->RealTimeNav(&out);
    EXPECT_TRUE(IsReset(out));
    EXPECT_TRUE(host.logged("<SKFNAV> dt is negative in RealTimeNav. "));
    EXPECT_TRUE(host.logged("Return w/o propagating! 1000100 1000100\n"));

    Output(5.0, 0.0);
    host.clearLog();
    kf->RealTimeNav(&out);
    EXPECT_FALSE(IsReset(out));
    EXPECT_EQ(MovedEast(out), 0.0);
    EXPECT_EQ(out.valid, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> Err in RealTimeNav, dt=0!\n"));
    EXPECT_EQ(out.propCounters[0], 7u);
}

TEST_F(KfRtNavTest, ResetWithoutASolutionOrAStart)
{
    Output(5.0, 1.0);
    kf->m_ulFlags &= ~static_cast<u32>(VnPeKf::kFlagHasSolution);
    kf->m_stSKF.initRecent = 1;
    VnPeNavSoln out;
    kf->RealTimeNav(&out);
    EXPECT_TRUE(IsReset(out));
    EXPECT_EQ(out.recentInitPos, 1);
    kf->m_stSKF.initSource = 0;
    kf->RealTimeNav(&out);
    EXPECT_EQ(out.lla[0], 0.0);
    EXPECT_EQ(out.lla[2], -6378037.0);
}

TEST_F(KfRtNavTest, BrakingHoldsASlowReceiver)
{
    struct Case
    {
        const char* name;
        float accel;
        double speed;
        u32 sinceBrakeMs; // of the track time
        bool moves;
    };
    const Case cases[] = {
        {"braking now", -2.0f, 5.0, 0, false},
        {"braking, fast", -2.0f, 12.0, 0, true},
        {"4.999 s after braking", 0.5f, 5.0, 4999, false},
        {"5 s after braking", 0.5f, 5.0, 5000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Output(c.speed, 2.0);
        kf->m_stSKF.accelNoiseF = -2.0f;
        VnPeNavSoln out;
        kf->RealTimeNav(&out); // marks the braking at the output's track time
        kf->m_stSKF.accelNoiseF = c.accel;
        kf->m_stOut.trackTime += c.sinceBrakeMs;
        kf->RealTimeNav(&out);
        EXPECT_EQ(std::fabs(MovedEast(out)) > 1.0, c.moves);
        EXPECT_EQ(out.speed, c.speed);
    }
}

// A solution carried without an update says how far the receiver may be by now: a car that
// braked at the driving model's 3 m/s^2 right after the last update lies 0.5 x 3 x dt^2 behind
// the propagated position, however steady it ran before; a walker at 0.3 m/s^2 stays close.
// The filter's velocity is known to 1 m/s an axis.
TEST_F(KfRtNavTest, CoastingErrorCoversWhatTheReceiverMayHaveDone)
{
    struct Case
    {
        const char* name;
        u32 dynModel;
        double speed;
        double dtS;
        double mayBeOffM;
        u8 valid;
    };
    const Case cases[] = {
        {"car, 3 s", 1, 15.0, 3.0, 13.5, 1},
        {"car, 5 s", 1, 15.0, 5.0, 37.5, 0},
        {"car on the open road, 5 s", 2, 25.0, 5.0, 37.5, 0},
        {"walker, 5 s", 0, 1.0, 5.0, 3.75, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeSkf& s = kf->m_stSKF;
        s.dynModel = c.dynModel;
        s.accelNoiseF = 0.1f; // the speed held steady while it was seen
        *s.P.At(2, 2) = 1.0;
        *s.P.At(4, 4) = 1.0;
        Output(c.speed, c.dtS);
        VnPeNavSoln out;
        kf->RealTimeNav(&out);
        EXPECT_NEAR(MovedEast(out), c.speed * c.dtS, 0.5);
        EXPECT_GT(out.estPosErr, kf->m_stOut.estPosErr + c.mayBeOffM);
        EXPECT_EQ(out.valid, c.valid);
    }
}

TEST_F(KfRtNavTest, LooseFirstFixIsReportedWhereItIs)
{
    Output(5.0, 2.0);
    kf->m_stSKF.accThreshold = 400;
    kf->m_stSKF.fixCount = 0;
    kf->m_stSKF.solnTime = kLms0 - 300;
    VnPeNavSoln out;
    kf->RealTimeNav(&out);
    EXPECT_EQ(MovedEast(out), 0.0);
    EXPECT_EQ(out.posTime, kLms0 - 300);
    EXPECT_EQ(out.trackTime, kLms0 - 300);
    EXPECT_EQ(out.headingValid, 0);
    EXPECT_EQ(out.speedValid, 0);
    EXPECT_TRUE(LastLogIs("<SKFNAV> RTNav_3: estPosErr 10.000000m\n"));
    kf->m_stSKF.fixCount = 1; // after the first fix it is propagated
    kf->RealTimeNav(&out);
    EXPECT_NEAR(MovedEast(out), 10.0, 0.5);
}

TEST_F(KfRtNavTest, ValidWhileTheErrorMeetsTheThreshold)
{
    Output(0.0, 1.0);
    *kf->m_stSKF.P.At(2, 2) = 1.0; // the filter's velocity known to 1 m/s each way
    *kf->m_stSKF.P.At(4, 4) = 1.0;
    kf->m_stOut.headingValid = 0;
    kf->m_stOut.speedVar = 4.0; // 0.5 dt^2 x 4 = 2 m^2 each way: error 10 m stays
    kf->m_stSKF.accThreshold = 10;
    VnPeNavSoln out;
    kf->RealTimeNav(&out);
    EXPECT_EQ(out.valid, 1);
    kf->m_stSKF.accThreshold = 9;
    kf->RealTimeNav(&out);
    EXPECT_EQ(out.valid, 0);
    EXPECT_TRUE(LastLogIs("<SKFNAV> RT_POS:1000000, 10.000000 0\n"));
}

TEST_F(KfRtNavTest, SolutionOfTheEpochAndPropagationAhead)
{
    Output(10.0, 0.0);
    VnPeNavSoln out;
    kf->ChooseRtSolution(&out);
    EXPECT_EQ(MovedEast(out), 0.0);
    EXPECT_EQ(out.trackGood, 1); // taken as it is

    settings.SetFeature8(1);
    kf->ChooseRtSolution(&out); // ahead along the smoothed heading: north
    f64 ned[3];
    LlaToEnuDelta(ned, out.lla, kf->m_stOut.lla, false);
    EXPECT_NEAR(ned[0], 10.0, 0.1);
    EXPECT_NEAR(ned[1], 0.0, 0.1);
    EXPECT_EQ(out.posTime, kLms0); // the times stay
    EXPECT_EQ(out.heading, kf->m_stOut.heading);

    Output(30.0, 0.0);
    kf->ChooseRtSolution(&out); // 15 m at most
    LlaToEnuDelta(ned, out.lla, kf->m_stOut.lla, false);
    EXPECT_NEAR(ned[0], 15.0, 0.1);

    kf->m_stSKF.dynModel = 2; // driving: not ahead
    kf->ChooseRtSolution(&out);
    EXPECT_EQ(out.lla[0], kf->m_stOut.lla[0]);

    Output(10.0, 1.0); // an older output is propagated instead
    kf->ChooseRtSolution(&out);
    EXPECT_NEAR(MovedEast(out), 10.0, 0.5);
    EXPECT_EQ(out.trackGood, 0);
}

TEST_F(KfRtNavTest, TheFixRecordTakesThePropagatedSolution)
{
    Output(10.0, 1.0);
    VnPeNavSoln chosen;
    kf->ChooseRtSolution(&chosen);
    VnPeFixRecord record;
    kf->GetRtSolution(&record);
    EXPECT_DOUBLE_EQ(record.latitude, chosen.lla[0]);
    EXPECT_DOUBLE_EQ(record.longitude, chosen.lla[1]);
    EXPECT_GT(record.longitude, kf->m_stOut.lla[1]); // moved east
}

// An update after the output that was not output itself judged the filter's position by then:
// the output carried forward to the epoch claims no better than that.
TEST_F(KfRtNavTest, ALaterUpdateBoundsTheCarriedError)
{
    VnPeSkf& s = kf->m_stSKF;
    *s.P.At(2, 2) = 1.0;
    *s.P.At(4, 4) = 1.0;
    const auto carry = [&](i32 updateAfterOutputMs, double updateErr, VnPeNavSoln* out)
    {
        Output(0.0, 2.0);
        kf->m_stOut.headingValid = 0;
        s.solnTime = kf->m_stOut.posTime + static_cast<u32>(updateAfterOutputMs);
        s.rt.estPosErr = updateErr;
        kf->RealTimeNav(out);
    };
    VnPeNavSoln alone;
    carry(0, 0.0, &alone); // the output's own error grown over the 2 s
    ASSERT_GT(alone.estPosErr, 10.0);
    ASSERT_LT(alone.estPosErr, 30.0);

    struct Case
    {
        const char* name;
        i32 updateAfterOutputMs; // the filter's last update against the output's time
        double updateErr;
        bool bounds; // the carried error is the update's
        u8 valid;
    };
    const Case cases[] = {
        {"later update, worse than the mask", 1000, 88.0, true, 0},
        {"later update, within the mask", 1000, 40.0, true, 1},
        {"later update, better than the carried output", 1000, 5.0, false, 1},
        {"the output's own update", 0, 88.0, false, 1},
        {"an update before the output", -1000, 88.0, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeNavSoln out;
        carry(c.updateAfterOutputMs, c.updateErr, &out);
        EXPECT_DOUBLE_EQ(out.estPosErr, c.bounds ? c.updateErr : alone.estPosErr);
        EXPECT_EQ(out.valid, c.valid);
    }
}

} // namespace
} // namespace VnPeTest
