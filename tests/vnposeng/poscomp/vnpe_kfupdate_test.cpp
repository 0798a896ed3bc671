// The sequential update against exact measurements from the test data's real ephemerides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vnposeng/poscomp/vnpe_kf_fixture.h"

namespace
{
using VnPeTest::KfTest;

TEST_F(KfTest, ResolvesWholeMillisecondsAndLandsOnTheTruth)
{
    std::vector<SkfMeas> list = Measurements(true, true);
    std::vector<SkfMeas> known = Measurements(true, true, true);
    ASSERT_GE(list.size(), 12u);
    Init(30000.0, -20000.0, 300.0);
    ASSERT_GT(HorizErr(), 35000.0);
    kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
    EXPECT_EQ(kf->m_stSKF.updateOk, 1);
    EXPECT_LT(HorizErr(), 1.0);
    EXPECT_LT(std::fabs(VertErr()), 2.0);
    EXPECT_LT(std::fabs(BiasErr()), 2.0);
    EXPECT_NEAR(kf->m_stSKF.x.v[5], kTruthDrift, 0.05);
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].prIntMs, known[i].prIntMs) << "satellite " << list[i].svId;
    }
}

// A receiver time 8 ms off (its time of week and a nominal travel time): the full or bit-aligned
// pseudoranges carry the 8 ms, and the ranges with neither, the first of them the list's first,
// are resolved with it rather than with the position alone.
TEST_F(KfTest, FirstUpdateResolvesWholeMillisecondsWithTheAlignedRangesClock)
{
    const double offsetMs = 8.0;
    for (bool bitEdgesOnly : {false, true})
    {
        SCOPED_TRACE(bitEdgesOnly ? "bit edges" : "full ranges");
        std::vector<SkfMeas> list = Measurements(true, true, true);
        std::vector<i32> want;
        for (size_t i = 0; i < list.size(); ++i)
        {
            SkfMeas& m = list[i];
            if (m.kind != SKF_MEAS_PR)
            {
                continue;
            }
            const double total = m.value + (m.prIntMs + offsetMs) * kMs;
            const i32 whole = static_cast<i32>(std::floor(total / kMs));
            m.value = total - whole * kMs;
            const bool aligned = i >= 2;
            m.prIntMs = aligned && !bitEdgesOnly ? whole : -1;
            m.bitEdgeMs = aligned && bitEdgesOnly ? whole % 20 : -1;
            want.push_back(whole);
        }
        Init(100.0, -100.0);
        kf->m_stSKF.align20 = 1;
        kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
        EXPECT_EQ(kf->m_stSKF.updateOk, 1);
        EXPECT_LT(HorizErr(), 1.0);
        EXPECT_NEAR(BiasErr(), offsetMs * kMs, 2.0);
        for (size_t i = 0; i < want.size(); ++i)
        {
            EXPECT_EQ(list[i].prIntMs, want[i]) << "satellite " << list[i].svId;
        }
    }
}

} // namespace

namespace
{

TEST_F(KfTest, NinthPseudorangeOfAPassIsSkippedWhileRangeRatesEnter)
{
    std::vector<SkfMeas> list = Measurements(true, true, true, 10, 0.0, 0.0);
    ASSERT_EQ(list.size(), 20u) << "ten satellites above the horizon";
    Init(100.0, 100.0);
    kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
    const VnPeSkf& s = kf->m_stSKF;
    EXPECT_EQ(s.updateOk, 1);
    EXPECT_EQ(s.usedPr.Count(), 8u);
    EXPECT_FALSE(s.usedPr.IsMember(list[8].svId));
    EXPECT_FALSE(s.usedPr.IsMember(list[9].svId));
    EXPECT_EQ(s.usedRr.Count(), 8u);
    EXPECT_TRUE(s.usedRr.IsMember(list[10].svId));
    EXPECT_EQ(s.signal[list[0].svId], -130);
    EXPECT_EQ(s.signal[list[9].svId], -200);
}

TEST_F(KfTest, UnpositionableSatelliteRestoresThePrediction)
{
    logger.enableAll();
    std::vector<SkfMeas> list = Measurements(true, true, true);
    Init(2000.0, -1000.0);
    VnPeSkf& s = kf->m_stSKF;
    s.x.v[1] = 1.0; // moving north: the prediction moves the position
    s.dt = 1.0;
    s.biasBase = 100.0;
    s.dtsBaseMs = 3;
    const u16 lost = list[2].svId;
    eph.DeleteEph(lost);
    const double lat = s.lla[0];
    host.clearLog();
    kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
    EXPECT_EQ(s.updateOk, 0);
    EXPECT_DOUBLE_EQ(s.x.v[0], 1.0); // predicted, not updated
    EXPECT_DOUBLE_EQ(s.x.v[1], 1.0);
    EXPECT_EQ(s.biasBase, 100.0);
    EXPECT_EQ(s.dtsBaseMs, 3);
    EXPECT_EQ(s.lla[0], lat);
    for (u16 i = 1; i <= 8; ++i)
    {
        for (u16 j = 1; j <= 8; ++j)
        {
            EXPECT_EQ(*s.P.At(i, j), *s.P0.At(i, j));
        }
    }
    EXPECT_GT(*s.P.At(1, 1), 9e6); // the time update's growth stays
    const std::string expected = "<SKFNAV> SequentialSKF COmputeZRH failure, svId " +
                                 std::to_string(lost) + ", dts=0.003s\n";
    EXPECT_NE(host.logText().find(expected), std::string::npos) << host.logText();
}

class DopCheckTest : public KfTest
{
protected:
    void Arm()
    {
        VnPeSkf& s = kf->m_stSKF;
        s.fixCount = 1;
        s.updateTimeValid = 1;
        s.rt.speedVar = 1.0;
        kf->m_track.m_stDopVel.drift = kTruthDrift;
    }
    std::vector<SkfMeas> RangeRates(size_t n)
    {
        Init(0.0, 0.0);
        std::vector<SkfMeas> list = Measurements(false, true, false, n, 0.0, 5.0);
        EXPECT_EQ(list.size(), n);
        return list;
    }
};

TEST_F(DopCheckTest, DropsAnOutlier)
{
    logger.enableAll();
    std::vector<SkfMeas> list = RangeRates(6);
    Arm();
    list[3].value += 5.0;
    kf->CheckDopResid(list.data(), static_cast<u32>(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].use, i == 3 ? 0 : 1) << i;
        EXPECT_EQ(list[i].use2, i == 3 ? 0 : 1) << i;
    }
    const std::string expected = "<SKFNAV>SvId(" + std::to_string(list[3].svId) +
                                 ") Bad Dop resid:51 time:1000000ms lim:30\n";
    EXPECT_NE(host.logText().find(expected), std::string::npos) << host.logText();
}

TEST_F(DopCheckTest, StaysQuietWhenItCannotRun)
{
    logger.enableAll();
    struct Row
    {
        const char* what;
        size_t rangeRates;
        u32 fixCount;
        u8 timeValid;
        double speedVar;
    } rows[] = {
        {"four range rates", 4, 1, 1, 1.0},
        {"no fix yet", 6, 0, 1, 1.0},
        {"update time not valid", 6, 1, 0, 1.0},
        {"uncertain speed", 6, 1, 1, 2.26},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        std::vector<SkfMeas> list = RangeRates(r.rangeRates);
        Arm();
        kf->m_stSKF.fixCount = r.fixCount;
        kf->m_stSKF.updateTimeValid = r.timeValid;
        kf->m_stSKF.rt.speedVar = r.speedVar;
        list[1].value += 50.0;
        host.clearLog();
        kf->CheckDopResid(list.data(), static_cast<u32>(list.size()));
        EXPECT_EQ(list[1].use, 1);
        EXPECT_EQ(host.logText().find("Bad Dop"), std::string::npos);
    }
}

} // namespace

namespace
{

TEST_F(KfTest, UnconvergedUpdateLogsItsStepsAndRestoresThePrediction)
{
    logger.enableAll();
    std::vector<SkfMeas> list = Measurements(true, false, true);
    for (SkfMeas& m : list)
    {
        m.sigma = 30000.0; // each pass moves a small part of a large error
    }
    Init(30000.0, 0.0);
    kf->m_stSKF.fixCount = 1; // five passes at most
    const double lat = kf->m_stSKF.lla[0];
    host.clearLog();
    kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
    EXPECT_EQ(kf->m_stSKF.updateOk, 0);
    EXPECT_EQ(kf->m_stSKF.lla[0], lat);
    EXPECT_EQ(kf->m_stSKF.x.v[0], 0.0);
    const std::string log = host.logText();
    EXPECT_NE(log.find("<SKFNAV> SKF didnot converge to dxy"), std::string::npos) << log;
    EXPECT_NE(log.find("<100, dv<10.Final dxy="), std::string::npos) << log;
    EXPECT_NE(log.find("<SKFNAV> dSigma:"), std::string::npos) << log;
    EXPECT_EQ(log.find("COmputeZRH failure"), std::string::npos);
}

TEST_F(KfTest, PassLimitsAreTenBeforeTheFirstFixAndFiveAfter)
{
    // Right after initialisation every position is computed afresh (alarm state 1): each pass
    // positions every satellite once more, after the clock-bias and whole-millisecond passes and
    // the residual test of the first update's ranges.
    for (u32 fixes : {0u, 1u})
    {
        SCOPED_TRACE(fixes);
        std::vector<SkfMeas> list = Measurements(true, false, true);
        for (SkfMeas& m : list)
        {
            m.sigma = 30000.0;
        }
        Init(30000.0, 0.0);
        kf->m_stSKF.fixCount = fixes;
        const u32 before = kf->m_stSatCache.byLightTime;
        kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
        EXPECT_EQ(kf->m_stSKF.updateOk, 0);
        const u32 passes = fixes == 0 ? 10 : 5;
        EXPECT_EQ(kf->m_stSatCache.byLightTime - before, (passes + 3) * list.size());
    }
}

} // namespace

namespace
{

TEST_F(KfTest, OscillatorStoreGivesTheDriftInputs)
{
    ASSERT_TRUE(osc.SetOscOff(-2.5e-7, 3e-8));
    kf->TakeOscillatorInputs();
    EXPECT_FLOAT_EQ(kf->m_stSKF.driftChangeCap, 30.0f);
    EXPECT_EQ(kf->m_stSKF.initDriftPpb, osc.GetOffsetPpb());
    EXPECT_NEAR(kf->m_stSKF.initDriftPpb, -250, 1);
    EXPECT_EQ(kf->m_stSKF.initDriftVarPpb2, 900);
}

} // namespace

namespace
{
using VnPeTest::ExactSv;

// A receiver found driving in a street: two strong satellites give precise ranges and range
// rates, which with an unknown drift see one horizontal direction only; three weak ranges
// (100 m) see the rest. Travelling across the seen direction, the filter may lag, but its
// covariance must own the lag: a start that claims a standstill it never measured kept the
// speed near 0, fell 120 m behind and claimed a sigma of 30 m.
TEST_F(KfTest, DrivingAcrossTheRangeRatesStaysWithinTheClaimedAccuracy)
{
    const double kSpeed = 12.5;       // m/s
    const double kDriftSigma = 600.0; // m/s (2000 ppb): a hot start's oscillator, not yet known
    std::vector<ExactSv> sky = Exact();
    ASSERT_GE(sky.size(), 5u);
    std::vector<int> prns;
    for (size_t i = 0; i < 5; ++i)
    {
        prns.push_back(sky[i].prn);
    }
    auto horizLos = [](const ExactSv& sv, double out[2])
    {
        const double el = sv.elevationDeg * VN_PE_PI / 180.0;
        const double az = sv.azimuthDeg * VN_PE_PI / 180.0;
        out[0] = std::cos(el) * std::cos(az);
        out[1] = std::cos(el) * std::sin(az);
    };
    double a[2];
    double b[2];
    horizLos(sky[0], a); // the two highest satellites are the strong ones
    horizLos(sky[1], b);
    const double seen = std::atan2(a[1] - b[1], a[0] - b[0]);
    const double course = seen + VN_PE_PI / 2.0;
    const double vel[2] = {kSpeed * std::cos(course), kSpeed * std::sin(course)};
    const double start[3] = {truth.lla[0], truth.lla[1], truth.lla[2]};

    Init(0.0, 0.0);
    VnPeSkf& s = kf->m_stSKF;
    *s.P.At(6, 6) = kDriftSigma * kDriftSigma;
    std::vector<SkfMeas> first = Measurements(true, false, true, 5);
    kf->SequentialSKF(first.data(), static_cast<u32>(first.size()));
    ASSERT_EQ(s.updateOk, 1);
    s.firstUpdate = 0;
    for (int k = 1; k <= 15; ++k)
    {
        SCOPED_TRACE(k);
        const double ned[3] = {vel[0] * k, vel[1] * k, 0.0};
        OffsetLla(truth.lla, start, ned);
        truth.biasM = kTruthBias + kTruthDrift * k; // the fixture's clock runs at its drift
        const u32 lms = kLms0 + 1000u * static_cast<u32>(k);
        std::vector<ExactSv> now = Exact(k);
        std::vector<SkfMeas> list;
        for (size_t i = 0; i < prns.size(); ++i)
        {
            const auto sv = std::find_if(now.begin(), now.end(),
                                         [&](const ExactSv& e) { return e.prn == prns[i]; });
            ASSERT_NE(sv, now.end());
            const bool strong = i < 2;
            SkfMeas pr = Pr(*sv, lms, true);
            pr.sigma = strong ? 3.0 : 100.0;
            pr.signal = strong ? -130.0 : -145.0;
            list.push_back(pr);
            if (strong)
            {
                double los[2];
                horizLos(*sv, los);
                SkfMeas rr = Rr(*sv, lms);
                rr.value -= los[0] * vel[0] + los[1] * vel[1];
                list.push_back(rr);
            }
        }
        kf->SetEpoch(lms, 0);
        s.dt = 1.0;
        kf->m_stPm.strongPrCount = static_cast<u32>(prns.size()); // fixing, not coasting
        kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
        ASSERT_EQ(s.updateOk, 1);
        kf->UpdateAccelNoise();
        const double sigmaH = std::sqrt(*s.P.At(1, 1) + *s.P.At(3, 3));
        EXPECT_LT(HorizErr(), 3.0 * sigmaH) << "claimed sigma " << sigmaH;
    }
    EXPECT_LT(std::hypot(s.x.v[1] - vel[0], s.x.v[3] - vel[1]), 1.0) << "the speed was learned";
}

} // namespace
