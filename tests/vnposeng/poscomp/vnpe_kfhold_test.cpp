// The checks inside an update: the residual hold check, the range-rate blunder check and the
// predicted-orbit check.
#include <cmath>
#include <cstring>
#include <vector>

#include "vnpe_kf_fixture.h"

namespace VnPeTest
{
namespace
{

// The predicted-orbit manager as the filter reaches it.
class FakeXeo : public VnPeXeoLink
{
public:
    // Writes fileId even when hasFile is false; the check goes by the return value, so with
    // hasFile false the stored file id and the counters are left alone.
    bool GetFileId(u32* id) override
    {
        *id = fileId;
        return hasFile;
    }
    // Records each satellite the check alerts on, in order, so a test can compare the whole list.
    void MarkBadSat(u16 svId) override { bad.push_back(svId); }

    // 77 is the id the alert log prints and that xeoFileId takes on the first check.
    u32 fileId = 77;
    bool hasFile = true;
    std::vector<u16> bad;
};

// The fixture sets up a filter where the hold check runs as an old check: a valid update time, 20
// fixes with fixCountAtReset 0 (20 fixes since reset), both last-fix times at kLms0 so no reset
// fires, and three other satellites measured recently.
class KfHoldTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        Init(0.0, 0.0);
        VnPeSkf& s = kf->m_stSKF;
        s.updateTimeValid = 1;
        s.fixCount = 20;
        // Gaps longer than 5000 ms here, or 3000 ms for the fully determined fix, reset the check,
        // as ResetsMakeTheCheckYoung shows.
        s.lastFixTime = kLms0;
        s.lastFullFixTime = kLms0;
        kf->m_qa.m_stQa.fixCountAtReset = 0;
        Variance(300.0);
        // Satellites 1, 2 and 3 plus the measurement's own satellite 5 give four recent
        // satellites; fewer make the check young.
        Recent({1, 2, 3});
        logger.enableAll();
    }

    // Position and bias variance spread over the four states.
    void Variance(double v)
    {
        VnPeMatrix12x8& P = kf->m_stSKF.P;
        // Only the diagonal entries at 1, 3, 5 and 7 are set, so Variance(300) puts 75 in each and
        // their sum is v.
        for (u16 i : {1, 3, 5, 7})
        {
            *P.At(i, i) = v / 4.0;
        }
    }
    void Recent(std::initializer_list<u16> ids, u32 time = kLms0)
    {
        for (u16 id : ids)
        {
            // lastMeasTime is indexed by satellite id; the default time counts as recent.
            kf->m_qa.m_stQa.lastMeasTime[id] = time;
        }
    }
    // A measurement of the given kind and satellite at kLms0, marked for use, for the checks to
    // act on.
    SkfMeas Pr(u16 id = 5, u32 kind = SKF_MEAS_PR)
    {
        SkfMeas m;
        m.Reset();
        m.kind = kind;
        m.svId = id;
        m.time = kLms0;
        m.use = 1;
        return m;
    }
    // The hold check on a pseudorange of satellite 5: whether it was dropped.
    bool Drops(double v, u32 prUsed = 3)
    {
        SkfMeas m = Pr();
        // A return of 1 means dropped; the expectation ties it to use being cleared, so every
        // Drops call also checks that the two agree.
        const u32 r = kf->m_qa.TintypeCheck(kf->QaInputs(), v, &m, prUsed);
        EXPECT_EQ(r == 1, m.use == 0);
        return r == 1;
    }
};

TEST_F(KfHoldTest, HoldLimits)
{
    struct Case
    {
        const char* name;
        double v;
        u32 prUsed;
        u32 dynModel;
        u32 fixesSinceReset;
        bool drop;
    };
    // With 20 fixes since reset, +25 m drops only once prUsed reaches 5 and only in walking (0) or
    // city (1) dynamics; -25 m is kept; ±101 m drops in any dynamics; with 4 fixes since reset the
    // limits widen, so ±101 m and +25 m are kept and ±401 m drops.
    const Case cases[] = {
        {"+25 m after the fifth, walking", 25.0, 5, 0, 20, true},
        {"+25 m after the fifth, city", 25.0, 5, 1, 20, true},
        {"+25 m after the fifth, driving", 25.0, 5, 2, 20, false},
        {"+25 m among the first five", 25.0, 4, 0, 20, false},
        {"-25 m after the fifth", -25.0, 5, 0, 20, false},
        {"+101 m, any dynamics", 101.0, 3, 2, 20, true},
        {"-101 m", -101.0, 3, 2, 20, true},
        {"-99 m", -99.0, 3, 2, 20, false},
        {"young: -101 m", -101.0, 3, 2, 4, false},
        {"young: -401 m", -401.0, 3, 2, 4, true},
        {"young: +25 m after the fifth", 25.0, 5, 0, 4, false},
        {"young: +401 m after the fifth", 401.0, 5, 0, 4, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kf->m_stSKF.dynModel = c.dynModel;
        // fixesSinceReset is fixCount minus fixCountAtReset: for the young cases 20 - 16 = 4.
        kf->m_qa.m_stQa.fixCountAtReset = kf->m_stSKF.fixCount - c.fixesSinceReset;
        EXPECT_EQ(Drops(c.v, c.prUsed), c.drop);
        // No case turns the check off; only the city altitude test does.
        EXPECT_EQ(kf->m_qa.m_stQa.tintypeEnabled, 1);
    }
    // The last case's drop is logged with its satellite id and residual.
    EXPECT_TRUE(LastLogIs("<SKFNAV>Tintype Rmv SvId  5, 4.010000e+02\n"));
    // tintypeRemoved reads 1 although six cases dropped: it is a flag set by a drop, not a count.
    EXPECT_EQ(kf->m_qa.m_stQa.tintypeRemoved, 1);
}

TEST_F(KfHoldTest, ThreeSigmaAndTheVarianceLimit)
{
    // The four entries sum to 5000, so sigma is sqrt(5000) = 70.7 m and three sigma 212 m: -200 m
    // is kept and -213 m dropped.
    Variance(5000.0); // three sigma: 212 m
    EXPECT_FALSE(Drops(-200.0));
    EXPECT_TRUE(Drops(-213.0));
    // With the variance sum at 10000 the check is skipped, so even -5000 m is kept.
    Variance(10000.0); // too uncertain to judge
    EXPECT_FALSE(Drops(-5000.0));
    Variance(300.0);
    kf->m_qa.m_stQa.fixCountAtReset = kf->m_stSKF.fixCount - 4; // young: 160000
    // Young, 150000 is still below the young variance limit; three sigma is 3 * 387.3 = 1162 m, so
    // -1200 m drops.
    Variance(150000.0);
    EXPECT_TRUE(Drops(-1200.0));
}

TEST_F(KfHoldTest, LargeResidualSet)
{
    // A drop of -500 m leaves the large-residual set empty; only -1001 m adds satellite 5.
    EXPECT_TRUE(Drops(-500.0));
    EXPECT_TRUE(kf->m_stSKF.largeResid.IsEmpty());
    EXPECT_TRUE(Drops(-1001.0));
    EXPECT_TRUE(kf->m_stSKF.largeResid.IsMember(5));
    kf->m_stSKF.largeResid.Clear();
    // In driving dynamics a positive residual of 1001 m marks the satellite the same way.
    kf->m_stSKF.dynModel = 2;
    EXPECT_TRUE(Drops(1001.0));
    EXPECT_TRUE(kf->m_stSKF.largeResid.IsMember(5));
}

// Each case changes one field and expects a -5000 m residual to be kept with a return of 0; the
// state is copied back afterwards so the cases stay independent.
TEST_F(KfHoldTest, NotAppliedCases)
{
    struct Case
    {
        const char* name;
        std::function<void(VnPeSkf&)> set;
        u32 kind;
    };
    const Case cases[] = {
        {"receiver mode 2", [](VnPeSkf& s) { s.rxMode = 1; }, SKF_MEAS_PR},
        {"its companion flag", [](VnPeSkf& s) { s.rxModeHold = 1; }, SKF_MEAS_PR},
        {"a range rate", [](VnPeSkf&) {}, SKF_MEAS_RR},
        {"update time not valid", [](VnPeSkf& s) { s.updateTimeValid = 0; }, SKF_MEAS_PR},
        {"no fix yet", [](VnPeSkf& s) { s.fixCount = 0; }, SKF_MEAS_PR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeSkf saved = kf->m_stSKF;
        c.set(kf->m_stSKF);
        SkfMeas m = Pr(5, c.kind);
        EXPECT_EQ(kf->m_qa.TintypeCheck(kf->QaInputs(), -5000.0, &m, 5), 0u);
        EXPECT_EQ(m.use, 1);
        kf->m_stSKF = saved;
    }
    SkfMeas m = Pr();
    // A null measurement trips the engine's assertion; the last call shows that the restored state
    // applies the check again.
    EXPECT_VN_ASSERT(kf->m_qa.TintypeCheck(kf->QaInputs(), 0.0, nullptr, 0));
    EXPECT_EQ(kf->m_qa.TintypeCheck(kf->QaInputs(), -5000.0, &m, 5), 1u);
}

TEST_F(KfHoldTest, ResetsMakeTheCheckYoung)
{
    kf->m_stSKF.lastFixTime = kLms0 - 5000;
    // A 5000 ms gap is not enough for a reset, so the check stays old and -101 m drops.
    EXPECT_TRUE(Drops(-101.0));
    EXPECT_FALSE(host.logged("Tintype reset"));
    kf->m_stSKF.lastFixTime = kLms0 - 5001;
    // At 5001 ms the check resets: fixCountAtReset takes the current fixCount of 20, the check is
    // young, and -101 m is kept.
    EXPECT_FALSE(Drops(-101.0));
    EXPECT_EQ(kf->m_qa.m_stQa.fixCountAtReset, 20u);
    EXPECT_TRUE(host.logged("<SKFNAV> Tintype reset. no fix for 5.0s\n"));

    kf->m_stSKF.lastFixTime = kLms0;
    kf->m_stSKF.lastFullFixTime = kLms0 - 3001;
    // Put back to an old check so that the second trigger, the full-fix gap, can be seen on its
    // own.
    kf->m_qa.m_stQa.fixCountAtReset = 0;
    host.clearLog();
    EXPECT_FALSE(Drops(-101.0));
    EXPECT_EQ(kf->m_qa.m_stQa.fixCountAtReset, 20u);
    EXPECT_TRUE(host.logged("<SKFNAV> Tintype reset, no fully determined fix for 3 sec\n"));
}

TEST_F(KfHoldTest, FewerThanFourRecentSatellitesMakeItYoung)
{
    // 3001 ms makes satellite 3 stale, leaving three recent satellites and a young check; 3000 ms
    // still counts as recent.
    Recent({3}, kLms0 - 3001); // 1, 2 and the measurement's own 5 remain
    EXPECT_FALSE(Drops(-101.0));
    Recent({3}, kLms0 - 3000);
    EXPECT_TRUE(Drops(-101.0));
    // The check itself stamps the measured satellite with the measurement's time.
    EXPECT_EQ(kf->m_qa.m_stQa.lastMeasTime[5], kLms0);
}

// The hold check's drops are the epochs' multipath flags: 30 dropping epochs switch the multipath
// mode on, 11 clean ones from there switch it off, and with it on the city speed threshold, the
// Doppler check's limit and the wanted data bits follow the mode.
TEST_F(KfHoldTest, MultipathModeFollowsTheHoldChecksDrops)
{
    // Six range-rate measurements; one is pushed off below to be caught by the Doppler check only
    // in multipath mode.
    std::vector<SkfMeas> rangeRates = Measurements(false, true, false, 6, 0.0, 5.0);
    ASSERT_EQ(rangeRates.size(), 6u);
    rangeRates[3].value += 2.5; // 2.5 m/s off: above the multipath limit, within the plain one
    // These fields feed FillFixRecord and CheckDopResid, the outputs each row reads.
    kf->m_stSKF.rt.speedVar = 1.0;
    kf->m_track.m_stDopVel.drift = kTruthDrift;
    kf->m_stSKF.dynModel = 1; // city
    kf->m_stOut.valid = 1;
    // 1.5 m/s with 3 strong satellites: above the city threshold (1.0 m/s) but not the
    // multipath one (2.5 m/s).
    kf->m_ulFlags |= VnPeKf::kFlagHasSolution;
    kf->m_stSKF.accelNoise = 0.0;
    VnPeNavSoln walking;
    walking.valid = walking.speedValid = walking.headingValid = 1;
    walking.speedGood = walking.trackGood = 1;
    walking.speed = 1.5;
    walking.strongSv = 3;
    walking.rrUsed = 5;
    walking.estPosErr = 8.0;
    walking.elapsedS = 30.0;
    // Each row runs its epochs with residuals of 101 m (always dropped) or 1 m (never dropped),
    // then checks the mode, the wanted-bit count, the reported speed and the Doppler limit logged.
    struct Row
    {
        const char* what;
        int epochs;
        bool dropping;
        u8 mode;
        u32 neededBits;
        double speed; // reported
        const char* limit;
    };
    // Rows run in sequence on shared state: 29 drops leave the mode off; the 30th turns it on,
    // which zeroes the reported 1.5 m/s and drops the 2.5 m/s outlier with limit 20; it takes the
    // 11th clean epoch to turn it off; 25 clean epochs in all bring the wanted-bit count to 64.
    const Row rows[] = {
        {"29 dropping epochs", 29, true, 0, 0, 1.5, nullptr},
        {"the 30th", 1, true, 1, 0, 0.0, "lim:20\n"},
        {"10 clean ones", 10, false, 1, 0, 0.0, "lim:20\n"},
        {"the 11th clean one", 1, false, 0, 0, 1.5, nullptr},
        {"14 more: the count is down to 5", 14, false, 0, 64, 1.5, nullptr},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        for (int i = 0; i < r.epochs; ++i)
        {
            ASSERT_EQ(Drops(r.dropping ? 101.0 : 1.0), r.dropping);
            // The update consumes the drop flag, so each epoch counts once, as the next assertion
            // checks.
            kf->UpdateDynamicsAndMultipath();
            ASSERT_EQ(kf->m_qa.m_stQa.tintypeRemoved, 0) << "the flag is taken each epoch";
        }
        EXPECT_EQ(kf->m_stSKF.multipath, r.mode);
        EXPECT_EQ(kf->GetNeedBitSvSet().Count(), r.neededBits);
        VnPeFixRecord fix;
        kf->FillFixRecord(&fix, walking);
        EXPECT_EQ(fix.speed, r.speed);
        // A fresh copy per row, since CheckDopResid clears use in the list it is given.
        std::vector<SkfMeas> list = rangeRates;
        host.clearLog();
        kf->CheckDopResid(list.data(), static_cast<u32>(list.size()));
        EXPECT_EQ(list[3].use, r.limit ? 0 : 1);
        if (r.limit)
        {
            EXPECT_TRUE(host.logged(r.limit)) << host.logText();
        }
    }
}

TEST_F(KfHoldTest, CityAltitudeDisagreementDisablesTheCheck)
{
    // A one-entry city table with its latitude index; entry 5 packs the altitude and sigma
    // described below.
    u16 entries[VnPeCityTable::kEntries][VnPeCityTable::kWords] = {};
    u8 index[VnPeCityTable::kIndexPairs][2] = {};
    // A box around the station whose altitude is 100 m above the filter's, sigma 20 m.
    entries[0][0] = static_cast<u16>((35 + 50) << 9 | 139);
    entries[0][3] = 5000; // 0.5 deg
    entries[0][4] = 9999;
    const int alt = 170;
    entries[0][5] = static_cast<u16>((alt + 100) << 4 | (20 / 5 - 1));
    index[35 - VnPeCityTable::kFirstLat][0] = 1;
    index[35 - VnPeCityTable::kFirstLat][1] = 1;
    // The table holds pointers to these local arrays, which outlive every use within this test.
    VnPeCityTable table{entries, VnPeCityTable::kEntries, index};
    kf->SetCityTable(&table);
    // Enabled first so that the switch to disabled, and its log, can be seen.
    kf->m_qa.m_stQa.tintypeEnabled = 1;

    // With the check disabled, even -5000 m is kept; the log gives the 100 m difference.
    EXPECT_FALSE(Drops(-5000.0));
    EXPECT_EQ(kf->m_qa.m_stQa.tintypeEnabled, 0);
    EXPECT_TRUE(LastLogIs("<SKFNAV> Tintype disabled |KF alt - altAsstFromCityFine| = 100m\n"));
    host.clearLog();
    // The second call still skips the check but does not log again.
    EXPECT_FALSE(Drops(-5000.0));
    EXPECT_FALSE(host.logged("Tintype disabled")); // said once

    kf->m_stDr.active = 1; // dead reckoning keeps its own altitude: the check runs
    EXPECT_TRUE(Drops(-5000.0));
    EXPECT_EQ(kf->m_qa.m_stQa.tintypeEnabled, 1);
    kf->m_stDr.active = 0;
    // A difference of 40 m, two sigmas of 20 m, counts as agreement, so the check runs and drops.
    kf->m_stSKF.lla[2] = alt - 40.0; // within 2 sigma: agrees
    EXPECT_TRUE(Drops(-5000.0));
}

// Adds the fake orbit link, marks satellite 5 as using a predicted orbit, places the receiver at
// the truth position and sets the reset flag so the first check reads the file id and clears the
// counters.
class KfXeoTest : public KfHoldTest
{
protected:
    void SetUp() override
    {
        KfHoldTest::SetUp();
        kf->SetXeoLink(&xeo);
        kf->m_stSKF.xeoSvs.Add(5);
        std::copy(truth.lla, truth.lla + 3, kf->m_stSKF.rt.lla);
        kf->m_ulFlags |= VnPeKf::kFlagXeoCheckReset;
    }
    // The check on satellite 5 with innovation v: whether it was dropped.
    bool Check(double v)
    {
        SkfMeas m = Pr();
        kf->m_qa.XeoQaCheck(kf->QaInputs(), v, &m);
        return m.use == 0;
    }
    // Shifts the receiver position north in place by m metres.
    void MoveNorth(double m)
    {
        const f64 ned[3] = {m, 0.0, 0.0};
        OffsetLla(kf->m_stSKF.rt.lla, kf->m_stSKF.rt.lla, ned);
    }

    FakeXeo xeo;
};

TEST_F(KfXeoTest, FifthLargeResidualAlerts)
{
    // Four residuals above 500 m are counted but kept.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(Check(501.0));
    }
    EXPECT_EQ(kf->m_qa.m_stQa.xeoFileId, 77u);
    EXPECT_EQ(kf->m_ulFlags & VnPeKf::kFlagXeoCheckReset, 0u);
    // The sign does not matter: the fifth, at -501 m, drops, alerts and marks satellite 5 bad with
    // file 77.
    EXPECT_TRUE(Check(-501.0));
    EXPECT_EQ(xeo.bad, std::vector<u16>{5});
    EXPECT_TRUE(host.logged("<SKFNAV> XEO QA alert! Bad XEO for prn 5. XEO id=77\n"));
    EXPECT_TRUE(host.logged("<SKFNAV> XEO QA(5) Cnt:5 dz:-501.000000 > 500\n"));

    // 500 m resets the count.
    EXPECT_TRUE(Check(501.0));
    // 500 m is not above the limit, so it resets the count and four more 501 m residuals are kept
    // again.
    EXPECT_FALSE(Check(500.0));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(Check(501.0));
    }
}

TEST_F(KfXeoTest, ANewFileResetsTheCountersBeforeCounting)
{
    for (int i = 0; i < 4; ++i)
    {
        Check(501.0);
    }
    xeo.fileId = 78;
    // A new file id clears the counters before this residual is counted, so it is the first of
    // five.
    EXPECT_FALSE(Check(501.0)); // the first of the new file
    EXPECT_EQ(kf->m_qa.m_stQa.xeoFileId, 78u);
    xeo.hasFile = false; // nothing read: the counters stay
    for (int i = 0; i < 3; ++i)
    {
        // With no file read the id stays 78 and counting continues: 1 + 3 + 1 makes the fifth.
        EXPECT_FALSE(Check(501.0));
    }
    EXPECT_TRUE(Check(501.0));
    EXPECT_EQ(kf->m_qa.m_stQa.xeoFileId, 78u);
    kf->m_ulFlags |= VnPeKf::kFlagXeoCheckReset; // the reset bit does the same
    EXPECT_FALSE(Check(501.0));
}

TEST_F(KfXeoTest, NotCountedCases)
{
    // A variance sum of 901 takes the measurement out of counting, so six residuals of 600 m never
    // alert.
    Variance(901.0);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_FALSE(Check(600.0));
    }
    Variance(300.0);
    // A satellite outside xeoSvs is not counted.
    kf->m_stSKF.xeoSvs.Clear();
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_FALSE(Check(600.0));
    }
    kf->m_stSKF.xeoSvs.Add(5);
    kf->m_stSKF.updateTimeValid = 0;
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_FALSE(Check(600.0));
    }
    EXPECT_TRUE(xeo.bad.empty());
    EXPECT_VN_ASSERT(kf->m_qa.XeoQaCheck(kf->QaInputs(), 0.0, nullptr));
    // Satellite 40 is outside the predicted-orbit range, so no satellite is marked.
    kf->m_qa.XeoQaAlert(40); // SBAS: not a predicted orbit
    EXPECT_TRUE(xeo.bad.empty());
}

TEST_F(KfXeoTest, PositionsInUnitsOfTheBase)
{
    Check(0.0);
    const VnPeKfQa& q = kf->m_qa.m_stQa;
    // The base is the position in degrees times 32768, rounded, so one unit is 1/32768 degree,
    // about 3.39 m of latitude.
    EXPECT_EQ(q.xeoBase[0], std::lround(truth.lla[0] * 32768.0));
    EXPECT_EQ(q.xeoBase[1], std::lround(truth.lla[1] * 32768.0));
    MoveNorth(300.0);
    Check(151.0); // the long count starts: its position is stored
    // Arrays are indexed by satellite id minus one; 300 m north gives about 88 units of latitude
    // and none of longitude.
    EXPECT_NEAR(q.xeoPos[0][4], 300.0 / 3.3928, 1.5);
    EXPECT_EQ(q.xeoPos[1][4], 0);

    // A move beyond the 16-bit range takes a new base, clears the positions and the first
    // counter.
    for (int i = 0; i < 4; ++i)
    {
        Check(501.0);
    }
    // One degree is 32768 units, beyond what a 16-bit offset from the base can hold.
    kf->m_stSKF.rt.lla[0] += 1.0;
    EXPECT_TRUE(Check(501.0)); // the fifth alerts, then the new base clears the count
    EXPECT_EQ(q.xeoBase[0], std::lround(kf->m_stSKF.rt.lla[0] * 32768.0));
    EXPECT_EQ(q.xeoPos[0][4], 0);
    EXPECT_EQ(q.xeoBigCount[4], 0);
}

TEST_F(KfXeoTest, TwentyFiveEpochsWithAMove)
{
    struct Case
    {
        double moveM;
        bool alert;
    };
    // 25 residuals of 151 m in a row with the move spread over 24 steps: moving 500 m alerts,
    // moving 300 m or not at all does not.
    const Case cases[] = {{0.0, false}, {300.0, false}, {500.0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.moveM);
        kf->m_ulFlags |= VnPeKf::kFlagXeoCheckReset;
        std::copy(truth.lla, truth.lla + 3, kf->m_stSKF.rt.lla);
        xeo.bad.clear();
        for (int i = 1; i <= 24; ++i)
        {
            EXPECT_FALSE(Check(151.0)) << i;
            MoveNorth(c.moveM / 24.0);
        }
        EXPECT_EQ(Check(151.0), c.alert);
        EXPECT_EQ(xeo.bad.size(), c.alert ? 1u : 0u);
    }
    // host.logged matches text anywhere in the log, so only the start of the message is given.
    EXPECT_TRUE(host.logged("<SKFNAV> XEO QA(5) 25 consecutive failures, but moved 49"));
    // 150 m is not above the limit, so it clears the long count.
    EXPECT_FALSE(Check(150.0)); // resets the count
    EXPECT_EQ(kf->m_qa.m_stQa.xeoLongCount[4], 0);
}

} // namespace
} // namespace VnPeTest
