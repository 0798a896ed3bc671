// The filter core's initialisation, covariance reset, process noise, time update, acceleration
// noise and bookkeeping, without satellites.

#include <gtest/gtest.h>

#include <cmath>

#include "support/engine/FakeHost.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"

namespace
{

// Speed of light in m/s.
const double kC = 299792458.0;
// One part per billion of clock drift expressed as range rate: c times 1e-9.
const double kMpsPerPpb = 0.299792458;

class KfCoreTest : public VnTest::EngineTest
{
protected:
    // InitializeKf reads the initial position, uncertainties and drift set here. Its initTime
    // comes from this epoch, 50000.
    void SetUp() override
    {
        kf.SetEpoch(50000, 0);
        VnPeSkf& s = kf.m_stSKF;
        s.initLla[0] = 35.0;
        s.initLla[1] = 139.0;
        s.initLla[2] = 50.0;
        s.initHorizUnc = 50.0f;
        s.initDriftPpb = 100;
        s.initDriftVarPpb2 = 400;
    }

    // P is indexed from 1. These helpers take 0-based state indices.
    double P(int i, int j) { return *kf.m_stSKF.P.At(i + 1, j + 1); }
    void SetP(int i, int j, double v) { *kf.m_stSKF.P.At(i + 1, j + 1) = v; }

    VnPeKfLinks links{};
    // kf is built from links and so must stay declared after it.
    VnPeKf kf{links};
};

TEST_F(KfCoreTest, InitializeSetsStateCovarianceAndSolution)
{
    logger.enableAll();
    VnPeSkf& s = kf.m_stSKF;
    s.initSource = 1;
    s.timeKnown = 1;
    s.timeUncUs = 2000;
    kf.InitializeKf();

    // Position variances are 9e6 and velocity variances 100 (10 m/s). The clock bias variance is
    // 2.25e10. The drift variance is 400 ppb^2 in (m/s)^2. Source 1 gives an altitude variance of
    // 10000. The known time with 2000 us uncertainty gives (2e-3)^2 = 4e-6 s^2.
    const double diag[8] = {9e6,     100.0, 9e6, 100.0, 2.25e10, 400 * kMpsPerPpb * kMpsPerPpb,
                            10000.0, 4e-6};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_DOUBLE_EQ(P(i, i), diag[i]) << i;
        for (int j = 0; j < 8; ++j)
        {
            if (i != j)
            {
                EXPECT_EQ(P(i, j), 0.0);
            }
        }
    }
    EXPECT_DOUBLE_EQ(s.x.v[5], 100 * kMpsPerPpb);
    EXPECT_EQ(s.x.len, 8);
    EXPECT_EQ(s.lla[0], 35.0);
    EXPECT_EQ(s.firstUpdate, 1);
    EXPECT_EQ(s.initTime, 50000u);
    EXPECT_DOUBLE_EQ(s.accelNoise, 0.1);
    // Each signal slot starts at -200.
    EXPECT_EQ(s.signal[1], -200);
    EXPECT_EQ(s.signal[51], -200);
    EXPECT_NE(kf.m_ulFlags & VnPeKf::kFlagHasSolution, 0u);
    EXPECT_EQ(kf.m_qa.m_stQa.raimState, 1u);
    // u^2 / 2 = 1250 beats the 1000 floor; hold term 6u.
    EXPECT_DOUBLE_EQ(s.rt.northVar, 1250.0);
    EXPECT_DOUBLE_EQ(s.rt.holdTerm, 300.0);
    EXPECT_EQ(s.rt.recentInitPos, 1);
    EXPECT_DOUBLE_EQ(s.rt.headingChange, 2.0 * 3.14159265358979);
    // The drift sigma is sqrt(400) = 20 ppb in m/s, the same 20 ppb the log prints.
    EXPECT_DOUBLE_EQ(s.rt.driftSigma, std::sqrt(diag[5]));
    const std::string log = host.logText();
    EXPECT_NE(log.find("<SKFNAV> ... INITIALIZE KF (@(#) SKF ver.0001) with recent pos "
                       "[  35.00000,   139.00000, 50m]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("<SKFNAV> ... bcDot: 100ppb, sigma: 20ppb\n"), std::string::npos) << log;
}

TEST_F(KfCoreTest, InitialAltitudeAndTimeVariancesBySource)
{
    struct Row
    {
        u32 source;
        u8 timeKnown;
        double altVar;
        double dtsVar;
        u8 recent;
    } rows[] = {
        {1, 0, 10000.0, 3600.0, 1},
        {3, 0, 4000000.0, 3600.0, 1},
        {4, 1, 4000000.0, 1e-6, 0},
        {0, 1, 4000000.0, 1e-6, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.source);
        kf.m_stSKF.initSource = r.source;
        kf.m_stSKF.timeKnown = r.timeKnown;
        kf.m_stSKF.timeUncUs = 1000;
        kf.InitializeKf();
        EXPECT_DOUBLE_EQ(P(6, 6), r.altVar);
        EXPECT_DOUBLE_EQ(P(7, 7), r.dtsVar);
        EXPECT_EQ(kf.m_stSKF.rt.recentInitPos, r.recent);
    }
}

TEST_F(KfCoreTest, OutputSolutionIsSeededOnlyByTheFirstInitialisation)
{
    kf.InitializeKf();
    EXPECT_EQ(kf.m_stOut.lla[0], 35.0);
    kf.m_stSKF.initLla[0] = 36.0;
    kf.InitializeKf();
    // Every initialisation refreshes the saved solution, but the output keeps the first one.
    EXPECT_EQ(kf.m_stSaved.lla[0], 36.0);
    EXPECT_EQ(kf.m_stOut.lla[0], 35.0);
}

TEST_F(KfCoreTest, SingleShotStartsWithLowAccelerationNoise)
{
    kf.m_stSKF.singleShot = 1;
    kf.InitializeKf();
    // Without singleShot the start value is 0.1, as the first test shows.
    EXPECT_DOUBLE_EQ(kf.m_stSKF.accelNoise, 0.01);
    EXPECT_FLOAT_EQ(kf.m_stSKF.accelNoiseF, 0.01f);
}

TEST_F(KfCoreTest, CovarianceResetKeepsClockAndTime)
{
    kf.InitializeKf();
    VnPeSkf& s = kf.m_stSKF;
    SetP(4, 4, 5.0);
    SetP(5, 5, 6.0);
    SetP(7, 7, 7.0);
    SetP(0, 4, 3.0);
    s.x.v[1] = 3.0;
    s.x.v[3] = 4.0;
    s.x.v[5] = 9.0;
    s.accelNoise = -2.0;
    s.updateOk = 1;
    // Velocity states and the cross term are cleared while the drift state stays. The clock bias
    // variance gains the 9e6 position variance on top of its 5. The drift and time variances are
    // kept.
    kf.ReinitPosSpdCov();
    // The velocity is as unknown as at a start (10 m/s): the reset comes after 20 s without a
    // fix, a tunnel say, and the receiver may be driving.
    const double diag[8] = {9e6, 100.0, 9e6, 100.0, 9e6 + 5.0, 6.0, 10000.0, 7.0};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_DOUBLE_EQ(P(i, i), diag[i]) << i;
    }
    EXPECT_EQ(s.rt.speed, 0.0);
    EXPECT_DOUBLE_EQ(s.rt.speedVar, 100.0);
    EXPECT_EQ(s.rt.speedValid, 0);
    EXPECT_EQ(P(0, 4), 0.0);
    EXPECT_EQ(s.x.v[1], 0.0);
    EXPECT_EQ(s.x.v[3], 0.0);
    EXPECT_EQ(s.x.v[5], 9.0);
    EXPECT_DOUBLE_EQ(s.accelNoise, 0.1);
    EXPECT_EQ(s.updateOk, 0);
    // The error estimate is the root of the two horizontal variances: sqrt(9e6 + 9e6).
    EXPECT_DOUBLE_EQ(s.rt.estPosErr, std::sqrt(1.8e7));
}

TEST_F(KfCoreTest, ProcessNoiseTerms)
{
    // The bias's own wander, m^2/s, beside the drift's noise.
    const double kBiasWander = 0.3;
    struct Row
    {
        const char* what;
        double dt;
        u32 sinceInitMs;
        u8 singleShot;
        float cap;
        u8 rxFast;
        double driftPpb; // expected drift change
        float k;         // expected vertical slope
    } rows[] = {
        {"first 30 s", 1.0, 10000, 0, 1000.0f, 0, 5.0, 0.067f},
        {"later", 2.0, 40000, 0, 1000.0f, 0, 5.0, 0.067f},
        {"capped", 2.0, 40000, 0, 3.0f, 0, 3.0, 0.067f},
        {"single shot", 2.0, 40000, 1, 1000.0f, 0, 0.02, 0.01f},
        {"fast receiver mode", -1.0, 40000, 0, 1000.0f, 1, 50.0, 0.067f},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        kf.InitializeKf();
        VnPeSkf& s = kf.m_stSKF;
        s.dt = r.dt;
        s.updateTime = s.initTime + r.sinceInitMs;
        s.singleShot = r.singleShot;
        s.driftChangeCap = r.cap;
        s.rxMode = r.rxFast;
        s.rt.speed = 6.0;
        s.accelNoise = 0.2;
        kf.m_stPm.strongPrCount = 8; // fixing, a walker: the adapted noise
        s.dynModel = 0;
        s.x.v[1] = 3.0;
        s.x.v[3] = 4.0;
        s.refDrift = 30.0;
        double q[8];
        kf.ComputeProcessNoise(q);
        const double adt = std::fabs(r.dt);
        // accelNoise 0.2 is squared in single precision, which is why 0.04 is cast through float.
        const double a2 = static_cast<float>(0.04);
        const double qd = std::pow(r.driftPpb * kMpsPerPpb, 2);
        const double k2 = static_cast<double>(r.k) * r.k;
        // The position term is (a dt^2 / 2)^2 with a = 0.2.
        const double q0 = std::pow(0.2 * 0.5 * r.dt * r.dt, 2);
        EXPECT_DOUBLE_EQ(q[0], q0);
        EXPECT_DOUBLE_EQ(q[1], 0.5 * a2 * adt * adt * adt);
        EXPECT_DOUBLE_EQ(q[2], a2 * r.dt * r.dt);
        EXPECT_NEAR(q[3], qd * r.dt * r.dt + kBiasWander * adt, 1e-6 * qd);
        EXPECT_NEAR(q[4], qd * adt, 1e-6 * qd);
        EXPECT_NEAR(q[5], qd, 1e-6 * qd);
        // The altitude term scales the horizontal speed squared, here (3, 4) m/s giving 25, by
        // dt^2 and k^2, and adds k^2 times the position term.
        EXPECT_DOUBLE_EQ(q[6], r.dt * r.dt * 25.0 * k2 + k2 * q0);
        // The time term is the clock offset built up over |dt| at refDrift 30 m/s, converted to
        // seconds and squared.
        EXPECT_DOUBLE_EQ(q[7], std::pow(adt * 30.0 / kC, 2));
        EXPECT_FLOAT_EQ(static_cast<float>(s.vertSlope), r.k);
        kf.m_stSKF.singleShot = 0;
    }
}

// Coasting (fewer than 4 strong pseudoranges, or a missed epoch faster than walking) the process
// noise takes what the dynamics model lets an unseen receiver do: 3 m/s^2 for a road vehicle, 0.3
// for a walker, or the adapted noise when that is larger. The model starts in town: a missed epoch
// of a receiver never seen moving is no sign of motion; one seen moving that stopped may drive off.
TEST_F(KfCoreTest, CoastingProcessNoiseTakesTheDynamicsModelsAcceleration)
{
    const struct
    {
        const char* what;
        u32 prs;
        double dt;
        u32 model;
        bool seenMoving;
        double adapted;
        double a;
    } rows[] = {
        {"fixing, city", 8, 1.0, 1, true, 0.2, 0.2},
        {"3 strong pseudoranges, city", 3, 1.0, 1, true, 0.2, 3.0},
        {"3 pseudoranges, driving", 3, 1.0, 2, true, -0.1, 3.0},
        {"3 pseudoranges, walking", 3, 1.0, 0, true, 0.01, 0.3},
        {"3 pseudoranges, never seen moving", 3, 1.0, 1, false, 0.2, 3.0},
        {"3 pseudoranges, braking harder", 3, 1.0, 1, true, -3.5, 3.5},
        {"missed epoch, city", 8, 5.0, 1, true, 0.2, 3.0},
        {"missed epoch, city, never seen moving", 8, 30.0, 1, false, 0.1, 0.1},
        {"missed epoch, walking", 8, 30.0, 0, true, 0.01, 0.01},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        kf.InitializeKf();
        VnPeSkf& s = kf.m_stSKF;
        s.dt = r.dt;
        s.dynModel = r.model;
        s.accelNoise = r.adapted;
        kf.m_stPm.strongPrCount = r.prs;
        kf.m_stPm.seenMoving = r.seenMoving ? 1 : 0;
        double q[8];
        kf.ComputeProcessNoise(q);
        EXPECT_NEAR(q[0], std::pow(r.a * 0.5 * r.dt * r.dt, 2), 1e-6 * q[0]);
        EXPECT_NEAR(q[2], r.a * r.a * r.dt * r.dt, 1e-6 * q[2]);
    }
}

TEST_F(KfCoreTest, ZeroTimeStepPropagatesNothingButAppliesFloors)
{
    kf.InitializeKf();
    VnPeSkf& s = kf.m_stSKF;
    s.dt = 0.0;
    s.x.v[1] = 2.0;
    s.rt.vertRate = 1.0;
    // P66 is set below the 25 that driving applies, and P00 and P44 below the covariance floor.
    SetP(6, 6, 0.5);
    SetP(0, 0, 10.0);
    SetP(2, 2, 10.0);
    SetP(4, 4, 10.0);
    s.covFloor = 1;
    s.dynModel = 2;
    const double before11 = P(1, 1);
    kf.SkfTimeUpdate();
    EXPECT_EQ(s.x.v[0], 0.0);
    EXPECT_EQ(s.x.v[6], 0.0);
    EXPECT_EQ(P(0, 1), 0.0);
    // With covFloor set, P00, P44 and P66 rise to 100, while P11 and the states stay as they were.
    EXPECT_EQ(P(6, 6), 100.0); // 25 for driving, then the covariance floor
    EXPECT_EQ(P(0, 0), 100.0);
    EXPECT_EQ(P(4, 4), 100.0);
    EXPECT_EQ(P(1, 1), before11);
    EXPECT_EQ(s.largeUnc, 0);

    s.covFloor = 0;
    s.dynModel = 1;
    SetP(6, 6, 0.5);
    kf.SkfTimeUpdate();
    // For dynModel 1 without covFloor the altitude variance is floored at 1.
    EXPECT_EQ(P(6, 6), 1.0);
}

TEST_F(KfCoreTest, TimeStepPropagatesStateAndCovariance)
{
    kf.InitializeKf();
    VnPeSkf& s = kf.m_stSKF;
    s.dt = 2.0;
    s.updateTime = s.initTime + 40000;
    s.x.v[1] = 2.0;
    s.x.v[3] = -1.0;
    s.x.v[5] = 3.0;
    // The navigation solution's vertical rate and speed variance.
    s.rt.vertRate = 0.5;
    s.rt.speedVar = 0.25;
    const double before00 = P(0, 0);
    const double before11 = P(1, 1);
    const double before66 = P(6, 6);
    double q[8];
    kf.ComputeProcessNoise(q);
    kf.SkfTimeUpdate();
    // Position moves by velocity times dt (2 x 2 = 4, -1 x 2 = -2). The bias moves by drift x dt =
    // 6 and the altitude by vertRate x dt = 1.
    EXPECT_DOUBLE_EQ(s.x.v[0], 4.0);
    EXPECT_DOUBLE_EQ(s.x.v[2], -2.0);
    EXPECT_DOUBLE_EQ(s.x.v[4], 6.0);
    EXPECT_DOUBLE_EQ(s.x.v[6], 1.0);
    // P00 + 4 P11 + Q0; P01 = 2 P11 + Q1; P66 + 4 x speed variance x 4 + Q6.
    EXPECT_DOUBLE_EQ(P(0, 0), before00 + 4.0 * before11 + q[0]);
    EXPECT_DOUBLE_EQ(P(0, 1), 2.0 * before11 + q[1]);
    EXPECT_DOUBLE_EQ(P(1, 0), P(0, 1));
    EXPECT_DOUBLE_EQ(P(6, 6), before66 + 4.0 * 0.25 * 4.0 + q[6]);
    // largeUnc is raised here, while the zero-step update above left it at 0.
    EXPECT_EQ(s.largeUnc, 1);
}

TEST_F(KfCoreTest, AccelerationNoiseArmsRecordsThenAdaptsWithItsSign)
{
    kf.InitializeKf();
    VnPeSkf& s = kf.m_stSKF;
    s.rt.speed = 5.0;
    s.dynModel = 1;
    // While the first update is pending, the call only sets the speed-reference reset flag.
    kf.UpdateAccelNoise(); // first update pending: arm
    EXPECT_NE(kf.m_ulFlags & VnPeKf::kFlagSpeedRefReset, 0u);
    s.firstUpdate = 0;
    s.x.v[1] = 3.0;
    s.x.v[3] = 4.0;
    s.dt = 1.0;
    // The armed flag makes this call record 5 m/s as the reference and clear the flag, leaving the
    // noise at 0.1.
    kf.UpdateAccelNoise(); // records the reference speed
    EXPECT_EQ(kf.m_ulFlags & VnPeKf::kFlagSpeedRefReset, 0u);
    EXPECT_DOUBLE_EQ(s.lastSpeed, 5.0);
    EXPECT_DOUBLE_EQ(s.accelNoise, 0.1);

    SetP(1, 1, 1.0);
    SetP(3, 3, 1.0);
    s.x.v[1] = 6.0;
    s.x.v[3] = 8.0;
    s.updateTime = s.initTime + 10000;
    // Speed goes from 5 to 10 m/s over dt 1, giving 5 m/s^2. accelNoiseF blends it with the old
    // 0.1 at weight exp(-0.7), while accelNoise is held to 0.3.
    kf.UpdateAccelNoise(); // +5 m/s^2, blended, capped at 0.3
    const double w = std::exp(-0.7);
    const float blended = static_cast<float>((1.0 - w) * 5.0 + w * 0.1);
    EXPECT_FLOAT_EQ(s.accelNoiseF, blended);
    EXPECT_DOUBLE_EQ(s.accelNoise, 0.3);

    s.x.v[1] = 0.0;
    s.x.v[3] = 0.0;
    s.updateTime += 1000;
    // The drop from 10 to 0 m/s records the deceleration time at this update.
    kf.UpdateAccelNoise(); // -10 m/s^2: braking lifts the cap to 3, the sign stays
    EXPECT_LT(s.accelNoiseF, -2.0f);
    EXPECT_EQ(static_cast<u32>(s.decelTime), s.updateTime);
    EXPECT_DOUBLE_EQ(s.accelNoise, -3.0);

    s.dt = 0.05; // too short to adapt: a small negative noise is floored, still negative
    s.accelNoise = -0.001;
    s.accelNoiseF = -0.001f;
    s.updateTime += 6000;
    kf.UpdateAccelNoise();
    EXPECT_DOUBLE_EQ(s.accelNoise, -0.1);
}

TEST_F(KfCoreTest, ResolvesWholeMillisecondsWithAndWithoutBitAlignment)
{
    const double ms = 299792.458;
    SkfMeas list[3];
    for (SkfMeas& m : list)
    {
        m.Reset();
    }
    list[0].kind = SKF_MEAS_RR;
    list[1].value = 1000.0;
    list[2].value = 500.0;
    list[2].bitEdgeMs = 7;
    VnPeVec8 zHat;
    zHat.Zero(3);
    // Integer milliseconds are how many whole ms lie between the predicted range and the measured
    // value: (72 ms + 1000.4 - 1000) / ms rounds to 72.
    zHat.v[1] = 72 * ms + 1000.4;
    zHat.v[2] = 75 * ms + 500.0 - 10.0;
    SkfZrhOptions opt = {};
    kf.ResolvePrMs(list, 3, 0, 1, opt, zHat);
    // Only pseudoranges are resolved; a range rate gets -1.
    EXPECT_EQ(list[0].prIntMs, -1); // not a pseudorange
    kf.ResolvePrMs(list, 3, 1, 2, opt, zHat);
    EXPECT_EQ(list[1].prIntMs, 72);
    // Relative to the first pseudorange: 3 ms more.
    kf.ResolvePrMs(list, 3, 2, 3, opt, zHat);
    EXPECT_EQ(list[2].prIntMs, 75);
    // Aligned to the bit edge modulo 20: 7 + 20 k nearest to 75 is 67.
    opt.align20 = 1;
    kf.ResolvePrMs(list, 3, 2, 3, opt, zHat);
    EXPECT_EQ(list[2].prIntMs, 67);
    // Without a known bit edge there is nothing to align to: plain rounding.
    list[2].bitEdgeMs = -1;
    kf.ResolvePrMs(list, 3, 2, 3, opt, zHat);
    EXPECT_EQ(list[2].prIntMs, 75);

    // A one-row prediction: the measurement's own range.
    VnPeVec8 one;
    one.Zero(1);
    // The prediction minus the value is 80.5 ms, which lies exactly between 80 and 81.
    one.v[0] = 80 * ms + 500.0 + 0.5 * ms;
    opt.align20 = 0;
    kf.ResolvePrMs(list, 1, 2, 1, opt, one);
    EXPECT_EQ(list[2].prIntMs, 81); // 80.5 rounds away from zero
}

TEST_F(KfCoreTest, UsedSetsAndTableFlags)
{
    VnPeMsmtMgr table(nullptr);
    kf.SetMsmtMgr(&table);
    table.GetEntry(5).Set(0x1B);
    SkfMeas pr;
    pr.Reset();
    pr.svId = 5;
    // The recorded signal is rounded: -131.6 becomes -132.
    pr.signal = -131.6;
    kf.MarkMeasUsed(pr);
    EXPECT_TRUE(kf.m_stSKF.usedPr.IsMember(5));
    EXPECT_EQ(kf.m_stSKF.signal[5], -132);
    // Without the flag only bit 0x01 of the table status is cleared; with it 0x02 goes as well.
    kf.ClearMeasFlags(pr, false);
    EXPECT_EQ(table.GetEntry(5).status, 0x1Au);
    kf.ClearMeasFlags(pr, true);
    EXPECT_EQ(table.GetEntry(5).status, 0x18u);

    SkfMeas rr = pr;
    rr.kind = SKF_MEAS_RR;
    kf.MarkMeasUsed(rr);
    EXPECT_TRUE(kf.m_stSKF.usedRr.IsMember(5));
    // For a range rate the status goes to 0 from 0x18, so bits 0x08 and 0x10 are cleared too.
    kf.ClearMeasFlags(rr, true);
    EXPECT_EQ(table.GetEntry(5).status, 0u);

    SkfMeas t = pr;
    t.kind = SKF_MEAS_TIME;
    kf.m_stSKF.timeKnown = 1;
    // A time measurement clears timeKnown, and an altitude measurement clears the altitude-present
    // flag.
    kf.ClearMeasFlags(t, false);
    EXPECT_EQ(kf.m_stSKF.timeKnown, 0);
    SkfMeas alt = pr;
    alt.kind = SKF_MEAS_ALT;
    kf.m_ucAltMeasPresent = 1;
    kf.ClearMeasFlags(alt, false);
    EXPECT_EQ(kf.m_ucAltMeasPresent, 0);
    EXPECT_FLOAT_EQ(VnPeKf::GetOscUpdateSigma(), 1e-8f);
}

} // namespace
