// The integrity QA: what passes a solution, what a failure throws back, when Doppler
// navigation is asked for, and the error estimates of a solution.
#include <cmath>

#include "vnpe_kfprep_fixture.h"
#include "vnposeng/poscomp/vnpe_kfconsist.h"

namespace VnPeTest
{
namespace
{

// Short alias for the table entry's type.
typedef VnPeMsmtEntry E;

class KfQaTest : public PrepTest
{
protected:
    void SetUp() override
    {
        PrepTest::SetUp();
        Init(0.0, 0.0);
        // The filter starts from the true clock bias, converged and with 20-ms alignment, so the
        // analysis passes unless a row undoes one of these.
        kf->m_stSKF.biasBase = kTruthBias;
        kf->m_stSKF.updateOk = 1;
        kf->m_stSKF.align20 = 1;
        *kf->m_stSKF.P.At(7, 7) = 15.0 * 15.0; // a solved height's down variance
        // Every log line is recorded so the failure messages can be matched.
        logger.enableAll();
    }

    // A fresh filter and logger state, for table rows that need one.
    void Restart()
    {
        // Tearing down and setting up again gives a new filter, table state and log for the next
        // row.
        TearDown();
        SetUp();
    }

    // Records of the first n table satellites, residuals of a metre.
    void Records(size_t n)
    {
        VnPeKfQa& q = kf->m_qa.m_stQa;
        q.recordCount = 0;
        // Takes present satellites in set order until n records are filled; the count is an i8.
        for (VnSetIter it(table.PresentSet()); !it.AtEnd() && q.recordCount < (i8)n; it.Next())
        {
            q.records[q.recordCount].svId = static_cast<u8>(it.Index());
            q.records[q.recordCount].resid = 1.0;
            ++q.recordCount;
        }
        // Fails the test if the table held fewer than n satellites.
        ASSERT_EQ(q.recordCount, static_cast<i8>(n));
        // Residuals of 1 m and a largest residual of 1 m keep the residual check passing, against
        // the 500 m row that fails it.
        q.raimMax = 1.0;
    }

    // The filter's position that far north of the initial position.
    void AwayKm(double km)
    {
        const f64 ned[3] = {km * 1000.0, 0.0, 0.0};
        // The filter's position is placed km kilometres north of its initial position.
        OffsetLla(kf->m_stSKF.lla, kf->m_stSKF.initLla, ned);
    }

    // The range rate of one satellite off by mps.
    void EpochWithDopplerOff(int prn, double mps)
    {
        Epoch(0.0, 7,
              [prn, mps](const ExactSv& sv, Entry& e)
              {
                  if (sv.prn == prn)
                  {
                      // Sets the Doppler as minus range rate over c, so this satellite's range
                      // rate reads mps off the truth.
                      e.Doppler(-(sv.rangeRate + mps) / 299792458.0);
                  }
              });
    }
};

TEST_F(KfQaTest, DistanceFromTheInitialPositionAndTheTimeOffset)
{
    struct Case
    {
        double km;
        u8 prPacked;
        i32 dtsMs;
        u8 bypass;
        bool ok;
    };
    // The distance limit is 50 km with 3 packed pseudoranges and 100 km with 4. The time offset
    // may reach ±60000 ms, and the bypass flag lets 60001 pass.
    const Case cases[] = {
        {49.0, 3, 0, 0, true},      {51.0, 3, 0, 0, false},   {99.0, 4, 0, 0, true},
        {101.0, 4, 0, 0, false},    {1.0, 4, 60000, 0, true}, {1.0, 4, 60001, 0, false},
        {1.0, 4, -60001, 0, false}, {1.0, 4, 60001, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.km << " km, " << c.dtsMs << " ms");
        AwayKm(c.km);
        kf->m_ucPrPacked = c.prPacked;
        kf->m_stSKF.dtsBaseMs = c.dtsMs;
        kf->m_stSKF.dtsCheckBypass = c.bypass;
        EXPECT_EQ(kf->m_qa.CheckDistFromInit(kf->QaInputs()), c.ok);
    }
    AwayKm(51.0);
    kf->m_ucPrPacked = 0;
    kf->m_stSKF.dtsBaseMs = 1500;
    host.clearLog();
    EXPECT_FALSE(kf->m_qa.CheckDistFromInit(kf->QaInputs()));
    // The distance is logged in metres and the offset in seconds before the failure line.
    EXPECT_TRUE(host.logged("<SKFNAV> Int QA Distance from init pos=51000m. dts=1.500s\n"));
    EXPECT_TRUE(LastLogIs("<SKFNAV> Int QA failed (pos> 50km from init val)\n"));
    AwayKm(1.0);
    kf->m_stSKF.dtsBaseMs = -60001;
    kf->m_stSKF.dtsCheckBypass = 0;
    EXPECT_FALSE(kf->m_qa.CheckDistFromInit(kf->QaInputs()));
    EXPECT_TRUE(LastLogIs("<SKFNAV> Int QA failed (|dts|>60s)\n"));
}

TEST_F(KfQaTest, DopplerSingleDifferencesWithinTwentyMetresPerSecond)
{
    const int prn = svs[2].prn;
    struct Case
    {
        double off;
        bool ok;
    };
    // ±19 m/s pass and ±21 m/s fail, so the limit lies between.
    const Case cases[] = {{0.0, true}, {19.0, true}, {-19.0, true}, {21.0, false}, {-21.0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.off);
        EpochWithDopplerOff(prn, c.off);
        host.clearLog();
        EXPECT_EQ(kf->m_qa.DopResidChk(), c.ok) << host.logText();
        EXPECT_TRUE(host.logged("<SKFNAV> intQA sd dop resid "));
        EXPECT_EQ(host.logged("<SKFNAV> intQA failed DopResidChk.\n"), !c.ok);
    }
    // A single satellite gives one range rate, too few for single differences.
    Epoch(0.0, 1); // one range rate
    EXPECT_FALSE(kf->m_qa.DopResidChk());
    EXPECT_TRUE(LastLogIs("<SKFNAV> Int QA failed (not enough dop meas in DopResidChk).\n"));
}

TEST_F(KfQaTest, AnalysisFailures)
{
    Epoch(0.0, 7);
    struct Case
    {
        const char* name;
        std::function<void(VnPeKf&)> set;
        const char* log;
    };
    // Rows break one thing each after a passing setup. The 20-ms alignment row checks no log of
    // its own.
    const Case cases[] = {
        {"not converged", [](VnPeKf& k) { k.m_stSKF.updateOk = 0; },
         "<SKFNAV> Int QA failed (KF not converge)!\n"},
        {"residual 500 m", [](VnPeKf& k) { k.m_qa.m_stQa.raimMax = 500.0; },
         "<SKFNAV> Int QA failed (|resid| = 5.000000e-01km).\n"},
        {"altitude 18288 m", [](VnPeKf& k) { k.m_stSKF.lla[2] = 18288.0; },
         "(-1km,18.3km), KF lla=["},
        {"altitude -1000 m", [](VnPeKf& k) { k.m_stSKF.lla[2] = -1000.0; }, "alt out of rng"},
        {"height open (satellites all low)",
         [](VnPeKf& k) { *k.m_stSKF.P.At(7, 7) = 980.0 * 980.0; },
         "<SKFNAV> Int QA failed (height open: down sigma 980m).\n"},
        {"doppler-nav start without 20 ms alignment",
         [](VnPeKf& k)
         {
             k.m_stSKF.initSource = 4;
             k.m_stSKF.align20 = 0;
         },
         nullptr},
        {"recent start 60 km away",
         [this](VnPeKf& k)
         {
             k.m_stSKF.initSource = 1;
             // A start with initSource 1 and a filter 60 km from it fails the distance check.
             AwayKm(60.0);
         },
         "<SKFNAV> Int QA failed (pos> 50km from init val)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Order matters: restart, a seven-satellite epoch and four records, then the row's change,
        // so it is not undone.
        Restart();
        Epoch(0.0, 7);
        Records(4);
        c.set(*kf);
        host.clearLog();
        // A return of 0 means failure; the list of PRNs is logged first in every row.
        EXPECT_EQ(kf->m_qa.intQAAnalysis(kf->QaInputs()), 0u);
        EXPECT_TRUE(host.logged("<SKFNAV> Int QA w/ prns: "));
        if (c.log)
        {
            EXPECT_TRUE(host.logged(c.log)) << host.logText();
        }
    }
}

TEST_F(KfQaTest, AnalysisPassesAndTheDopplerCheck)
{
    const int prn = svs[1].prn;
    struct Case
    {
        const char* name;
        u32 source;
        size_t records;
        double dopplerOff;
        u32 result;
    };
    // A Doppler 30 m/s off fails the check only when it runs. It runs for initSource 3 and for 5
    // records, not for initSource 1 or 6 records. Every source but 1 arms the check.
    const Case cases[] = {
        {"recent start, 4 records, near", 1, 4, 0.0, 1},
        {"recent start: no Doppler check", 1, 4, 30.0, 1},
        {"stored start arms the Doppler check", 3, 4, 30.0, 0},
        {"stored start, good Dopplers", 3, 4, 0.0, 1},
        {"5 records: Doppler check", 0, 5, 30.0, 0},
        {"5 records, good Dopplers", 0, 5, 0.0, 1},
        {"6 records: no Doppler check", 0, 6, 30.0, 1},
        {"doppler-nav start with alignment", 4, 4, 0.0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        EpochWithDopplerOff(prn, c.dopplerOff);
        Records(c.records);
        kf->m_stSKF.initSource = c.source;
        // Cleared beforehand so the arming seen afterwards comes from this analysis.
        kf->m_qa.m_stQa.dopCheckArmed = 0;
        host.clearLog();
        EXPECT_EQ(kf->m_qa.intQAAnalysis(kf->QaInputs()), c.result) << host.logText();
        EXPECT_EQ(kf->m_qa.m_stQa.dopCheckArmed, c.source != 1 ? 1 : 0);
        // Residuals are logged only with five or more records.
        EXPECT_EQ(host.logged("<SKFNAV> Int QA w/ resid, "), c.records >= 5);
    }
}

// A first fix stands on pseudoranges that agree; four too few to test stand all the same (a sky
// of four or five satellites fixes), three with the altitude do not.
TEST_F(KfQaTest, FirstFixByTheConsistencyOfItsRanges)
{
    struct Case
    {
        const char* name;
        u32 outcome;
        size_t records;
        u32 result;
    };
    // Only a consistent set passes, or an untestable one with four records. Three untestable
    // records fail, as does a set that needed a satellite left out or had no consistent set.
    const Case cases[] = {
        {"consistent", VNPE_CONSIST_OK, 6, 1},
        {"four, untestable", VNPE_CONSIST_UNTESTABLE, 4, 1},
        {"three, untestable", VNPE_CONSIST_UNTESTABLE, 3, 0},
        {"a satellite left out", VNPE_CONSIST_REPAIRED, 6, 0},
        {"no consistent set", VNPE_CONSIST_NONE, 6, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        Epoch(0.0, 7);
        Records(c.records);
        kf->m_stSKF.initSource = 1;
        // The consistency outcome is set directly rather than computed.
        kf->m_qa.m_stQa.consistOutcome = c.outcome;
        host.clearLog();
        EXPECT_EQ(kf->m_qa.intQAAnalysis(kf->QaInputs()), c.result) << host.logText();
        EXPECT_EQ(host.logged("<SKFNAV> Int QA failed (no consistent set of pseudoranges).\n"),
                  c.result == 0);
    }
}

TEST_F(KfQaTest, SatelliteBelowTheHorizonOrMissingFailsTheAnalysis)
{
    Epoch(0.0, 7);
    Records(4);
    kf->m_stSKF.initSource = 3;
    const u16 low = kf->m_qa.m_stQa.records[2].svId;
    // A record satellite below the horizon fails the analysis.
    table.GetEntry(low).elevation = -1;
    EXPECT_EQ(kf->m_qa.intQAAnalysis(kf->QaInputs()), 0u);
    EXPECT_TRUE(host.logged("<SKFNAV> Int QA failed (sat elevation < 0.)\n"));

    table.GetEntry(low).elevation = 0; // at the horizon is fine
    host.clearLog();
    EXPECT_EQ(kf->m_qa.intQAAnalysis(kf->QaInputs()), 1u);
    // A record whose satellite is not in the table logs an error, yet the analysis still passes.
    kf->m_qa.m_stQa.records[3].svId = 30; // not in the set
    host.clearLog();
    EXPECT_EQ(kf->m_qa.intQAAnalysis(kf->QaInputs()), 1u);
    EXPECT_TRUE(host.logged("<SKFNAV> Err: pr not found in meas @intQAAnalysis:\n"));
}

TEST_F(KfQaTest, PassAndFailOutcomes)
{
    Epoch(0.0, 7);
    Records(5);
    VnPeSkf& s = kf->m_stSKF;
    VnPeKfQa& q = kf->m_qa.m_stQa;
    s.initSource = 0;
    s.firstUpdate = 1;
    s.largeResid.Add(7);
    q.qaFailures = 3;
    q.raimAlarms = 12;
    // A pass clears the first-update flag and the large-residual list and validates the update
    // time. It resets the QA failure count to 0 and the RAIM alarms from 12 to 1, turns
    // strong-Dopplers-only on and logs the change.
    kf->m_qa.intQA(kf->QaInputs(), 1, &kf->m_stSKF.P);
    EXPECT_EQ(s.firstUpdate, 0);
    EXPECT_EQ(s.updateTimeValid, 1);
    EXPECT_TRUE(s.largeResid.IsEmpty());
    EXPECT_EQ(q.qaFailures, 0);
    EXPECT_EQ(q.raimAlarms, 1);
    EXPECT_EQ(q.strongDopplersOnly, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> bStrongDopplersOnly chged to true!\n"));
    EXPECT_TRUE(host.logged("<SKFNAV> Int QA passed, prns: "));
    EXPECT_TRUE(host.logged("lla: ["));

    host.clearLog();
    kf->m_qa.intQA(kf->QaInputs(), 1, &kf->m_stSKF.P); // already true: no toggle
    EXPECT_FALSE(host.logged("bStrongDopplersOnly"));

    // Seeds a whole-ms count on every id so the failure can be seen to clear the table's counts.
    for (u16 id = 1; id <= 51; ++id)
    {
        table.GetEntry(id).wholeMs = 70;
    }
    const double p00 = s.P.Get(1, 1);
    const double p22 = s.P.Get(3, 3);
    s.updateOk = 1;
    host.clearLog();
    // A failure restarts the first update and drops convergence and the update time. It adds
    // 500000 to the variances at (1,1) and (3,3), clears the whole ms and turns
    // strong-Dopplers-only off.
    kf->m_qa.intQA(kf->QaInputs(), 0, &kf->m_stSKF.P);
    EXPECT_EQ(s.firstUpdate, 1);
    EXPECT_EQ(kf->m_pack.m_stPrep.in.firstUpdatePending, 1);
    EXPECT_EQ(s.updateOk, 0);
    EXPECT_EQ(s.updateTimeValid, 0);
    EXPECT_EQ(q.qaFailures, 1);
    EXPECT_EQ(q.raimState, 1u);
    EXPECT_DOUBLE_EQ(s.P.Get(1, 1), p00 + 500000.0);
    EXPECT_DOUBLE_EQ(s.P.Get(3, 3), p22 + 500000.0);
    EXPECT_EQ(table.GetEntry(svs[0].prn).wholeMs, -1); // the table's whole ms are gone
    EXPECT_EQ(q.strongDopplersOnly, 0);
    EXPECT_TRUE(host.logged("<SKFNAV> Int QA failed!\n"));
    EXPECT_TRUE(host.logged("<SKFNAV> bStrongDopplersOnly chged to false!\n"));
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 0); // no start that Doppler navigation replaces
}

TEST_F(KfQaTest, DopplerNavigationAfterRepeatedFailures)
{
    VnPeSkf& s = kf->m_stSKF;
    VnPeKfQa& q = kf->m_qa.m_stQa;
    s.initSource = 1;
    q.raimAlarms = 0;
    // Four failures in a row keep the start; the fifth, with few RAIM alarms, rejects it and arms
    // the Doppler check.
    for (int i = 1; i <= 4; ++i)
    {
        kf->m_qa.intQA(kf->QaInputs(), 0, &kf->m_stSKF.P);
    }
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 0);
    kf->m_qa.intQA(kf->QaInputs(), 0, &kf->m_stSKF.P); // the fifth, with the RAIM counter low
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 1);
    EXPECT_EQ(q.dopCheckArmed, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> 5 consecutive intQA fail, rmv init pos\n"));
    EXPECT_TRUE(LastLogIs("<SKFNAV> will try doppler nav.\n"));

    // Ten RAIM alarms and a failure.
    Restart();
    kf->m_stSKF.initSource = 1;
    kf->m_qa.m_stQa.raimAlarms = 10;
    kf->m_qa.intQA(kf->QaInputs(), 1, &kf->m_stSKF.P); // a pass resets the alarms
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 0);
    kf->m_qa.m_stQa.raimAlarms = 10;
    // Ten RAIM alarms with a failure reject the start at once.
    kf->m_qa.intQA(kf->QaInputs(), 0, &kf->m_stSKF.P);
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> 10 consecutive RAIM alarms + int QA fail, rmv init pos\n"));

    // Without the orbit-check setting the recent start is kept.
    Restart();
    // With this setting cleared, six failures still keep the recent start.
    settings.m_flagA = 0;
    kf->m_stSKF.initSource = 1;
    for (int i = 1; i <= 6; ++i)
    {
        kf->m_qa.intQA(kf->QaInputs(), 0, &kf->m_stSKF.P);
    }
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 0);

    // A stored start is dropped at the first failure.
    Restart();
    // A start with initSource 3 is rejected on its first failure.
    kf->m_stSKF.initSource = 3;
    kf->m_qa.intQA(kf->QaInputs(), 0, &kf->m_stSKF.P);
    EXPECT_EQ(kf->m_pack.m_stPrep.in.initRejected, 1);
    EXPECT_TRUE(host.logged("<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav.\n"));
}

TEST_F(KfQaTest, SolutionSigmas)
{
    struct Case
    {
        const char* name;
        double ave;
        double sigmaH;
        bool timeUnc;
        int strong; // of 8 used, the rest at -143 dBm
        double estErr;
        double hold;
    };
    // The error is 1.5 x the larger of sigmaH and the RAIM average, raised in the uncertain-time
    // rows. The hold is 4 x the error rounded up to 50, 150 or 400, or 10000 above 400. For
    // example, 1.5 x 20 = 30, and 4 x 30 = 120 rounds up to 150. Redundancy needs 6 of the 8 at
    // -142 dBm; a time variance of 1.1e-6 counts as uncertain.
    const Case cases[] = {
        {"redundant, certain: floor 50", 0.0, 5.0, false, 6, 7.5, 50.0},
        {"redundant, certain: 60 to 150", 0.0, 10.0, false, 6, 15.0, 150.0},
        {"redundant, certain: 120 to 150", 20.0, 5.0, false, 6, 30.0, 150.0},
        {"one short of redundant: floor 150", 10.0, 5.0, false, 5, 15.0, 150.0},
        {"redundant, uncertain: floor 150", 0.0, 5.0, true, 7, 17.5, 150.0},
        {"uncertain, not redundant: small error raised, floor 400", 0.0, 5.0, true, 6, 31.75,
         400.0},
        {"uncertain, not redundant: 30 m stays", 0.0, 13.4, true, 6, 30.1, 400.0},
        {"just within 400", 66.6, 5.0, false, 6, 99.9, 400.0},
        {"above 400: no hold", 70.0, 5.0, false, 6, 105.0, 10000.0},
        {"sigma decides", 10.0, 20.0, false, 6, 30.0, 150.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeSkf& s = kf->m_stSKF;
        // Half of sigmaH squared goes in each horizontal variance, so the two sum to sigmaH
        // squared.
        s.P.SetSizeZero(8, 8);
        *s.P.At(1, 1) = c.sigmaH * c.sigmaH / 2.0;
        *s.P.At(3, 3) = c.sigmaH * c.sigmaH / 2.0;
        *s.P.At(8, 8) = c.timeUnc ? 1.1e-6 : 1e-6;
        s.usedPr.Clear();
        for (int id = 1; id <= 8; ++id)
        {
            s.usedPr.Add(id);
            s.signal[id] = id <= c.strong ? -142 : -143;
        }
        kf->m_qa.m_stQa.raimAve = c.ave;
        kf->m_qa.SetSolutionSigmas(kf->QaInputs(), &kf->m_stSKF.rt);
        EXPECT_NEAR(s.rt.estPosErr, c.estErr, 1e-9);
        EXPECT_EQ(s.rt.holdTerm, c.hold);
    }
}

// The reported position is the track solution blended with the filter's: its estimate is the
// filter's plus how far the blend holds it off the filter's position, and a good position only
// while that sum stays below 1000 m.
TEST_F(KfQaTest, TrackSolutionErrorCoversItsOffsetFromTheFilter)
{
    struct Case
    {
        const char* name;
        double northM, eastM; // the track solution off the filter's position
        double estErr;
        bool good;
    };
    // The error is the filter's 15 m plus the offset's distance: 40 m gives 55, and (30, -40)
    // gives 50 m, so 65. At 990 m the sum of 1005 m is not a good position.
    const Case cases[] = {
        {"on the filter's position", 0.0, 0.0, 15.0, true},
        {"held 40 m behind", -40.0, 0.0, 55.0, true},
        {"off in both axes", 30.0, -40.0, 65.0, true},
        {"held beyond a good position", 990.0, 0.0, 1005.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeSkf& s = kf->m_stSKF;
        s.P.SetSizeZero(8, 8);
        *s.P.At(1, 1) = 50.0; // sigmaH 10 m: the filter's own estimate 15 m
        *s.P.At(3, 3) = 50.0;
        kf->m_qa.m_stQa.raimAve = 0.0;
        // The last good error is cleared so each row starts without an earlier good position.
        kf->m_stPm.lastGoodErr = 0.0;
        kf->m_stPm.lastGoodValid = 0;
        const f64 ned[3] = {c.northM, c.eastM, 0.0};
        // The reported position is placed the row's offset away from the filter's own.
        OffsetLla(s.rt.lla, s.lla, ned);
        s.rt.goodPos = 0;
        kf->UpdateNavOutput();
        EXPECT_NEAR(s.rt.estPosErr, c.estErr, 0.01);
        EXPECT_EQ(s.rt.goodPos, c.good ? 1 : 0);
        EXPECT_EQ(kf->m_stPm.lastGoodValid, c.good ? 1 : 0);
    }
}

} // namespace
} // namespace VnPeTest
