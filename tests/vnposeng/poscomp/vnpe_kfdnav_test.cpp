// Doppler navigation from the Earth's centre: its rows, its convergence on exact measurements of
// the test data's station, its result, the packing and the position manager's three stages.
#include <cmath>

#include "vnpe_kfprep_fixture.h"
#include "vnposeng/poscomp/vnpe_kflsq.h"

namespace VnPeTest
{
namespace
{

// Fixture for the Doppler navigation tests: it starts from KfTest's exact data and turns on all
// log output so that tests can match the SKFNAV lines.
class KfDnavTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        Init(0.0, 0.0); // the initial drift: the truth's
        logger.enableAll();
    }

    // Full pseudoranges of the first p satellites and range rates of the first r.
    std::vector<SkfMeas> List(size_t p, size_t r)
    {
        // Pseudoranges and range rates come from the same leading satellites. List(5, 3) therefore
        // gives 8 entries in which satellites 0 to 2 carry both kinds, with all pseudoranges first
        // and the range rates after them. The counts passed to DNav depend on that order.
        std::vector<ExactSv> svs = Exact(0.0, 5.0);
        EXPECT_GE(svs.size(), std::max(p, r));
        std::vector<SkfMeas> list;
        for (size_t i = 0; i < p; ++i)
        {
            list.push_back(Pr(svs[i], kLms0, true));
        }
        for (size_t i = 0; i < r; ++i)
        {
            list.push_back(Rr(svs[i], kLms0));
        }
        return list;
    }
    // Counts the rows, numbered from 1, whose entry in the given column is exactly 1.0.
    u16 RowsAt(SkfRows& rows, u16 column) const
    {
        u16 n = 0;
        for (u16 i = 1; i <= rows.Count(); ++i)
        {
            n += rows.H.Get(i, column) == 1.0 ? 1 : 0;
        }
        return n;
    }
    // Only the kind and sigma are set; every other field keeps the value Reset gives it.
    static SkfMeas Alt(double sigma)
    {
        SkfMeas m;
        m.Reset();
        m.kind = SKF_MEAS_ALT;
        m.sigma = sigma;
        return m;
    }
};

TEST_F(KfDnavTest, ConvergesFromTheEarthsCentre)
{
    std::vector<SkfMeas> list = List(5, 3);
    // DNavInit places the start at the Earth's centre: an altitude equal to minus the radius, with
    // an uncertainty of 6000 km.
    kf->m_dnav.DNavInit();
    EXPECT_EQ(kf->m_dnav.m_stDnav.lla[2], -6378037.0);
    EXPECT_EQ(kf->m_dnav.m_stDnav.uncertainty, 6000000u);
    EXPECT_NEAR(kf->m_dnav.m_stDnav.x.v[6], kTruthDrift, 0.3);
    // Eight measurements: 5 pseudoranges followed by 3 range rates. The three calls differ only in
    // their last argument, which shrinks from call to call, and each call must succeed.
    ASSERT_TRUE(kf->m_dnav.DNav(list.data(), 8, 162176492851431.62));
    ASSERT_TRUE(kf->m_dnav.DNav(list.data(), 8, 9e8));
    ASSERT_TRUE(kf->m_dnav.DNav(list.data(), 8, 9e6));
    const VnPeDnav& d = kf->m_dnav.m_stDnav;
    EXPECT_LT(HorizDist(d.lla, truth.lla), 50.0);
    EXPECT_NEAR(d.lla[2], truth.lla[2], 100.0);
    EXPECT_NEAR(d.x.v[3], kTruthBias, 100.0);
    EXPECT_NEAR(d.x.v[4], 0.0, 1.0);
    EXPECT_NEAR(d.x.v[5], 0.0, 1.0);
    EXPECT_NEAR(d.x.v[6], kTruthDrift, 1.0);
    // Five pseudoranges give the same 100 m that the "4 pseudoranges" case of ResultUncertainties
    // gets.
    EXPECT_EQ(d.uncertainty, 100u);
    EXPECT_EQ(d.prUsed, 5);
    EXPECT_EQ(d.rrUsed, 3);
    EXPECT_EQ(d.resultTime, kLms0);
    EXPECT_TRUE(host.logged("<SKFNAV> DN.lla = ["));
}

// Each row with exactly one nonzero entry among the seven state columns is a constraint row. It is
// sorted by its column: 4 for the clock bias, 5 or 6 for static velocity, 7 for drift. Every other
// row comes from a measurement. In the 5 + 2 case, the three constraint rows leave five
// measurement rows out of 8.
TEST_F(KfDnavTest, RowsByMeasurementMix)
{
    struct Case
    {
        const char* name;
        size_t p, r;
        u16 rows;
        u16 bias;  // clock-bias rows (column 4 alone)
        u16 stat;  // static-velocity rows
        u16 drift; // oscillator-drift rows
    };
    const Case cases[] = {
        {"1 pseudorange, 5 range rates: bias held", 1, 5, 6, 1, 0, 0},
        {"5 pseudoranges, 2 range rates: static", 5, 2, 8, 0, 2, 1},
        {"5 pseudoranges, 3 range rates: full", 5, 3, 8, 0, 0, 0},
        {"4 pseudoranges, 3 range rates: drift", 4, 3, 8, 0, 0, 1},
        {"2 pseudoranges, 4 range rates: bias", 2, 4, 7, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // DNavInit runs before each case so that no state carries over from the previous mix.
        kf->m_dnav.DNavInit();
        std::vector<SkfMeas> list = List(c.p, c.r);
        SkfRows rows;
        ASSERT_TRUE(kf->m_dnav.DNavRows(list.data(), static_cast<u32>(list.size()), &rows));
        EXPECT_EQ(rows.Count(), c.rows);
        u16 bias = 0, stat = 0, drift = 0;
        for (u16 i = 1; i <= rows.Count(); ++i)
        {
            u16 ones = 0;
            for (u16 j = 1; j <= 7; ++j)
            {
                ones += rows.H.Get(i, j) != 0.0 ? 1 : 0;
            }
            if (ones != 1)
            {
                continue; // a measurement row
            }
            bias += rows.H.Get(i, 4) == 1.0 ? 1 : 0;
            stat += rows.H.Get(i, 5) == 1.0 || rows.H.Get(i, 6) == 1.0 ? 1 : 0;
            drift += rows.H.Get(i, 7) == 1.0 ? 1 : 0;
        }
        EXPECT_EQ(bias, c.bias);
        EXPECT_EQ(stat, c.stat);
        EXPECT_EQ(drift, c.drift);
    }
}

// List(4, 1) yields 5 measurements, one short of what DNav accepts. A count of 9, more than the
// list holds, must trip the engine's assertion rather than be read.
TEST_F(KfDnavTest, RefusesTooFewAndDivergence)
{
    std::vector<SkfMeas> list = List(4, 1);
    kf->m_dnav.DNavInit();
    EXPECT_FALSE(kf->m_dnav.DNav(list.data(), 5, 9e6));
    EXPECT_TRUE(LastLogIs("<SKFNAV>WARNING! too few measurements!\n"));
    EXPECT_VN_ASSERT(kf->m_dnav.DNav(list.data(), 9, 9e6));

    // Ranges ten times too long put the receiver far out in space.
    list = List(5, 3);
    for (size_t i = 0; i < 5; ++i)
    {
        list[i].value *= 10.0;
    }
    kf->m_dnav.DNavInit();
    EXPECT_FALSE(kf->m_dnav.DNav(list.data(), 8, 9e6));
    // Either failure message is accepted, because the iteration may end by diverging or by running
    // out of steps.
    EXPECT_TRUE(host.logged("<SKFNAV> Doppler nav failed, solution diverged\n") ||
                host.logged("<SKFNAV> D-nav did not converge."))
        << host.logText();
}

// DNavSetResult maps the measurement mix to an uncertainty. Three pseudoranges take the altitude
// sigma (1500) or 3000 m without one. Two pseudoranges give 10000 m with 8 measurements (2 + 5 +
// altitude) and 100000 m with 7. A last squared step of 250000 squared overrides the mix and
// yields 250000.
TEST_F(KfDnavTest, ResultUncertainties)
{
    struct Case
    {
        const char* name;
        size_t p, r;
        double altSigma; // 0: none
        double lastStep2;
        u32 unc;
    };
    const Case cases[] = {
        {"4 pseudoranges", 4, 3, 0.0, 0.0, 100},
        {"3 pseudoranges, altitude", 3, 4, 1500.0, 0.0, 1500},
        {"3 pseudoranges, no altitude", 3, 4, 0.0, 0.0, 3000},
        {"2 pseudoranges, 8 measurements", 2, 5, 2000.0, 0.0, 10000},
        {"2 pseudoranges, 7 measurements", 2, 4, 2000.0, 0.0, 100000},
        {"4 pseudoranges, a long last step", 4, 3, 0.0, 250000.0 * 250000.0, 250000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<SkfMeas> list = List(c.p, c.r);
        if (c.altSigma > 0.0)
        {
            list.push_back(Alt(c.altSigma));
        }
        kf->m_dnav.DNavSetResult(list.data(), static_cast<u32>(list.size()), c.lastStep2);
        EXPECT_EQ(kf->m_dnav.m_stDnav.uncertainty, c.unc);
    }
}

TEST_F(KfDnavTest, AltitudeMeasurementAddedOnceAndRefreshed)
{
    std::vector<SkfMeas> list = List(3, 4);
    // The list grows to 8 so that slot 7 exists for the added altitude entry, while n still says 7
    // are used.
    list.resize(8);
    u32 n = 7;
    kf->m_dnav.DNavInit();
    kf->m_dnav.DNavAddAltMeas(list.data(), &n, false);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(list[7].kind, static_cast<u32>(SKF_MEAS_ALT));
    EXPECT_EQ(list[7].value, 0.0);
    EXPECT_EQ(list[7].sigma, 2000.0);
    EXPECT_EQ(list[7].use, 1);
    list[7].value = 55.0;
    // With true the existing altitude slot is refreshed in place: n stays at 8 and the value set
    // to 55 goes back to 0.
    kf->m_dnav.DNavAddAltMeas(list.data(), &n, true); // no city within reach: the ellipsoid again
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(list[7].value, 0.0);
}

// Fixture for the packing and for posManagerDN. A known time and a bit-sync restriction are both
// needed, as RefusalsAndRestartRules shows when either is cleared.
class KfDnavStagesTest : public PrepTest
{
protected:
    void SetUp() override
    {
        PrepTest::SetUp();
        Init(0.0, 0.0);
        kf->m_stSKF.timeKnown = 1;
        kf->m_pack.m_stPrep.in.bitSyncRestriction = 1;
        logger.enableAll();
    }
    // An epoch whose first `frameLocked` satellites are frame locked (full pseudoranges).
    void FrameLocked(size_t frameLocked, double dtS = 0.0, size_t count = 7)
    {
        // k counts the satellites in the order the epoch visits them, so only the first
        // frameLocked entries get frame-lock flags. The rest keep the builder's default flags.
        size_t k = 0;
        Epoch(dtS, count,
              [&k, frameLocked, dtS](const ExactSv& sv, Entry& e)
              {
                  if (k++ < frameLocked)
                  {
                      // Frame lock: the received time is the whole time of week.
                      e.RxTime(kSow0 + dtS - sv.pseudorange / 299792458.0)
                          .Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_BL | VN_MEAS_FL);
                  }
              });
        // The filter's epoch is moved to the same offset so that the measurements and the epoch
        // time agree.
        kf->SetEpoch(Lms(dtS), 0);
    }
};

TEST_F(KfDnavStagesTest, PackCountsByPseudoranges)
{
    struct Case
    {
        size_t frameLocked;
        u32 pr, rr;
    };
    // With 7 frame-locked satellites only 5 pseudoranges fit and no range rates. With one, 1
    // pseudorange and 6 range rates fill the 8 slots. With none, nothing is packed.
    const Case cases[] = {{7, 5, 0}, {4, 4, 4}, {3, 3, 4}, {2, 2, 4}, {1, 1, 6}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frameLocked);
        FrameLocked(c.frameLocked);
        SkfMeas list[8];
        // p and r start at 9 to show that DNavPack overwrites both.
        u32 p = 9, r = 9;
        EXPECT_EQ(kf->m_dnav.DNavPack(list, 8, &p, &r), c.pr + c.rr);
        EXPECT_EQ(p, c.pr);
        EXPECT_EQ(r, c.rr);
    }
}

TEST_F(KfDnavStagesTest, ThreeStagesHandOverAPosition)
{
    struct Case
    {
        size_t frameLocked;
        float unc;
    };
    const Case cases[] = {{7, 100.0f}, {3, 2000.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frameLocked);
        // Both times are cleared and initSource is set to 1, so each case solves afresh and the
        // change to 4 is visible.
        kf->m_dnav.m_stDnav.startTime = 0;
        kf->m_dnav.m_stDnav.resultTime = 0;
        kf->m_stSKF.initSource = 1;
        // Three frame-locked satellites are given 100 s, and their handover carries 2000 m instead
        // of 100 m.
        FrameLocked(c.frameLocked, c.frameLocked == 7 ? 0.0 : 100.0);
        host.clearLog();
        ASSERT_TRUE(kf->posManagerDN()) << host.logText();
        const VnPeSkf& s = kf->m_stSKF;
        EXPECT_EQ(s.initSource, 4u);
        EXPECT_EQ(s.initHorizUnc, c.unc);
        EXPECT_LT(HorizDist(s.initLla, truth.lla), 300.0);
        EXPECT_EQ(s.initPosTime, kf->m_ulEpochTime);
        EXPECT_EQ(s.firstUpdate, 1);
        EXPECT_EQ(s.align20, 1);
        EXPECT_EQ(s.vertSlope, 0.067);
        EXPECT_TRUE(host.logged("<SKFNAV> Calling DNav with "));
    }
}

TEST_F(KfDnavStagesTest, RefusalsAndRestartRules)
{
    // Two satellites give only 2 pseudoranges and 2 range rates, and posManagerDN refuses them.
    FrameLocked(7, 0.0, 2); // 2 pseudoranges and 2 range rates
    EXPECT_FALSE(kf->posManagerDN());
    FrameLocked(7);
    kf->m_stSKF.timeKnown = 0;
    EXPECT_FALSE(kf->posManagerDN());
    EXPECT_TRUE(LastLogIs("<SKFNAV>WARNING! time not valid in posManagerDN!\n"));
    kf->m_stSKF.timeKnown = 1;
    kf->m_pack.m_stPrep.in.bitSyncRestriction = 0; // no bit-sync counts: too few good bits
    kf->m_dnav.m_stDnav.startTime = 0;
    EXPECT_FALSE(kf->posManagerDN());
    EXPECT_TRUE(host.logged("<SKFNAV>WARNING! posManagerDN numFpr=7 numGoodBits=0\n"));
    EXPECT_EQ(kf->m_dnav.m_stDnav.uncertainty, 6000000u); // reset after the failure

    kf->m_pack.m_stPrep.in.bitSyncRestriction = 1;
    // This solution starts at 3 s. The later epochs are timed against it: at 4 s and 60 s the same
    // counts keep the result, and at 64.1 s, 61.1 s later, a new solve runs.
    FrameLocked(7, 3.0);
    ASSERT_TRUE(kf->posManagerDN());
    host.clearLog();
    FrameLocked(7, 4.0); // started 1 s ago: the result stands
    EXPECT_TRUE(kf->posManagerDN());
    EXPECT_FALSE(host.logged("Calling DNav"));
    FrameLocked(7, 60.0); // same counts within a minute
    EXPECT_TRUE(kf->posManagerDN());
    EXPECT_FALSE(host.logged("Calling DNav"));
    FrameLocked(7, 64.1); // a minute old: a new solution
    EXPECT_TRUE(kf->posManagerDN());
    EXPECT_TRUE(host.logged("<SKFNAV> Calling DNav with 5 Fpr and 0 RR\n"));
    host.clearLog();
    // The counts change to 4 and 4 only 2.1 s after the 64.1 s start, and that alone forces a new
    // solve, which stamps its result with this epoch.
    FrameLocked(4, 66.2, 4); // other counts, 2.1 s after the start
    EXPECT_TRUE(kf->posManagerDN());
    EXPECT_TRUE(host.logged("<SKFNAV> Calling DNav with 4 Fpr and 4 RR\n"));
    EXPECT_EQ(kf->m_dnav.m_stDnav.resultTime, Lms(66.2));
}

} // namespace
} // namespace VnPeTest
