// The measurement models row by row, their variance terms, the satellite-position cache and
// Doppler aiding, against satellites of the test data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/engine/MeasSetBuilder.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf_fixture.h"

namespace
{
using VnPeTest::ExactSv;
using VnPeTest::KfTest;

// The speed of light in m/s, which turns clock terms into metres and ranges into light time.
const double kC = 299792458.0;

// The fixture places the filter at latitude 0, longitude 0 and needs at least eight exact
// satellites from the test data.
class KfModelTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        Init(0.0, 0.0);
        svs = Exact(0.0, 0.0);
        ASSERT_GE(svs.size(), 8u);
    }

    // The satellite as the filter model positions it without a measurement: two light-time steps.
    double Expected(const ExactSv& sv, VnPeSvState* state, double los[3], double ned[3], double* el)
    {
        // Starting from a 77 ms travel time, each pass computes the satellite at the transmit time
        // kLms0 minus the travel time and takes the new travel time as range over c; two passes
        // mirror the filter's own model.
        f64 lla[3];
        f64 ecef[3];
        std::copy(kf->m_stSKF.lla, kf->m_stSKF.lla + 3, lla);
        LlaToEcef(ecef, lla);
        double travel = 0.077;
        for (int i = 0; i < 2; ++i)
        {
            const u32 t = kLms0 - static_cast<u32>(std::lround(travel * 1000.0));
            EXPECT_TRUE(satPos.GetSatPos(sv.prn, t, travel, VNPE_SAT_FROM_EPH, state, true));
            travel = VnPeSatPos::GetRangeLos(state->pos, ecef, nullptr) / kC;
        }
        // Only the first row of each matrix is copied out: the line of sight in los and its
        // north-east-down form in ned.
        VnPeMatrix4d l;
        VnPeMatrix4d n;
        double az = 0.0;
        const double range = satPos.GetAzElRange(state->pos, ecef, lla, &l, &n, &az, el, nullptr);
        for (u16 j = 1; j <= 3; ++j)
        {
            los[j - 1] = l.Get(1, j);
            ned[j - 1] = n.Get(1, j);
        }
        return range;
    }

    // Runs ComputeZRH for one measurement of the list and fills H, R, Z, Zhat and elevation; it
    // returns 0 on success and 2 for an unknown kind.
    u32 Model(SkfMeas* list, u32 count, u32 index, u32 hMode = SkfZrhOptions::kHSkf)
    {
        SkfZrhOptions options = {};
        options.hMode = hMode;
        elevation = 0.0;
        return kf->ComputeZRH(kf->m_stSKF.x, list, count, index, options, H, R, Z, Zhat, nullptr,
                              &elevation);
    }

    std::vector<ExactSv> svs;
    VnPeMatrix12x8 H;
    VnPeVec8 R, Z, Zhat;
    double elevation = 0.0;
};

TEST_F(KfModelTest, PseudorangeRowByHand)
{
    SkfMeas m = Pr(svs[0], kLms0, true);
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    VnPeSvState sv;
    double los[3], ned[3], el = 0.0;
    const double range = Expected(svs[0], &sv, los, ned, &el);
    const double tropo = TropoDelay(static_cast<f32>(el), static_cast<f32>(kf->m_stSKF.lla[2]));
    // The prediction is range plus the bias base, less the satellite clock in metres, plus the
    // tropospheric delay.
    EXPECT_NEAR(Zhat.v[0], range + kf->m_stSKF.biasBase - sv.clockCorr * kC + tropo, 1e-6);
    EXPECT_DOUBLE_EQ(Z.v[0], m.value + m.prIntMs * kMs);
    EXPECT_NEAR(Z.v[0] - Zhat.v[0], kTruthBias, 1.0); // the truth's clock bias, nothing else
    const double rangeRateTerm = -(los[0] * sv.vel[0] + los[1] * sv.vel[1] + los[2] * sv.vel[2]);
    // Position partials of -ned go in states 1, 3 and 7, the bias in 5, and the satellite's range
    // rate in 8, the time state.
    const double row[8] = {-ned[0], 0.0, -ned[1], 0.0, 1.0, 0.0, -ned[2], rangeRateTerm};
    EXPECT_EQ(H.Rows(), 1);
    EXPECT_EQ(H.Cols(), 8);
    for (u16 j = 1; j <= 8; ++j)
    {
        EXPECT_NEAR(*H.At(1, j), row[j - 1], 1e-9) << j;
    }
    // sigma^2 + dynamics (the velocity variances, factor 0.64 at -130 dBm) + URA^2.
    const double k = 0.067;
    const double pn = *kf->m_stSKF.P.At(2, 2);
    const double pe = *kf->m_stSKF.P.At(4, 4);
    const double dyn =
        0.25 * 0.64 * 0.64 *
        (pn * ned[0] * ned[0] + pe * ned[1] * ned[1] + (pn + pe) * k * k * ned[2] * ned[2]);
    const double ura = kf->GetUraMeters(m.svId);
    EXPECT_GT(ura, 0.0);
    // 100 is the measurement's sigma squared.
    EXPECT_NEAR(R.v[0], 100.0 + dyn + ura * ura, 1e-6);
    EXPECT_NEAR(elevation, el, 1e-9);
    EXPECT_NEAR(elevation, svs[0].elevationDeg, 0.01);
}

TEST_F(KfModelTest, RangeRateRowsByHandInEveryMode)
{
    SkfMeas m = Rr(svs[1], kLms0);
    VnPeSvState sv;
    double los[3], ned[3], el = 0.0;
    const double range = Expected(svs[1], &sv, los, ned, &el);
    const double satTerm = los[0] * sv.vel[0] + los[1] * sv.vel[1] + los[2] * sv.vel[2];

    ASSERT_EQ(Model(&m, 1, 0), 0u);
    // In the filter mode the rate model puts -north and -east in the velocity states 2 and 4 and 1
    // in the drift state 6, with R 0.01.
    EXPECT_EQ(Z.v[0], m.value);
    EXPECT_NEAR(Zhat.v[0], kf->m_stSKF.x.v[5] + satTerm - sv.clockDrift * kC, 1e-6);
    EXPECT_NEAR(Z.v[0] - Zhat.v[0], 0.0, 0.05) << "exact measurement, truth drift";
    EXPECT_DOUBLE_EQ(R.v[0], 0.01);
    const double row0[8] = {0.0, -ned[0], 0.0, -ned[1], 0.0, 1.0, 0.0, 0.0};
    for (u16 j = 1; j <= 8; ++j)
    {
        EXPECT_NEAR(*H.At(1, j), row0[j - 1], 1e-9) << j;
    }

    kf->m_stSKF.dynModel = 2; // driving: a small sigma gains 0.25
    kf->m_stSKF.x.v[0] = 1.0;
    kf->m_stSKF.x.v[1] = 2.0;
    kf->m_stSKF.x.v[2] = 0.5;
    kf->m_stSKF.x.v[3] = 3.0;
    // The velocity mode uses four columns: -ned for the velocity and 1 for the drift; R is 0.01 +
    // 0.25.
    ASSERT_EQ(Model(&m, 1, 0, SkfZrhOptions::kHVel), 0u);
    EXPECT_DOUBLE_EQ(R.v[0], 0.26);
    EXPECT_EQ(H.Cols(), 4);
    const double userTerm = ned[0] * 1.0 + ned[1] * 2.0 + ned[2] * 0.5;
    // The user's own velocity along ned is taken off the prediction.
    EXPECT_NEAR(Zhat.v[0], 3.0 + satTerm - userTerm - sv.clockDrift * kC, 1e-6);
    const double row2[4] = {-ned[0], -ned[1], -ned[2], 1.0};
    for (u16 j = 1; j <= 4; ++j)
    {
        EXPECT_NEAR(*H.At(1, j), row2[j - 1], 1e-9) << j;
    }

    VnPeDnav& d = kf->m_dnav.m_stDnav;
    std::copy(kf->m_stSKF.lla, kf->m_stSKF.lla + 3, d.lla);
    LlaToEcef(d.ecef, d.lla);
    kf->m_stSKF.x.Zero(7);
    kf->m_stSKF.x.v[6] = 40.0;
    // In the dead-reckoning mode the first three columns are position partials: the satellite's
    // rate along the line of sight times los, minus its velocity, over the range.
    ASSERT_EQ(Model(&m, 1, 0, SkfZrhOptions::kHDnav), 0u);
    EXPECT_EQ(H.Cols(), 7);
    for (u16 j = 1; j <= 3; ++j)
    {
        EXPECT_NEAR(*H.At(1, j), (satTerm * los[j - 1] - sv.vel[j - 1]) / range, 1e-12) << j;
    }
    EXPECT_EQ(*H.At(1, 4), 0.0);
    EXPECT_NEAR(*H.At(1, 5), -ned[0], 1e-9);
    EXPECT_NEAR(*H.At(1, 6), -ned[1], 1e-9);
    EXPECT_EQ(*H.At(1, 7), 1.0);
}

TEST_F(KfModelTest, TimeAndAltitudeRows)
{
    SkfMeas t;
    t.Reset();
    t.kind = SKF_MEAS_TIME;
    t.value = 0.25;
    t.sigma = 0.002;
    // Predicted time is dtsBaseMs in seconds plus state 8: 0.2 + 0.01 = 0.21; R is 0.002 squared.
    kf->m_stSKF.dtsBaseMs = 200;
    kf->m_stSKF.x.v[7] = 0.01;
    ASSERT_EQ(Model(&t, 1, 0), 0u);
    EXPECT_EQ(Z.v[0], 0.25);
    EXPECT_DOUBLE_EQ(Zhat.v[0], 0.21);
    EXPECT_DOUBLE_EQ(R.v[0], 4e-6);
    for (u16 j = 1; j <= 8; ++j)
    {
        EXPECT_EQ(*H.At(1, j), j == 8 ? 1.0 : 0.0);
    }

    SkfMeas a;
    a.Reset();
    a.kind = SKF_MEAS_ALT;
    a.value = 60.0;
    a.sigma = 20.0;
    kf->m_stSKF.x.v[6] = -5.0; // 5 m above the reference
    // Altitude is a residual in Z: lla[2] + 5 - 60, with a zero prediction, R of 20 squared and
    // only state 7 in H.
    ASSERT_EQ(Model(&a, 1, 0), 0u);
    EXPECT_NEAR(Z.v[0], kf->m_stSKF.lla[2] + 5.0 - 60.0, 1e-9);
    EXPECT_EQ(Zhat.v[0], 0.0);
    EXPECT_EQ(R.v[0], 400.0);
    for (u16 j = 1; j <= 8; ++j)
    {
        EXPECT_EQ(*H.At(1, j), j == 7 ? 1.0 : 0.0);
    }

    VnPeDnav& d = kf->m_dnav.m_stDnav;
    d.lla[0] = 0.0;
    d.lla[1] = 90.0;
    d.lla[2] = 100.0;
    kf->m_stSKF.x.Zero(7);
    ASSERT_EQ(Model(&a, 1, 0, SkfZrhOptions::kHDnav), 0u);
    // In the dead-reckoning mode Z is d.lla's 100 m less the 60 m measurement.
    EXPECT_NEAR(Z.v[0], 40.0, 1e-9);
    // Down at latitude 0, longitude 90 is -y.
    EXPECT_NEAR(*H.At(1, 1), 0.0, 1e-12);
    EXPECT_NEAR(*H.At(1, 2), -1.0, 1e-12);
    EXPECT_NEAR(*H.At(1, 3), 0.0, 1e-12);

    SkfMeas bad = a;
    bad.kind = 7;
    // An unknown kind returns 2.
    EXPECT_EQ(Model(&bad, 1, 0), 2u);
}

TEST_F(KfModelTest, SignalFactorThresholds)
{
    struct Row
    {
        double dbm;
        double factor;
    } rows[] = {{-130.0, 0.64}, {-142.0, 0.64}, {-142.5, 2.0},  {-150.0, 2.0},
                {-154.0, 4.0},  {-156.0, 12.0}, {-158.0, 30.0}, {-158.1, 60.0}};
    *kf->m_stSKF.P.At(2, 2) = 0.01;
    *kf->m_stSKF.P.At(4, 4) = 0.01;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.dbm);
        SkfMeas m = Pr(svs[0], kLms0, true);
        m.signal = r.dbm;
        // With sigma 0, R is only the dynamics term plus URA squared.
        m.sigma = 0.0;
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        const double n = *H.At(1, 1), e = *H.At(1, 3), d = *H.At(1, 7);
        const double k = 0.067;
        // n, e and d are the H entries; their signs vanish in the squares, and 2 k^2 d^2 is (pn +
        // pe) k^2 d^2 with both at 0.01.
        const double dyn = 0.25 * r.factor * r.factor * 0.01 * (n * n + e * e + 2 * k * k * d * d);
        const double ura = kf->GetUraMeters(m.svId);
        EXPECT_NEAR(R.v[0], dyn + ura * ura, 1e-9);
    }
    // The dynamics term is capped at 3600 m^2.
    *kf->m_stSKF.P.At(2, 2) = 1e6;
    *kf->m_stSKF.P.At(4, 4) = 1e6;
    SkfMeas m = Pr(svs[0], kLms0, true);
    m.sigma = 0.0;
    // With both variances at 1e6 the dynamics term is held at 3600.
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    const double ura = kf->GetUraMeters(m.svId);
    EXPECT_DOUBLE_EQ(R.v[0], 3600.0 + ura * ura);
}

TEST_F(KfModelTest, LowElevationTermAfterAMinuteAndThreeFixes)
{
    // One satellite between 5 and 15 degrees, one below 5.
    int checked[2] = {0, 0};
    // Satellites from 1 up to 15 degrees; the term needs more than 60000 ms since init and at
    // least 3 fixes.
    for (const ExactSv& low : svs)
    {
        if (low.elevationDeg >= 15.0 || low.elevationDeg < 1.0)
        {
            continue;
        }
        SCOPED_TRACE(low.prn);
        VnPeSkf& s = kf->m_stSKF;
        s.updateTime = s.initTime;
        s.fixCount = 0;
        SkfMeas m = Pr(low, kLms0, true);
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        const double before = R.v[0];
        const double el = elevation;
        s.updateTime = s.initTime + 60001;
        s.fixCount = 2;
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        EXPECT_DOUBLE_EQ(R.v[0], before);
        s.fixCount = 3;
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        // Below 5 degrees the term is 10000; above, it falls 10 m per degree from 100 m, so at 10
        // degrees it is 50^2 = 2500.
        const double term = el < 5.0 ? 10000.0 : std::pow(100.0 - 10.0 * (el - 5.0), 2);
        EXPECT_NEAR(R.v[0] - before, term, 1e-6);
        ++checked[el < 5.0 ? 1 : 0];
        s.updateTime = s.initTime + 60000;
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        EXPECT_DOUBLE_EQ(R.v[0], before);
    }
    EXPECT_GE(checked[0], 1);
    EXPECT_GE(checked[1], 1);
}

// With the velocity variances at zero, R is sigma squared plus URA squared, below 625.
TEST_F(KfModelTest, FastReceiverWithWeakSignalHasAVarianceFloor)
{
    SkfMeas m = Pr(svs[0], kLms0, true);
    m.signal = -145.0;
    m.sigma = 1.0;
    *kf->m_stSKF.P.At(2, 2) = 0.0;
    *kf->m_stSKF.P.At(4, 4) = 0.0;
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    ASSERT_LT(R.v[0], 625.0);
    // At 10.5 m/s and -145 dBm, which gives a factor of 2, R is raised to the floor of 625.
    kf->m_stSKF.rt.speed = 10.5;
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    EXPECT_EQ(R.v[0], 625.0);
    m.signal = -130.0; // factor below 1: no floor
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    EXPECT_LT(R.v[0], 625.0);
}

TEST_F(KfModelTest, TrackingStateTermAfterTheRequestRanAMinute)
{
    // Three satellites with detail values 3, 2 and 1, whose extra variance is 3600, 900 and 0.
    VnTest::MeasSetBuilder set(kLms0);
    set.Sat(svs[0].prn).Detail(3);
    set.Sat(svs[1].prn).Detail(2);
    set.Sat(svs[2].prn).Detail(1);
    VnPeMsmtMgr table(&eph);
    table.SetMeas(set.Get(), 32);
    kf->SetMsmtMgr(&table);
    const double extra[3] = {3600.0, 900.0, 0.0};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        SkfMeas m = Pr(svs[i], kLms0, true);
        kf->SetEpoch(kLms0, 60000);
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        const double before = R.v[0];
        // Moving the second argument from 60000 to 60001 adds the term.
        kf->SetEpoch(kLms0, 60001);
        ASSERT_EQ(Model(&m, 1, 0), 0u);
        EXPECT_DOUBLE_EQ(R.v[0] - before, extra[i]);
    }
}

TEST_F(KfModelTest, SatellitePositionsAreCachedUntilTheAlarm)
{
    SkfMeas list[2] = {Pr(svs[0], kLms0, true), Rr(svs[0], kLms0)};
    const SkfSatPosCache& c = kf->m_stSatCache;
    kf->m_qa.m_stQa.raimState = 0; // initialisation leaves the alarm state
    // With raimState 0 the range rate reuses the pseudorange's satellite position: one light-time
    // solution and one hit.
    ASSERT_EQ(Model(list, 2, 0), 0u);
    EXPECT_EQ(c.byLightTime, 1u);
    EXPECT_EQ(c.hits, 1u);
    kf->m_qa.m_stQa.raimState = 1;
    // With raimState 1 nothing is cached, so both measurements solve again: 1 + 2 = 3, with hits
    // still at 1.
    ASSERT_EQ(Model(list, 2, 0), 0u);
    EXPECT_EQ(c.byLightTime, 3u);
    EXPECT_EQ(c.hits, 1u);
}

TEST_F(KfModelTest, MeasuredPseudorangeGivesTheTransmitTime)
{
    SkfMeas m = Pr(svs[0], kLms0, true);
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    const double byLightTime = Zhat.v[0];
    EXPECT_EQ(kf->m_stSatCache.byLightTime, 1u);

    VnTest::MeasSetBuilder set(kLms0);
    set.Sat(svs[0].prn);
    VnPeMsmtMgr table(&eph);
    table.SetMeas(set.Get(), 32);
    VnPeMsmtEntry& e = table.GetEntry(svs[0].prn);
    // The entry is 5 ms later than the measurement, so it is not used.
    e.time = kLms0 + 5; // another epoch's entry does not serve
    e.wholeMs = m.prIntMs;
    e.smoothedRange = m.value;
    e.Set(VnPeMsmtEntry::kPrUsable);
    kf->SetMsmtMgr(&table);
    kf->m_qa.m_stQa.raimState = 1; // no cache
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    EXPECT_EQ(kf->m_stSatCache.fromMeas, 0u);
    e.time = kLms0;
    ASSERT_EQ(Model(&m, 1, 0), 0u);
    EXPECT_EQ(kf->m_stSatCache.fromMeas, 1u);
    // The transmit time is whole milliseconds: within a metre of the light-time result.
    EXPECT_NEAR(Zhat.v[0], byLightTime, 1.0);
}

TEST(DopplerAidTable, KeepsTheSixteenHighest)
{
    VnPeDopplerAidTable::Candidate found[20];
    for (u32 i = 0; i < 20; ++i)
    {
        found[i].entry = {i * 1e-7, 1e-8, static_cast<u8>(i + 1)};
        // Multiplying by 7 modulo 20 gives each elevation 0..19 exactly once, since 7 and 20 share
        // no factor.
        found[i].elevation = (i * 7) % 20; // a shuffle of 0..19
    }
    VnPeDopplerAidTable table{};
    table.Fill(found, 20);
    ASSERT_EQ(table.count, 16);
    for (u16 k = 0; k < 16; ++k)
    {
        // Elevation 19 - k belongs to satellite i + 1 with 7 i = 19 - k (mod 20).
        const u32 i = ((19 - k) * 3) % 20; // 3 is the inverse of 7 modulo 20
        EXPECT_EQ(table.entries[k].satellite, i + 1) << k;
        EXPECT_DOUBLE_EQ(table.entries[k].rangeRate, i * 1e-7);
    }
    // With fewer than 16 candidates all of them are kept.
    table.Fill(found, 3);
    EXPECT_EQ(table.count, 3);
}

TEST_F(KfModelTest, DopplerAidingOfEverySatelliteAboveTheHorizon)
{
    VnPeNavSoln soln;
    std::copy(truth.lla, truth.lla + 3, soln.lla);
    soln.trackTime = kLms0 + 3;
    soln.timeOffsetMs = 3;
    soln.drift = kTruthDrift;
    soln.driftSigma = 1.0; // below 1e-8 c
    soln.speedVar = 4.0;
    // The table time is trackTime less timeOffsetMs: kLms0 + 3 - 3.
    kf->kfDopplerAiding(soln);
    const VnPeDopplerAidTable& table = kf->m_stDopAid;
    EXPECT_GE(table.count, 8);
    EXPECT_LE(table.count, 16);
    EXPECT_EQ(table.time, kLms0);
    // The range-aiding generator took the drift as the oscillator's offset.
    EXPECT_EQ(osc.GetOffsetPpb(), static_cast<i16>(std::lround(kTruthDrift / kC * 1e9)));
    // The uncertainty combines the drift and speed variances, sqrt(1 + 4) m/s, turned into seconds
    // per second by 1/c (3.3356 ns per metre): 7.46e-9, so the 10e-9 floor applies.
    const double unc = std::sqrt(1.0 + 4.0) * 3.33564095198152 * 1e-9;
    double lastElevation = 90.0;
    for (u16 i = 0; i < table.count; ++i)
    {
        const VnPeDopplerAidItem& e = table.entries[i];
        auto sv = std::find_if(svs.begin(), svs.end(),
                               [&](const ExactSv& x) { return x.prn == e.satellite; });
        ASSERT_NE(sv, svs.end()) << "a satellite below the horizon: " << int(e.satellite);
        // Range rates are stored as fractions of c, less the receiver's drift.
        EXPECT_NEAR(e.rangeRate * kC, sv->rangeRate - kTruthDrift, 0.05) << sv->prn;
        EXPECT_NEAR(e.sigma, std::max(10e-9, unc), 1e-15);
        EXPECT_LE(sv->elevationDeg, lastElevation + 0.1) << "highest first";
        lastElevation = sv->elevationDeg;
    }
    for (const ExactSv& sv : svs)
    {
        // Every satellite at 5 degrees or above except prn 32 must appear.
        if (sv.prn != 32 && sv.elevationDeg >= 5.0)
        {
            bool found = false;
            for (u16 i = 0; i < table.count; ++i)
            {
                found = found || table.entries[i].satellite == sv.prn;
            }
            EXPECT_TRUE(found) << "visible satellite " << sv.prn << " kept";
        }
    }

    // An uncertain drift gives nothing, and the generator is not told.
    ASSERT_TRUE(osc.SetOscOff(0.0, 1e-6));
    // A drift sigma of 4 gives sqrt(16 + 4) * 3.3356e-9 = 1.49e-8, and the table stays empty.
    soln.driftSigma = 4.0;
    kf->kfDopplerAiding(soln);
    EXPECT_EQ(kf->m_stDopAid.count, 0);
    EXPECT_EQ(osc.GetOffsetPpb(), 0);
}

} // namespace
