// The residual alarm: records of the used pseudoranges, the alarm rules, the covariance it
// raises and the consecutive-alarm count.
#include <cmath>

#include "vnpe_kfprep_fixture.h"

namespace VnPeTest
{
namespace
{

class KfRaimTest : public PrepTest
{
protected:
    void SetUp() override
    {
        PrepTest::SetUp();
        Init(0.0, 0.0);
        // The truth clock bias is set so that, with the filter at the truth, exact pseudoranges
        // give residuals of a few metres at most, which the record test checks against 5 m.
        kf->m_stSKF.biasBase = kTruthBias;
        // A failed update raises the alarm whatever the residuals are, so each test starts from a
        // successful one.
        kf->m_stSKF.updateOk = 1;
        SmallP();
    }

    // A settled filter: 10 m horizontal sigma, every other state small.
    void SmallP()
    {
        VnPeMatrix12x8& P = kf->m_stSKF.P;
        // SetSizeZero clears every entry first, so off-diagonal terms left by an earlier alarm or
        // case cannot carry into the next; AlarmRules calls this for each case.
        P.SetSizeZero(8, 8);
        // P is indexed from 1. Entries 1 and 3 are the horizontal pair that AlarmRules overwrites,
        // and entry 6 is the one the inflation test floors.
        const double diag[8] = {50.0, 1.0, 50.0, 1.0, 100.0, 0.01, 100.0, 1e-8};
        for (u16 i = 1; i <= 8; ++i)
        {
            *P.At(i, i) = diag[i - 1];
        }
    }

    // Ids are given as 1, 2, 3… in the order of the residuals. An empty vector leaves recordCount
    // at 0, which the state and alarm-count tests rely on.
    void Records(std::vector<double> resid)
    {
        VnPeKfQa& q = kf->m_qa.m_stQa;
        q.recordCount = static_cast<i8>(resid.size());
        for (size_t i = 0; i < resid.size(); ++i)
        {
            q.records[i].resid = resid[i];
            q.records[i].svId = static_cast<u8>(i + 1);
        }
    }
    // Takes a zero-based index and reads P's one-based diagonal.
    double Pd(u16 i) const { return kf->m_stSKF.P.Get(i + 1, i + 1); }
};

TEST_F(KfRaimTest, RecordsOfTheUsedPseudorangesStopAtTen)
{
    Epoch(0.0, 7);
    VnSet& used = kf->m_stSKF.usedPr;
    used.Clear();
    for (const ExactSv& sv : svs)
    {
        used.Add(sv.prn);
    }
    // Only the ids the table does not hold are added, so the used set mixes measured satellites
    // with ones that cannot give a residual.
    const u16 absent[] = {1, 2, 3, 4, 5, 6, 9, 10};
    for (u16 id : absent)
    {
        if (!table.PresentSet().IsMember(id))
        {
            used.Add(id);
        }
    }
    // At least 12 ids, so the cap of ten records is actually reached.
    ASSERT_GE(used.Count(), 12u);
    // updateTime is given a known earlier value to show that computing the residuals leaves it
    // alone.
    const u32 savedTime = kf->m_stSKF.updateTime = kLms0 - 5000;
    kf->m_qa.ComputeQaResiduals(kf->m_stSKF.usedPr);
    const VnPeKfQa& q = kf->m_qa.m_stQa;
    ASSERT_EQ(q.recordCount, 10);
    // The satellite set keeps every used id, even though only ten records are written.
    EXPECT_TRUE(q.qaSvs.Equals(used));
    EXPECT_EQ(kf->m_stSKF.updateTime, savedTime);
    u16 previous = 0;
    for (i8 i = 0; i < q.recordCount; ++i)
    {
        const VnPeQaRecord& r = q.records[i];
        SCOPED_TRACE(static_cast<int>(r.svId));
        // Starting from 0, the ids must rise strictly, so the ten records are the lowest ten ids.
        EXPECT_GT(r.svId, previous); // ascending ids
        previous = r.svId;
        if (table.PresentSet().IsMember(r.svId))
        {
            // The filter sits at the truth: exact pseudoranges leave metres at most.
            EXPECT_LT(std::fabs(r.resid), 5.0);
            EXPECT_EQ(r.row[4], 1.0); // the clock-bias column
        }
        else
        {
            EXPECT_EQ(r.resid, kQaNoResid);
        }
    }
}

TEST_F(KfRaimTest, AlarmRules)
{
    struct Case
    {
        const char* name;
        std::vector<double> resid;
        u32 fixCount;
        double horizVar; // P(0,0) = P(2,2)
        u32 state;
    };
    const Case cases[] = {
        {"average 100.0", {100.0, 100.0, 100.0, 100.0, 100.0}, 0, 50.0, 0},
        {"average 100.1", {100.1, 100.1, 100.1, 100.1, 100.1}, 0, 50.0, 1},
        {"maximum 200", {200.0, 0.0, 0.0, 0.0}, 0, 50.0, 0},
        {"maximum 200.5", {200.5, 0.0, 0.0, 0.0}, 0, 50.0, 1},
        {"uncomputable", {kQaNoResid, 1.0, 1.0, 1.0, 1.0}, 0, 50.0, 1},
        {"minimum, settled", {-100.6, 10.0, 10.0, 10.0, 10.0}, 11, 50.0, 1},
        {"minimum -100.4 rounds to -100", {-100.4, 10.0, 10.0, 10.0, 10.0}, 11, 50.0, 0},
        {"minimum, 10 fixes", {-100.6, 10.0, 10.0, 10.0, 10.0}, 10, 50.0, 0},
        {"minimum, sigmaH 30", {-100.6, 10.0, 10.0, 10.0, 10.0}, 11, 450.0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmallP();
        *kf->m_stSKF.P.At(1, 1) = c.horizVar;
        *kf->m_stSKF.P.At(3, 3) = c.horizVar;
        kf->m_stSKF.fixCount = c.fixCount;
        // The state is preset to alarm, so a case expecting 0 proves the call cleared it.
        kf->m_qa.m_stQa.raimState = 1;
        Records(c.resid);
        kf->m_qa.KfRaim(kf->QaInputs(), false, &kf->m_stSKF.P, &kf->m_stSKF.rt);
        EXPECT_EQ(kf->m_qa.m_stQa.raimState, c.state);
        // The record count is reported for every case, including those with an uncomputable
        // residual.
        EXPECT_EQ(kf->m_qa.m_stQa.raimCount, c.resid.size());
    }
}

TEST_F(KfRaimTest, AlarmRaisesTheCovarianceAndLogsTheError)
{
    logger.enableAll();
    struct Case
    {
        size_t records;
        double estErr; // sum / max(n - 4, 1)
    };
    // With every residual 300 m: 5 records give 1500 / max(1, 1) = 1500 m; 10 records give 3000 /
    // 6 = 500 m.
    const Case cases[] = {{5, 1500.0 / 1.0}, {10, 3000.0 / 6.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.records);
        // P is reset each pass, so the covariance checked below holds only the last case's bump.
        SmallP();
        host.clearLog();
        Records(std::vector<double>(c.records, 300.0));
        kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
        ASSERT_EQ(kf->m_qa.m_stQa.raimState, 1u);
        // 80 characters holds the longest formatted line, 1500 m.
        char line[80];
        std::snprintf(line, sizeof(line), "VN009 KF Large residuals, est pos err %.0f m\n",
                      c.estErr);
        EXPECT_TRUE(host.logged(line)) << host.logText();
        EXPECT_TRUE(host.logged("KFRAIM resids. Min 0. |Ave| 3.000000e+02, |Max| 3.000000e+02.\n"));
        EXPECT_TRUE(host.logged("<SKFNAV> KF Distance from initial position  0.0km\n"));
    }
    // The last alarm's bump (the inflation then finds the position sigma large enough).
    const double bump[8] = {1e6, 400.0, 1e6, 400.0, 2.25e10, 900.0, 90000.0, 0.0};
    // These equal SmallP's diagonal, so each entry must grow by exactly its bump.
    const double before[8] = {50.0, 1.0, 50.0, 1.0, 100.0, 0.01, 100.0, 1e-8};
    for (u16 i = 0; i < 8; ++i)
    {
        EXPECT_DOUBLE_EQ(Pd(i), before[i] + bump[i]) << i;
    }
}

TEST_F(KfRaimTest, StatesWithoutRecordsOrUpdateAndTheLastGoodPosition)
{
    VnPeKfQa& q = kf->m_qa.m_stQa;
    // With no records and no alarm beforehand, the state becomes 2. With an alarm beforehand, the
    // same call leaves the state at 1.
    Records({});
    q.raimState = 0;
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimState, 2u);
    q.raimState = 1;
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimState, 1u);

    const double good[3] = {35.0, 139.0, 10.0};
    std::copy(good, good + 3, kf->m_stSKF.lla);
    Records({1.0, 2.0, 3.0, 4.0});
    kf->m_stSKF.updateOk = 0; // a failed update alarms whatever the residuals
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimState, 1u);
    // During an alarm the current position is not taken as the last good one.
    EXPECT_NE(q.lastGoodLla[0], 35.0);
    kf->m_stSKF.updateOk = 1;
    *kf->m_stSKF.P.At(1, 1) = 5000.0;
    *kf->m_stSKF.P.At(3, 3) = 5000.0; // 10000: too loose to be a good position
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimState, 0u);
    EXPECT_NE(q.lastGoodLla[0], 35.0);
    *kf->m_stSKF.P.At(3, 3) = 4999.0;
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.lastGoodLla[0], 35.0);
    EXPECT_EQ(kf->m_stSKF.rt.lastGoodLla[1], 139.0);
}

// The alarm count grows only on alarmed calls passed true that carry records, and a clean epoch
// with records resets it.
TEST_F(KfRaimTest, ConsecutiveAlarms)
{
    VnPeKfQa& q = kf->m_qa.m_stQa;
    q.raimAlarms = 0;
    Records({300.0, 300.0, 300.0, 300.0});
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimAlarms, 2);
    kf->m_qa.KfRaim(kf->QaInputs(), false, &kf->m_stSKF.P, &kf->m_stSKF.rt); // not counted
    EXPECT_EQ(q.raimAlarms, 2);
    Records({});
    kf->m_stSKF.updateOk = 0; // an alarm without records is not counted
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimState, 1u);
    EXPECT_EQ(q.raimAlarms, 2);
    kf->m_stSKF.updateOk = 1;
    // Restores the settled covariance that the alarms above raised.
    SmallP();
    Records({1.0, 1.0, 1.0, 1.0});
    kf->m_qa.KfRaim(kf->QaInputs(), true, &kf->m_stSKF.P, &kf->m_stSKF.rt);
    EXPECT_EQ(q.raimAlarms, 0);
}

TEST_F(KfRaimTest, InflationScalesThePositionStatesAndFloorsTheDrift)
{
    VnPeMatrix12x8& P = kf->m_stSKF.P;
    // Off-diagonal terms of 1 against a diagonal of 25 show whether a cross term was scaled by k,
    // by k² or not at all.
    P.SetSizeZero(8, 8);
    for (u16 i = 1; i <= 8; ++i)
    {
        for (u16 j = 1; j <= 8; ++j)
        {
            *P.At(i, j) = i == j ? 25.0 : 1.0;
        }
    }
    *P.At(6, 6) = 0.01;
    kf->m_qa.m_stQa.raimAve = 100.0; // k = 50 / sqrt(4 x 25) = 5
    kf->m_qa.InflatePosCovariance(&kf->m_stSKF.P);
    EXPECT_DOUBLE_EQ(P.Get(1, 1), 625.0);
    EXPECT_DOUBLE_EQ(P.Get(7, 7), 625.0);
    EXPECT_DOUBLE_EQ(P.Get(1, 3), 25.0); // both position states: k^2
    EXPECT_DOUBLE_EQ(P.Get(3, 1), 25.0);
    EXPECT_DOUBLE_EQ(P.Get(1, 2), 5.0); // one of them: k
    // P(2,5) scaled once shows that state 5 is scaled as well; with 1, 3 and 7, these are the
    // scaled states.
    EXPECT_DOUBLE_EQ(P.Get(2, 5), 5.0);
    EXPECT_DOUBLE_EQ(P.Get(2, 2), 25.0);
    EXPECT_DOUBLE_EQ(P.Get(2, 4), 1.0);
    // 0.01 is raised to a float floor of 0.0225, not scaled.
    EXPECT_DOUBLE_EQ(P.Get(6, 6), static_cast<double>(0.0225f));

    kf->m_qa.m_stQa.raimAve = 20.0; // k = 10 / 50 < 1: nothing scaled
    *P.At(6, 6) = 4.0;
    kf->m_qa.InflatePosCovariance(&kf->m_stSKF.P);
    EXPECT_DOUBLE_EQ(P.Get(1, 1), 625.0);
    // With k below 1, an entry-6 value of 4 also comes back unchanged.
    EXPECT_DOUBLE_EQ(P.Get(6, 6), 4.0);
}

} // namespace
} // namespace VnPeTest
