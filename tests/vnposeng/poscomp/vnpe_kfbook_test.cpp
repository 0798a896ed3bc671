// Per-fix bookkeeping: multipath mode, dynamics model and speed notices, indoor and outdoor,
// flying flags, oscillator calibration, the next initial position, the track filter's step, and
// the HDOP of the last update.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/engine/IdleMeIf.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnpe_kfprep_fixture.h"

namespace VnPeTest
{
namespace
{

// The flag makes each bookkeeping step run as it would after a fix; logging is enabled so the
// tests can match log lines.
class KfBookTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        logger.enableAll();
        kf->m_ulFlags |= VnPeKf::kFlagHasSolution;
    }
};

// Records the speed notices.
class NoticeMe : public VnTest::IdleMeIf
{
public:
    void SetUserDynamics(u16 maxVelocity, f32 maxAcceleration) override
    {
        notices.push_back(maxVelocity);
        accel = maxAcceleration;
    }
    std::vector<u16> notices;
    f32 accel = -1.0f;
};

// The counter goes up by one for each flagged epoch and down by one for each clean epoch. The mode
// turns on when the counter reaches 30 and off when it drops below 20. For example, 30 flagged
// epochs turn it on, 10 clean epochs leave the counter at 20 and the mode on, and the 11th clean
// epoch turns it off.
TEST_F(KfBookTest, MultipathModeNeedsThirtyFlaggedEpochsAndElevenCleanOnesFromThirty)
{
    for (int i = 1; i <= 29; ++i)
    {
        kf->m_qa.m_stQa.tintypeRemoved = 1;
        kf->UpdateDynamicsAndMultipath();
        EXPECT_EQ(kf->m_qa.m_stQa.tintypeRemoved, 0) << "the flag is taken each epoch";
    }
    EXPECT_EQ(kf->m_stSKF.multipath, 0);
    kf->m_qa.m_stQa.tintypeRemoved = 1;
    kf->UpdateDynamicsAndMultipath();
    EXPECT_EQ(kf->m_stSKF.multipath, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> mpath flag ON!\n"));
    for (int i = 1; i <= 10; ++i)
    {
        kf->UpdateDynamicsAndMultipath();
    }
    EXPECT_EQ(kf->m_stSKF.multipath, 1) << "20 is not below 20";
    kf->UpdateDynamicsAndMultipath();
    EXPECT_EQ(kf->m_stSKF.multipath, 0);
    EXPECT_TRUE(host.logged("<SKFNAV> mpath flag OFF!\n"));

    for (int i = 0; i < 100; ++i)
    {
        kf->m_qa.m_stQa.tintypeRemoved = 1;
        kf->UpdateDynamicsAndMultipath();
    }
    // The counter stops at 60 however many flagged epochs follow, and a clean run brings it back
    // down to 0.
    EXPECT_EQ(kf->m_stFix.mpCount, 60);
    for (int i = 0; i < 100; ++i)
    {
        kf->UpdateDynamicsAndMultipath();
    }
    EXPECT_EQ(kf->m_stFix.mpCount, 0);
}

// Starts in city mode (1) with three fixes, an update 30.001 s after initialisation and no RAIM
// alarm, so every dynamics change is allowed.
class KfDynTest : public KfBookTest
{
protected:
    void SetUp() override
    {
        KfBookTest::SetUp();
        VnPeSkf& s = kf->m_stSKF;
        s.dynModel = 1;
        s.fixCount = 3;
        s.initTime = kLms0;
        s.updateTime = kLms0 + 30001;
        s.updateTimeValid = 1;
        s.rt.speedValid = 1;
        kf->m_qa.m_stQa.raimState = 0;
        kf->SetMeIf(&me);
    }
    // One epoch at track time t (s after kLms0) with the speed.
    void At(double t, double speed)
    {
        const u32 lms = kLms0 + static_cast<u32>(t * 1000.0);
        kf->SetEpoch(lms, 0);
        kf->m_stSKF.rt.trackTime = lms;
        kf->m_stSKF.rt.speed = speed;
        kf->UpdateDynamicsAndMultipath();
    }
    NoticeMe me;
};

// Models 0, 1 and 2 are walking, city and driving, as the log lines name them. Three speeds of 20
// m/s switch to driving. Driving steps down to city only when more than 120 s have passed since
// the last fast speed (at t = 2, so at 122.001). City steps down to walking only when more than
// 180 s have passed since the last speed above 4.2 m/s.
TEST_F(KfDynTest, ThreeFastSpeedsDriveAndLongSlowTimesStepDown)
{
    At(0.0, 20.0);
    At(1.0, 20.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u);
    At(2.0, 20.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 2u);
    EXPECT_TRUE(host.logged("<SKFNAV> Chg Dyn from city to driving\n"));
    At(3.0, 1.0); // the history no longer all fast; the fast time is recent
    EXPECT_EQ(kf->m_stSKF.dynModel, 2u);
    At(122.0, 1.0); // 120 s after the last fast speed: not more
    EXPECT_EQ(kf->m_stSKF.dynModel, 2u);
    At(122.001, 1.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u);
    At(182.0, 1.0); // 180 s after the last speed above 4.2
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u);
    At(182.001, 1.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 0u);
    EXPECT_TRUE(host.logged("<SKFNAV> Chg Dyn from city to walking\n"));
    // Three speeds above 4.2 (but not 19.4) make it city again.
    At(184.0, 5.0);
    At(185.0, 5.0);
    At(186.0, 5.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u);
}

// No change happens with fewer than three fixes, or when the last update is not more than 30000 ms
// after initialisation. A RAIM alarm clears the speed history, so three new fast entries are
// needed after it.
TEST_F(KfDynTest, NoChangeBeforeThreeFixesAndThirtySecondsOrWithARaimAlarm)
{
    kf->m_stSKF.fixCount = 2;
    for (int i = 0; i < 3; ++i)
    {
        At(i, 25.0);
    }
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u);
    kf->m_stSKF.fixCount = 3;
    kf->m_stSKF.updateTime = kLms0 + 30000;
    At(3.0, 25.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u) << "30 s is not more than 30 s";
    kf->m_stSKF.updateTime = kLms0 + 30001;
    kf->m_qa.m_stQa.raimState = 1; // clears the history
    At(4.0, 25.0);
    kf->m_qa.m_stQa.raimState = 0;
    At(5.0, 25.0);
    At(6.0, 25.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 1u) << "the history was cleared: two fast entries";
    At(7.0, 25.0);
    EXPECT_EQ(kf->m_stSKF.dynModel, 2u);
}

// A rise to 4.2 m/s or more notifies a maximum velocity of 19, and a fall below it notifies 4;
// both notices carry an acceleration of 0. Speeds that stay on one side send nothing.
TEST_F(KfDynTest, SpeedNoticeOnEachCrossingOfFourPointTwo)
{
    const struct
    {
        double speed;
        int notice; // 0: none
    } steps[] = {
        {3.0, 0}, {4.19, 0}, {4.2, 19}, {10.0, 0}, {4.1, 4}, {0.0, 0}, {30.0, 19},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.speed);
        me.notices.clear();
        At(1.0, s.speed);
        if (s.notice)
        {
            ASSERT_EQ(me.notices.size(), 1u);
            EXPECT_EQ(me.notices[0], s.notice);
            EXPECT_EQ(me.accel, 0.0f);
        }
        else
        {
            EXPECT_TRUE(me.notices.empty());
        }
    }
    // An invalid speed crosses nothing.
    me.notices.clear();
    // With an invalid speed, the flag keeps its last state, which is fast after the 30 m/s step.
    kf->m_stSKF.rt.speedValid = 0;
    At(2.0, 1.0);
    EXPECT_TRUE(me.notices.empty());
    EXPECT_NE(kf->m_ulFlags & VnPeKf::kFlagSpeedNotice, 0u);
}

// The fast/slow flag is updated even with no measurement engine. After one is attached, 12 m/s is
// therefore no crossing, and 1 m/s sends 4.
TEST_F(KfDynTest, WithoutAMeasurementEngineTheFlagStillFollowsTheSpeed)
{
    kf->SetMeIf(nullptr);
    At(1.0, 10.0);
    EXPECT_NE(kf->m_ulFlags & VnPeKf::kFlagSpeedNotice, 0u);
    kf->SetMeIf(&me);
    At(2.0, 12.0);
    EXPECT_TRUE(me.notices.empty()) << "no crossing";
    At(3.0, 1.0);
    EXPECT_EQ(me.notices, std::vector<u16>{4});
}

// Three satellites at -140 dBm or stronger switch to outdoor; -141 does not count. The logged time
// is the epoch less dtsBaseMs: 1000000 - 100 = 999900. Indoor follows only when more than 3000 ms
// have passed since the last fix.
TEST_F(KfBookTest, OutdoorWithThreeStrongSatellitesIndoorAfterThreeSecondsWithoutAFix)
{
    kf->m_stSKF.dtsBaseMs = 100;
    kf->SetEpoch(kLms0, 0);
    kf->m_stSKF.signal[2] = -140;
    kf->m_stSKF.signal[9] = -120;
    kf->m_stSKF.signal[40] = -141;
    kf->CheckIndoorToOutdoor();
    EXPECT_EQ(kf->m_stFix.outdoor, 0);
    kf->m_stSKF.signal[40] = -140;
    kf->CheckIndoorToOutdoor();
    EXPECT_EQ(kf->m_stFix.outdoor, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> indoor->outdoor mode. time lms: 999900ms\n"));

    kf->m_stSKF.lastFixTime = kLms0;
    kf->SetEpoch(kLms0 + 3000, 0);
    kf->CheckOutdoorToIndoor();
    EXPECT_EQ(kf->m_stFix.outdoor, 1);
    kf->SetEpoch(kLms0 + 3001, 0);
    kf->CheckOutdoorToIndoor();
    EXPECT_EQ(kf->m_stFix.outdoor, 0);
    EXPECT_TRUE(host.logged("<SKFNAV> outdoor->indoor mode.\n"));
}

// Flying needs a speed above 83.3 m/s, an altitude that 3500 m meets and 2500 m does not, and a
// speed variance that 1.0 meets and 7.7 does not. High speed needs only a speed above 44.4 m/s, at
// any altitude or variance.
TEST_F(KfBookTest, FlyingAndHighSpeedFlags)
{
    VnPeNavSoln& snap = kf->m_stSaved;
    snap.speedValid = 1;
    snap.speedVar = 1.0;
    const struct
    {
        double speed, alt, var;
        u8 flying, high;
    } steps[] = {
        {90.0, 3500.0, 1.0, 1, 1}, {90.0, 2500.0, 1.0, 0, 1},  {90.0, 3500.0, 7.7, 0, 1},
        {83.3, 3500.0, 1.0, 0, 1}, {83.31, 3500.0, 1.0, 1, 1}, {44.4, 3500.0, 1.0, 0, 0},
        {44.41, 0.0, 1.0, 0, 1},   {10.0, 0.0, 1.0, 0, 0},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(testing::Message() << s.speed << " " << s.alt << " " << s.var);
        snap.speed = s.speed;
        snap.lla[2] = s.alt;
        snap.speedVar = s.var;
        kf->UpdateFlyingFlags();
        EXPECT_EQ(kf->m_stFix.flying, s.flying);
        EXPECT_EQ(kf->m_stFix.highSpeed, s.high);
    }
    EXPECT_TRUE(host.logged("<SKFNAV> bFlyingConfirmed changed to 1\n"));
    EXPECT_TRUE(host.logged("<SKFNAV> bHighSpeedConfirmed changed to 0\n"));
}

// A TCXO (kind 1) at 0.5 m/s with a valid snapshot, an update and a drift variance of 0.05.
class KfCalTest : public KfBookTest
{
protected:
    void SetUp() override
    {
        KfBookTest::SetUp();
        settings.m_oscKind = 1;
        VnPeNavSoln& snap = kf->m_stSaved;
        snap.valid = 1;
        snap.speedValid = 1;
        snap.speed = 0.5;
        kf->m_stSnap.hadUpdate = 1;
        kf->m_stSnap.driftVar = 0.05;
    }
    // A snapshot at t s with the drift in ppb; then the decision.
    void At(double t, double ppb)
    {
        kf->m_stSnap.time = kLms0 + static_cast<u32>(t * 1000.0);
        // Dividing ppb by 3.3356 ns per metre gives the drift in m/s, so 100 ppb is about 29.98
        // m/s.
        kf->m_stSaved.drift = ppb / 3.33564095198152;
        kf->MaybeCalibrateOscillator();
    }
    const VnPeOscCal& Cal() const { return kf->m_stFix.cal; }
};

// The first calibration has no previous one to compare with: it stores 100 ppb with a variance in
// ppb^2 and stays invalid. A new one needs at least 10 s since the last. It is valid when the
// change is below 0.33 ppb per second, so 6 ppb in 20 s (limit 6.6) passes and 7 ppb fails. The 60
// s gap at t = 100 also fails even with no change, and the 10 s step to t = 110 passes.
TEST_F(KfCalTest, ATcxoCalibrationNeedsAConsistentRecentPrevious)
{
    At(0.0, 100.0);
    EXPECT_EQ(Cal().valid, 0) << "compared with the unknown variance";
    EXPECT_NEAR(Cal().ppb, 100.0, 1e-4);
    EXPECT_NEAR(Cal().var, 0.05 * 3.33564095198152 * 3.33564095198152, 1e-4);
    At(9.9, 100.0);
    EXPECT_EQ(Cal().time, kLms0) << "below 10 s nothing changes";
    At(20.0, 106.0); // 6 ppb in 20 s: below 0.33 x 20
    EXPECT_EQ(Cal().valid, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> calF=106.0ppb\n"));
    At(40.0, 113.0); // 7 ppb in 20 s: too much
    EXPECT_EQ(Cal().valid, 0);
    At(100.0, 113.0); // 60 s later
    EXPECT_EQ(Cal().valid, 0);
    At(110.0, 113.0);
    EXPECT_EQ(Cal().valid, 1);
    // Without an update, the pending result is dropped and the stored time stays at 110 s.
    kf->m_stSnap.hadUpdate = 0;
    At(130.0, 113.0);
    EXPECT_EQ(Cal().valid, 0) << "no update: the pending calibration is dropped";
    EXPECT_EQ(Cal().time, kLms0 + 110000);
}

// Kind 1 needs a speed below 1 m/s and a drift variance below 0.0899. Kind 3 needs a speed below
// 1000 m/s and a variance below 8.99, and every calibration it stores is valid. Kind 2 never
// calibrates.
TEST_F(KfCalTest, LimitsByKind)
{
    const struct
    {
        u32 kind;
        double speed, driftVar;
        bool calibrates;
    } cases[] = {
        {1, 0.99, 0.0898, true}, {1, 1.0, 0.05, false},   {1, 0.5, 0.0899, false},
        {3, 999.0, 8.98, true},  {3, 1000.0, 1.0, false}, {3, 10.0, 8.99, false},
        {2, 0.0, 0.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.speed << " " << c.driftVar);
        settings.m_oscKind = c.kind;
        // Resetting the time and ppb makes each case start with no previous calibration.
        kf->m_stFix.cal.time = 0;
        kf->m_stFix.cal.ppb = 0.0f;
        kf->m_stSaved.speed = c.speed;
        kf->m_stSnap.driftVar = c.driftVar;
        At(1000.0, 50.0);
        EXPECT_EQ(Cal().time == kLms0 + 1000000, c.calibrates);
        if (c.calibrates && c.kind == 3)
        {
            EXPECT_EQ(Cal().valid, 1) << "any calibration of this kind is valid";
        }
    }
    settings.m_oscKind = 1;
    kf->m_stFix.cal.time = 0;
    kf->m_stSnap.driftVar = 0.05;
    kf->m_stSaved.speed = 0.5;
    kf->m_stSaved.valid = 0;
    At(2000.0, 50.0);
    EXPECT_EQ(Cal().time, 0u) << "an invalid snapshot";
}

// The snapshot position, the state's velocities (x[1] and x[3]) and drift (x[5]), and the snapshot
// time become the next initial position. It is marked estimated with a 3000 m uncertainty, and the
// filter's own initial position follows it.
TEST_F(KfBookTest, TheFixBecomesTheNextInitialPosition)
{
    Init(0.0, 0.0);
    kf->m_stSKF.x.v[1] = 1.5;
    kf->m_stSKF.x.v[3] = -2.5;
    kf->m_stSKF.x.v[5] = 44.0;
    VnPeNavSoln& snap = kf->m_stSaved;
    snap.lla[0] = 35.5;
    snap.lla[1] = 139.5;
    snap.lla[2] = 80.0;
    kf->m_stSnap.time = kLms0 + 777;
    kf->StoreInitPosFromFix();
    const VnPeInitPos& p = kf->config.initPos;
    EXPECT_EQ(p.lla[0], 35.5);
    EXPECT_EQ(p.lla[1], 139.5);
    EXPECT_EQ(p.lla[2], 80.0);
    EXPECT_EQ(p.vel[0], 1.5);
    EXPECT_EQ(p.vel[1], -2.5);
    EXPECT_EQ(p.drift, 44.0);
    EXPECT_EQ(p.horizUnc, 3000.0f);
    EXPECT_EQ(p.mode, static_cast<u32>(SKF_EST));
    EXPECT_EQ(p.time, kLms0 + 777);
    EXPECT_EQ(kf->m_stSKF.initLla[0], 35.5);
    EXPECT_EQ(kf->m_stSKF.initHorizUnc, 3000.0f);
}

TEST_F(KfBookTest, SyncInPulseIsLogged)
{
    VnGpsTime t = {};
    t.week = 1316;
    t.ms = 520200000;
    t.us = 12;
    t.unc = 30;
    // The pulse time and the GPS week, ms, us and error all appear in a single log line.
    kf->SetDtsFromSyncIn(1234.5, t);
    EXPECT_TRUE(
        host.logged("<SKFNAV::SetDtsFromSyncIn><PulseLms=1234.5><PulseGlTime=w1316,ms520200000,"
                    "us12,err30>\n"));
}

// The track solution is merged with the filter below 30 s and reseeded from it otherwise.
class KfTrackMergeTest : public KfBookTest
{
protected:
    void SetUp() override
    {
        KfBookTest::SetUp();
        Seed();
    }
    // The filter at the truth within 2 m; the track 100 m north of it, standing, 10 m sigma.
    void Seed()
    {
        Init(0.0, 0.0);
        VnPeSkf& s = kf->m_stSKF;
        s.fixCount = 1;
        s.updateTime = kLms0;
        *s.P.At(1, 1) = 4.0;
        *s.P.At(3, 3) = 4.0;
        *s.P.At(1, 3) = 0.0;
        *s.P.At(3, 1) = 0.0;
        VnPeNavSoln& rt = s.rt;
        const double north100[3] = {100.0, 0.0, 0.0};
        OffsetLla(rt.lla, s.lla, north100);
        // The altitude differs on purpose, so the tests can show which side it is taken from.
        rt.lla[2] = s.lla[2] + 50.0;
        rt.headingCos = 1.0; // heading north
        rt.headingSin = 0.0;
        rt.heading = 0.0;
        rt.speed = 0.0;
        rt.speedValid = 1;
        rt.speedVar = 0.01;
        rt.headingVar = 0.01;
        rt.horizCov[0] = 100.0;
        rt.horizCov[1] = 100.0;
        rt.horizCov[2] = 0.0;
        rt.estPosErr = 20.0;
        rt.posTime = kLms0 - 10000;
    }
};

// The track's age is 29.999 s (from kLms0 - 10000 to kLms0 + 19999), so the gain is 4 / (104 +
// 8.9994 + 0.04), about 0.0354. The track ends about 3.5 m from the filter, with a north variance
// of about 3.86 m^2.
TEST_F(KfTrackMergeTest, BelowThirtySecondsTheTrackMovesMostlyOntoTheFilter)
{
    kf->m_stSKF.solnTime = kLms0 + 19999; // 29.999 s
    kf->UpdateTrackFilter();
    const VnPeNavSoln& rt = kf->m_stSKF.rt;
    // Fused: the filter (4 m^2) against the standing track (100 m^2 + growth).
    const double gain = 4.0 / (4.0 + 100.0 + 29.999 * 29.999 * 0.01 + 0.04);
    // (0.5 m: the approximate local difference against the exact offset over 100 m)
    EXPECT_NEAR(HorizDist(rt.lla, kf->m_stSKF.lla), 100.0 * gain, 0.5);
    EXPECT_GT(rt.lla[0], kf->m_stSKF.lla[0]) << "still on the track's side";
    EXPECT_NEAR(rt.northVar, (1.0 - gain) * 4.0, 1e-6);
    EXPECT_EQ(rt.lla[2], kf->m_stSKF.lla[2]) << "the filter's altitude";
    EXPECT_EQ(rt.posTime, kLms0);
}

// At 30 s of age, with no fix, or with a track error of 400 m, the track is reseeded: it takes the
// filter's position and variances of 4, and sqrt(4 + 4) becomes its error.
TEST_F(KfTrackMergeTest, ReseedsAtThirtySecondsWithoutFixesOrWithABadTrack)
{
    struct Case
    {
        const char* what;
        u32 solnTime;
        u32 fixes;
        double err;
    };
    const Case cases[] = {
        {"30 s", kLms0 + 20000, 1, 20.0},
        {"no fix", kLms0, 0, 20.0},
        {"400 m", kLms0, 1, 400.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Seed();
        kf->m_stSKF.solnTime = c.solnTime;
        kf->m_stSKF.fixCount = c.fixes;
        kf->m_stSKF.rt.estPosErr = c.err;
        kf->UpdateTrackFilter();
        const VnPeNavSoln& rt = kf->m_stSKF.rt;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(rt.lla[k], kf->m_stSKF.lla[k]);
        }
        EXPECT_EQ(rt.northVar, 4.0);
        EXPECT_EQ(rt.eastVar, 4.0);
        EXPECT_EQ(rt.estPosErr, std::sqrt(8.0));
        EXPECT_EQ(rt.posTime, kLms0);
    }
}

// HDOP over the exact geometry of the test station.
class KfHdopTest : public PrepTest
{
protected:
    void SetUp() override
    {
        PrepTest::SetUp();
        logger.enableAll();
        // An elevation mask of 0 lets at least nine satellites into the geometry.
        minElev = 0.0; // nine satellites
        all = Exact(0.0, minElev);
        ASSERT_GE(all.size(), 9u);
    }

    // An update with the first n satellites' pseudoranges, and the table's set of the first
    // `packed` with received-time uncertainties growing by satellite order, except the given
    // two which are the least certain.
    void Update(size_t n, size_t packed, int worst1 = 0, int worst2 = 0)
    {
        Set(0.0, packed,
            [&](const ExactSv& sv, Entry& e)
            {
                // Every satellite has a received-time uncertainty of 1e-7, except worst1 (9e-6)
                // and worst2 (8e-6).
                const double unc = sv.prn == worst1 ? 9e-6 : (sv.prn == worst2 ? 8e-6 : 1e-7);
                e.RxTimeUnc(unc);
            });
        Init(0.0, 0.0);
        std::vector<SkfMeas> list = Measurements(true, false, true, n, 0.0, minElev);
        kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
        for (size_t k = 0; k < packed; ++k)
        {
            // The packed flag is set after the update, on the first `packed` satellites of the
            // elevation order.
            table.GetEntry(all[k].prn).Set(VnPeMsmtEntry::kPrPacked);
        }
    }

    // HDOP from the lines of sight of the first n satellites (columns north, east, down, clock)
    // and the altitude row of the given sigma, by Gauss-Jordan inversion.
    double ExpectedHdop(size_t n, double altSigma) const
    {
        const int m = 4;
        double a[m][2 * m] = {};
        auto add = [&](const double* row)
        {
            for (int i = 0; i < m; ++i)
            {
                for (int j = 0; j < m; ++j)
                {
                    a[i][j] += row[i] * row[j];
                }
            }
        };
        const double d2r = VN_PE_PI / 180.0;
        for (size_t k = 0; k < n; ++k)
        {
            const double el = all[k].elevationDeg * d2r;
            const double az = all[k].azimuthDeg * d2r;
            const double row[m] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az),
                                   -std::sin(el), 1.0};
            add(row);
        }
        // Pseudoranges have a sigma of 10 m, so rows of weight 1 stand for 10 m. Scaling the
        // altitude row by 10/altSigma gives it the same normalisation.
        const double alt[m] = {0.0, 0.0, 10.0 / altSigma, 0.0};
        add(alt);
        for (int i = 0; i < m; ++i)
        {
            a[i][m + i] = 1.0;
        }
        // After elimination the right half holds the inverse; HDOP is the square root of its north
        // plus east diagonal.
        for (int c = 0; c < m; ++c)
        {
            const double p = a[c][c];
            for (int j = 0; j < 2 * m; ++j)
            {
                a[c][j] /= p;
            }
            for (int r = 0; r < m; ++r)
            {
                if (r != c)
                {
                    const double f = a[r][c];
                    for (int j = 0; j < 2 * m; ++j)
                    {
                        a[r][j] -= f * a[c][j];
                    }
                }
            }
        }
        return std::sqrt(a[0][m] + a[1][m + 1]);
    }

    std::vector<ExactSv> all;
};

TEST_F(KfHdopTest, NinePseudorangesKeepTheSevenWithTheSmallestTimeUncertainty)
{
    // Nine entries are packed and the two least certain (orders 2 and 6) are dropped, leaving
    // seven.
    Update(8, 9, all[2].prn, all[6].prn);
    // 1000 us is fine time: position and clock only, four unknowns.
    kf->m_stSKF.timeUncUs = 1000; // fine time: four columns
    f64 hdop = 0.0;
    VnSet used;
    EXPECT_EQ(kf->cmptHDop(&hdop, &used), 7u);
    for (size_t k = 0; k < 9; ++k)
    {
        EXPECT_EQ(used.IsMember(all[k].prn), k != 2 && k != 6) << all[k].prn;
    }
    // The rows are the update's first seven, whatever the set kept.
    EXPECT_NEAR(hdop, ExpectedHdop(7, 100.0), 1e-4);
}

// With no altitude measurement the row's sigma is 100. With one, the sigma is the measurement's,
// but never below 10, so 3 gives 10 and 40 gives 40.
TEST_F(KfHdopTest, AltitudeRowWeighsByTheAltitudeMeasurement)
{
    Update(5, 5);
    kf->m_stSKF.timeUncUs = 1000;
    const struct
    {
        bool present;
        f32 sigma;
        double rowSigma;
    } cases[] = {{false, 3.0f, 100.0}, {true, 3.0f, 10.0}, {true, 40.0f, 40.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rowSigma);
        kf->m_ucAltMeasPresent = c.present ? 1 : 0;
        kf->m_pack.m_stPrep.altMeas.sigma = c.sigma;
        f64 hdop = 0.0;
        VnSet used;
        EXPECT_EQ(kf->cmptHDop(&hdop, &used), 5u);
        EXPECT_NEAR(hdop, ExpectedHdop(5, c.rowSigma), 1e-4);
    }
}

// Up to 12000 us the time is fine. At 12001 us a fifth column, the time offset, is added.
TEST_F(KfHdopTest, CoarseTimeAddsTheTimeOffsetColumn)
{
    Update(5, 5);
    f64 fine = 0.0;
    f64 coarse = 0.0;
    VnSet used;
    kf->m_stSKF.timeUncUs = 12000;
    kf->cmptHDop(&fine, &used);
    kf->m_stSKF.timeUncUs = 12001;
    kf->cmptHDop(&coarse, &used);
    EXPECT_NEAR(fine, ExpectedHdop(5, 100.0), 1e-4);
    EXPECT_GT(coarse, fine) << "one more unknown cannot sharpen the geometry";
    EXPECT_LT(coarse, 99.0);
}

// HDOP is 99 when fewer than three entries are packed, or when there are fewer rows than unknowns
// (three pseudoranges plus altitude is four rows against five columns). It is also 99 when the
// normal matrix is singular. Without a solution the count is 0.
TEST_F(KfHdopTest, NotComputable)
{
    f64 hdop = 0.0;
    VnSet used;
    Update(4, 2);
    EXPECT_EQ(kf->cmptHDop(&hdop, &used), 2u);
    EXPECT_EQ(hdop, 99.0);
    EXPECT_TRUE(host.logged("<SKFNAV> cmptHDop numPr<3.\n"));

    Update(4, 3);
    kf->m_stSKF.timeUncUs = 20000; // five columns, four rows
    EXPECT_EQ(kf->cmptHDop(&hdop, &used), 3u);
    EXPECT_EQ(hdop, 99.0);
    EXPECT_TRUE(host.logged("<SKFNAV> cmptHDop numPr<numStates.\n"));

    Update(4, 4);
    kf->m_stSKF.timeUncUs = 1000;
    kf->m_stFix.hdopRows.count = 0; // no geometry: a singular normal matrix
    EXPECT_EQ(kf->cmptHDop(&hdop, &used), 4u);
    EXPECT_EQ(hdop, 99.0);
    EXPECT_TRUE(host.logged("<SKFNAV> cmptHDop cholsl fails.\n"));

    kf->m_ulFlags &= ~static_cast<u32>(VnPeKf::kFlagHasSolution);
    EXPECT_EQ(kf->cmptHDop(&hdop, &used), 0u);
    EXPECT_EQ(hdop, 99.0);
}

} // namespace
} // namespace VnPeTest
