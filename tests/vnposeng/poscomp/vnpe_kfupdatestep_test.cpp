// The measurement update's arithmetic steps, each a function of its inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vnposeng/poscomp/vnpe_kfupdatestep.h"

namespace
{

using namespace VnPeSeqStep;

// Builds a kStates-square covariance that is zero except for the given diagonal; At is 1-based, so
// d[0] lands at (1, 1).
VnPeMatrix12x8 Diagonal(const f64 (&d)[kStates])
{
    VnPeMatrix12x8 P;
    P.SetSizeZero(kStates, kStates);
    for (u16 i = 0; i < kStates; ++i)
    {
        *P.At(i + 1, i + 1) = d[i];
    }
    return P;
}

// A measurement list of the given kinds, each entry reset; set sets what a test varies.
template <typename Item, std::size_t N, typename Set>
std::vector<SkfMeas> ListOf(const Item (&items)[N], Set set)
{
    // Each entry is Reset before its kind and the callback's field are set, so every field a test
    // does not set keeps its reset value; items keep their order.
    std::vector<SkfMeas> list;
    for (const Item& it : items)
    {
        SkfMeas m;
        m.Reset();
        m.kind = it.kind;
        set(it, &m);
        list.push_back(m);
    }
    return list;
}

VnPeVec8 Zeros()
{
    VnPeVec8 x;
    x.Zero(kStates);
    return x;
}

// One scalar update: the prior diagonal plus an optional symmetric state 0/1 covariance, the
// measurement row h, its noise r, the innovation v, the expected innovation variance S and the
// expected state after updating from all zeros.
struct UpdateCase
{
    const char* what;
    f64 diag[kStates];
    f64 p01; // correlation of states 0 and 1
    f64 h[kStates];
    f64 r;
    f64 v;
    f64 S;
    f64 x[kStates];
    // Expected covariance entries (i, j, value); every other entry off the diagonal and outside
    // the rows touched stays as it was.
    struct Entry
    {
        u16 i, j;
        f64 value;
    } entries[3];
};

TEST(KfSeqStep, ScalarUpdateMovesTheStateByTheGainAndShrinksTheCovariance)
{
    // Range-rate row h = (0, 0.6, 0, 0.8, 0, 1, 0, 0) against variances 4, 4 and 1: S = 0.36*4 +
    // 0.64*4 + 1 + 0.01 = 5.01, so the gains are 2.4/S, 3.2/S and 1/S.
    const f64 rr = 1.0 / 5.01; // the range-rate row's 1 / S
    const UpdateCase cases[] = {
        {"a position row weighs the prior against the noise",
         {100, 4, 100, 4, 25, 1, 100, 1e-6},
         0.0,
         {1, 0, 0, 0, 0, 0, 0, 0},
         25.0,
         10.0,
         125.0,
         {8, 0, 0, 0, 0, 0, 0, 0},
         {{0, 0, 20.0}, {1, 1, 4.0}, {2, 2, 100.0}}},
        {"an exact position teaches the correlated velocity",
         {100, 4, 100, 4, 25, 1, 100, 1e-6},
         20.0,
         {1, 0, 0, 0, 0, 0, 0, 0},
         0.0,
         5.0,
         100.0,
         {5, 1, 0, 0, 0, 0, 0, 0},
         {{0, 0, 0.0}, {0, 1, 0.0}, {1, 1, 0.0}}},
        {"a range rate spreads over both velocities and the drift",
         {100, 4, 100, 4, 25, 1, 100, 1e-6},
         0.0,
         {0, 0.6, 0, 0.8, 0, 1, 0, 0},
         0.01,
         1.0,
         5.01,
         {0, 2.4 * rr, 0, 3.2 * rr, 0, rr, 0, 0},
         {{1, 3, -2.4 * 3.2 * rr}, {3, 3, 4.0 - 3.2 * 3.2 * rr}, {5, 5, 1.0 - rr}}},
        {"a measurement of huge noise leaves the state",
         {100, 4, 100, 4, 25, 1, 100, 1e-6},
         0.0,
         {0, 0, 1, 0, 0, 0, 0, 0},
         1e12,
         50.0,
         1e12 + 100.0,
         {0, 0, 5e-9, 0, 0, 0, 0, 0},
         {{2, 2, 100.0 - 1e-8}, {0, 0, 100.0}, {2, 0, 0.0}}},
    };
    // First case: S = 100 + 25 = 125, gain 0.8, x0 = 0.8*10 = 8, P00 = 100 - 100*100/125 = 20.
    // Second: r = 0 gives S = 100, gains 1 and 0.2, x = (5, 1) and P00, P01, P11 all 0. Fourth:
    // gain about 1e-10, so x2 = 50*1e-10 = 5e-9.
    for (const UpdateCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        VnPeMatrix12x8 P = Diagonal(c.diag);
        *P.At(1, 2) = c.p01;
        *P.At(2, 1) = c.p01;
        f64 pht[kStates];
        // S is h P h' + r; the second call shows the P h' output may be null and leaves S
        // unchanged.
        const f64 S = InnovationVariance(P, c.h, c.r, pht);
        EXPECT_NEAR(S, c.S, 1e-9 * c.S);
        EXPECT_EQ(InnovationVariance(P, c.h, c.r, nullptr), S) << "P h' is optional";
        VnPeVec8 x = Zeros();
        f64 k[kStates];
        // With the state starting at zero, the updated state equals gain times innovation, which
        // the loop below checks entry by entry.
        ScalarUpdate(pht, S, c.v, &x, &P, k);
        for (u16 i = 0; i < kStates; ++i)
        {
            EXPECT_NEAR(x.v[i], c.x[i], 1e-12) << "state " << i;
            EXPECT_NEAR(k[i] * c.v, c.x[i], 1e-12) << "gain " << i;
            for (u16 j = 0; j < kStates; ++j)
            {
                // Symmetry is checked with exact equality, not a tolerance, so the covariance
                // update must write both triangles identically.
                EXPECT_EQ(*P.At(i + 1, j + 1), *P.At(j + 1, i + 1)) << i << ", " << j;
            }
        }
        for (const UpdateCase::Entry& e : c.entries)
        {
            // Entry indices are 0-based states, hence the +1 for At.
            EXPECT_NEAR(*P.At(e.i + 1, e.j + 1), e.value, 1e-9) << e.i << ", " << e.j;
        }
    }
}

TEST(KfSeqStep, RecentreMovesTheOffsetsIntoTheBaseAndKeepsTheRates)
{
    struct Case
    {
        const char* what;
        f64 north, east, down, bias, dts;
        f64 dLat, dLon, dHeight; // degrees, degrees, m
        f64 dBias;
        i32 dMs;
    };
    // At 35 degrees north a degree of latitude is about 111 km, of longitude about 91 km.
    const Case cases[] = {
        {"nothing to move", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"a kilometre north-east and 10 m down", 1000, 1000, 10, 0, 0, 0.008998, 0.010985, -10, 0,
         0},
        {"the clock: bias and whole milliseconds rounded", 0, 0, 0, 12.5, 0.0026, 0, 0, 0, 12.5, 3},
        {"a negative time offset rounds away from zero", 0, 0, 0, -3.0, -0.0026, 0, 0, 0, -3.0, -3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Base holds latitude, longitude and height, then the clock bias base in metres and the
        // whole-millisecond time base.
        Base base = {{35.0, 139.0, 70.0}, 1000.0, 7};
        VnPeVec8 x = Zeros();
        x.v[0] = c.north;
        x.v[1] = 1.5; // velocities and drift stay
        x.v[2] = c.east;
        x.v[3] = -2.5;
        x.v[4] = c.bias;
        x.v[5] = 0.25;
        x.v[6] = c.down;
        x.v[7] = c.dts;
        // The state layout used here: 0 north, 1 north velocity, 2 east, 3 east velocity, 4 bias,
        // 5 drift, 6 down, 7 time offset in seconds; Recentre folds 0, 2, 4, 6 and 7 into the base
        // and zeroes them.
        Recentre(&x, &base);
        EXPECT_NEAR(base.lla[0] - 35.0, c.dLat, 1e-5);
        EXPECT_NEAR(base.lla[1] - 139.0, c.dLon, 1e-5);
        EXPECT_NEAR(base.lla[2] - 70.0, c.dHeight, 1e-9);
        EXPECT_EQ(base.biasBase - 1000.0, c.dBias);
        // A 0.0026 s offset is 2.6 ms and moves 3 ms into the base; -0.0026 s moves -3.
        EXPECT_EQ(base.dtsBaseMs - 7, c.dMs);
        for (u16 i : {0, 2, 4, 6, 7})
        {
            EXPECT_EQ(x.v[i], 0.0) << i;
        }
        EXPECT_EQ(x.v[1], 1.5);
        EXPECT_EQ(x.v[3], -2.5);
        EXPECT_EQ(x.v[5], 0.25);
    }
}

// PassSteps squares the horizontal step from states 0 and 2 and the velocity step from states 1
// and 3; convergence needs dxy2 < 10000 and dv2 < 100, both strictly.
TEST(KfSeqStep, APassConvergesBelow100MetresAnd10MetresASecondStrictly)
{
    struct Case
    {
        f64 dn, de, dvn, dve;
        f64 dxy2, dv2;
        bool converged;
    };
    const Case cases[] = {
        {60, 80, 0, 0, 10000, 0, false}, // exactly 100 m
        {60, 79.99, 6, 7.99, 9998.4001, 99.8401, true},
        {0, 0, 6, 8, 0, 100, false},           // exactly 10 m/s
        {-60, -80, -6, -8, 10000, 100, false}, // the sign of a step does not matter
        {0, 0, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.dn << " " << c.de << " " << c.dvn << " " << c.dve);
        VnPeVec8 before = Zeros();
        before.v[0] = 1000.0;
        before.v[1] = -3.0;
        before.v[2] = -200.0;
        before.v[3] = 4.0;
        VnPeVec8 after = before;
        after.v[0] += c.dn;
        after.v[1] += c.dvn;
        after.v[2] += c.de;
        after.v[3] += c.dve;
        after.v[4] += 1e6; // neither the clock nor the height counts
        after.v[6] += 1e6;
        // Started at -1 so an output PassSteps fails to write shows up as a mismatch.
        f64 dxy2 = -1.0;
        f64 dv2 = -1.0;
        PassSteps(before, after, &dxy2, &dv2);
        EXPECT_NEAR(dxy2, c.dxy2, 1e-6);
        EXPECT_NEAR(dv2, c.dv2, 1e-6);
        EXPECT_EQ(PassConverged(dxy2, dv2), c.converged);
    }
    EXPECT_FALSE(PassConverged(10000.0, 0.0));
    EXPECT_TRUE(PassConverged(9999.999, 99.999));
    EXPECT_FALSE(PassConverged(0.0, 100.0));
}

TEST(KfSeqStep, PassLimitsAndWhenAnotherPassRuns)
{
    struct Limits
    {
        f64 horizVar;
        u32 fixCount;
        u32 min, max;
    };
    // The least passes is 2 only when the horizontal variance exceeds 10000 m^2; the most is 10
    // with no fix yet and 5 otherwise.
    const Limits limits[] = {
        {10000.0, 0, 1, 10}, // the two-pass bound is strict
        {10000.5, 0, 2, 10},
        {0.0, 1, 1, 5},
        {1e6, 7, 2, 5},
    };
    for (const Limits& c : limits)
    {
        SCOPED_TRACE(testing::Message() << c.horizVar << " m^2, " << c.fixCount << " fixes");
        // The 99 sentinels make an output PassLimits does not write fail the check.
        u32 minPasses = 99;
        u32 maxPasses = 99;
        PassLimits(c.horizVar, c.fixCount, &minPasses, &maxPasses);
        EXPECT_EQ(minPasses, c.min);
        EXPECT_EQ(maxPasses, c.max);
    }

    struct Pass
    {
        u32 pass, min, max;
        bool converged;
        bool runs;
    };
    // Pass 0 always runs; a later pass runs only while it is below the maximum and the solution is
    // either unconverged or short of the minimum.
    const Pass passes[] = {
        {0, 1, 5, true, true},   // the first pass always runs
        {1, 1, 5, true, false},  // converged after the least
        {1, 2, 5, true, true},   // converged, but two passes are due
        {1, 1, 5, false, true},  // not converged yet
        {5, 1, 5, false, false}, // out of passes
        {9, 2, 10, false, true}, {10, 2, 10, false, false},
    };
    for (const Pass& c : passes)
    {
        SCOPED_TRACE(testing::Message() << "pass " << c.pass << " of " << c.min << ".." << c.max);
        EXPECT_EQ(RunsPass(c.pass, c.min, c.max, c.converged), c.runs);
    }
}

// TakesKind counts pseudoranges and range rates in separate counters, each capped at kMaxPerKind
// (8 here).
TEST(KfSeqStep, EachPassTakesAtMostEightPseudorangesAndEightRangeRates)
{
    u32 pr = 0;
    u32 rr = 0;
    for (u32 i = 0; i < kMaxPerKind; ++i)
    {
        EXPECT_TRUE(TakesKind(SKF_MEAS_PR, &pr, &rr)) << i;
    }
    EXPECT_FALSE(TakesKind(SKF_MEAS_PR, &pr, &rr)) << "the ninth pseudorange";
    EXPECT_EQ(pr, 8u);
    EXPECT_EQ(rr, 0u) << "range rates count apart";
    // Time and altitude rows are always taken and leave both counters unchanged.
    for (u32 kind : {SKF_MEAS_TIME, SKF_MEAS_ALT})
    {
        EXPECT_TRUE(TakesKind(kind, &pr, &rr)) << "kind " << kind << " has no cap";
    }
    EXPECT_EQ(pr, 8u);
    for (u32 i = 0; i < kMaxPerKind; ++i)
    {
        EXPECT_TRUE(TakesKind(SKF_MEAS_RR, &pr, &rr)) << i;
    }
    EXPECT_FALSE(TakesKind(SKF_MEAS_RR, &pr, &rr)) << "the ninth range rate";
    EXPECT_EQ(rr, 8u);
}

TEST(KfSeqStep, PseudorangeSatellitesLeaveOutRangeRatesOutOfRangeIdsAndExcluded)
{
    struct Item
    {
        u32 kind;
        u16 svId;
    };
    // Satellite 3 appears twice but counts once; 70 is dropped, 7 is excluded, and 5 is both
    // excluded and a range rate.
    const Item items[] = {{SKF_MEAS_PR, 3},  {SKF_MEAS_PR, 12}, {SKF_MEAS_RR, 5},
                          {SKF_MEAS_PR, 70}, {SKF_MEAS_PR, 7},  {SKF_MEAS_PR, 3}};
    const std::vector<SkfMeas> list =
        ListOf(items, [](const Item& it, SkfMeas* m) { m->svId = it.svId; });
    VnSet excluded;
    excluded.Add(7);
    excluded.Add(5);
    const VnSet svs = PrSatellites(list.data(), static_cast<u32>(list.size()), excluded);
    EXPECT_EQ(svs.Count(), 2u);
    EXPECT_TRUE(svs.IsMember(3));
    EXPECT_TRUE(svs.IsMember(12));
    EXPECT_EQ(PrSatellites(list.data(), 0, VnSet()).Count(), 0u) << "an empty list";
}

// Only a strong pseudorange fixes the position: a weak one (an urban canyon's low satellites)
// is tens of metres off, and a filter left with fewer than four strong ones coasts on its velocity.
TEST(KfSeqStep, StrongPseudorangesAreThoseAboveTheStrongLevel)
{
    struct Item
    {
        u32 kind;
        double dbm;
    };
    // The strong level lies between -143.0 and -142.9 dBm: -142.9 counts, -143.0 does not, and
    // only pseudorange entries count, whatever their signal.
    const Item items[] = {{SKF_MEAS_PR, -130.0}, {SKF_MEAS_PR, -142.9}, {SKF_MEAS_PR, -143.0},
                          {SKF_MEAS_PR, -151.0}, {SKF_MEAS_RR, -128.0}, {SKF_MEAS_ALT, 0.0}};
    const std::vector<SkfMeas> list =
        ListOf(items, [](const Item& it, SkfMeas* m) { m->signal = it.dbm; });
    EXPECT_EQ(StrongPrs(list.data(), static_cast<u32>(list.size())), 2u)
        << "-130 and -142.9 dBm; not -143, a weak one, a range rate or the altitude";
    // A zero count returns 0 without reading any entry.
    EXPECT_EQ(StrongPrs(list.data(), 0), 0u) << "an empty list";
}

} // namespace
