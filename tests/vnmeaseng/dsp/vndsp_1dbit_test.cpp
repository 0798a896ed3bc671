// The one-dimensional bit search's decision steps: the sums' peak and contrast, what a strength
// allows, the edge from the block or the sums, and when the search ends.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"

namespace
{

// The flags a strong edge sets: bit mark plus navigation grade. A weak edge from the sums sets
// VNME_SIG_BM alone.
const u32 kStrongFlags = VNME_SIG_BM | VNME_SIG_NAV;

// Bins summed per phase, with the expected index of the top bin, its value, and its contrast
// against the bin half the bins away.
struct SumsCase
{
    const char* name;
    std::vector<f32> bins;
    u8 index;
    f32 peak;
    f32 contrast;
};

// Worked contrasts: edge5 gives 40 / 20 = 2 and edge14 gives 30 / 12 = 2.5, its opposite being
// index 4. An empty opposite bin gives FLT_MAX and all-zero sums give 0. A tie keeps the lower
// index, 6, whose opposite 16 holds 1, so 9 / 1 = 9. With two phases, index 1 faces index 0: 12 /
// 3 = 4.
TEST(OneBitSteps, SumsPeakAndItsContrastHalfABitAway)
{
    std::vector<f32> edge5(20, 10.0f);
    edge5[5] = 40.0f;
    edge5[15] = 20.0f;
    std::vector<f32> edge14(20, 10.0f);
    edge14[14] = 30.0f;
    edge14[4] = 12.0f;
    std::vector<f32> emptyOpposite(20, 0.0f);
    emptyOpposite[3] = 5.0f;
    std::vector<f32> tie(20, 1.0f);
    tie[6] = 9.0f;
    tie[8] = 9.0f;
    const SumsCase cases[] = {
        {"below half", edge5, 5, 40.0f, 2.0f},
        {"above half", edge14, 14, 30.0f, 2.5f},
        {"nothing opposite", emptyOpposite, 3, 5.0f, FLT_MAX},
        {"no sums yet", std::vector<f32>(20, 0.0f), 0, 0.0f, 0.0f},
        {"equal tops: the first", tie, 6, 9.0f, 9.0f},
        {"two SBAS phases", {3.0f, 12.0f}, 1, 12.0f, 4.0f},
    };
    for (const SumsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const VnDspBitSums s = VnDsp1dbit::SumsPeak(c.bins.data(), static_cast<u8>(c.bins.size()));
        EXPECT_EQ(s.index, c.index);
        EXPECT_FLOAT_EQ(s.peak, c.peak);
        EXPECT_FLOAT_EQ(s.contrast, c.contrast);
    }
    // The metric is the shared bit-edge metric, which two phases cannot give.
    const f32 two[] = {3.0f, 12.0f};
    // Two bins cannot form the metric, so it is zero.
    EXPECT_FLOAT_EQ(VnDsp1dbit::SumsPeak(two, 2).metric, 0.0f);
}

// GPS needs -148 dBm or more to keep Doppler and to be usable, and zero power keeps Doppler but is
// never usable. SBAS is usable from -143 dBm. Between that and -148 it keeps Doppler but is faded,
// and below -148 it loses Doppler as well.
TEST(OneBitSteps, StrengthGatesDopplerCodeAndSbasEnergy)
{
    struct Case
    {
        const char* name;
        f32 dbm;
        f32 power;
        bool sbas;
        u8 m3Doppler, usable, sbasFaded;
    };
    const Case cases[] = {
        {"GPS at its floor", -148.0f, 1.0f, false, 1, 1, 0},
        {"GPS below it", -148.01f, 1.0f, false, 0, 0, 0},
        {"no power", -140.0f, 0.0f, false, 1, 0, 0},
        {"SBAS at its floor", -143.0f, 1.0f, true, 1, 1, 0},
        {"SBAS below it, GPS would do", -143.5f, 1.0f, true, 1, 0, 1},
        {"SBAS far below", -150.0f, 1.0f, true, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const VnDsp1dGates g = VnDsp1dbit::Gates(c.dbm, c.power, c.sbas);
        EXPECT_EQ(g.m3Doppler, c.m3Doppler);
        EXPECT_EQ(g.usable, c.usable);
        EXPECT_EQ(g.sbasFaded, c.sbasFaded);
    }
}

TEST(OneBitSteps, EdgeFromTheBlockThenTheSums)
{
    // Thresholds: contrast 1.35 weak, 1.475 strong; peak 101612.6 weak, 279434.7 strong; the
    // metric 0.95 alone above -144 dBm.
    const VnDspBitSums weakSums = {11, 1000.0f, 1.0f, 0.5f};
    // Fields are index, peak, contrast and metric. strongSums meets both strong thresholds,
    // edgeSums only the weak ones.
    const VnDspBitSums strongSums = {0, 279435.0f, 1.475f, 0.5f};
    const VnDspBitSums edgeSums = {19, 101613.0f, 1.35f, 0.5f};
    const VnDspBitSums metricSums = {4, 1000.0f, 1.0f, 0.95f};
    const VnDspBitSums lowMetric = {4, 1000.0f, 1.0f, 0.949f};
    struct Case
    {
        const char* name;
        f32 blockContrast;
        u32 blockPeak;
        VnDspBitSums sums;
        f32 dbm;
        u16 reports;
        u8 cont;
        u8 found, position, msToEdge;
        u32 flags;
    };
    // A block edge is taken at the block's position 7 whenever it passes the weak thresholds, but
    // it sets the flags only when both strong thresholds pass. Positions map to milliseconds to
    // the edge as (20 - position) mod 20: 7 gives 13, 19 gives 1, 4 gives 16, and 0 gives 0.
    const Case cases[] = {
        {"strong block", 1.475f, 279435, weakSums, -140.0f, 1, 0, 1, 7, 13, kStrongFlags},
        {"block peak short of strong", 1.475f, 279434, weakSums, -140.0f, 1, 0, 1, 7, 13, 0},
        {"weak block", 1.35f, 101613, weakSums, -140.0f, 1, 0, 1, 7, 13, 0},
        {"block under weak, strong sums", 1.349f, 300000, strongSums, -140.0f, 1, 0, 1, 0, 0,
         kStrongFlags},
        {"weak sums", 1.0f, 0, edgeSums, -140.0f, 1, 0, 1, 19, 1, VNME_SIG_BM},
        {"metric alone", 1.0f, 0, metricSums, -143.9f, 1, 0, 1, 4, 16, VNME_SIG_BM},
        {"metric at -144 dBm", 1.0f, 0, metricSums, -144.0f, 1, 0, 0, 0, 0, 0},
        {"metric short", 1.0f, 0, lowMetric, -140.0f, 1, 0, 0, 0, 0, 0},
        {"continuing: second report", 2.0f, 300000, strongSums, -140.0f, 2, 1, 0, 0, 0, 0},
        {"continuing: the block counts not", 2.0f, 300000, weakSums, -140.0f, 3, 1, 0, 0, 0, 0},
        {"continuing: strong sums", 1.0f, 0, strongSums, -140.0f, 3, 1, 1, 0, 0, kStrongFlags},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The block's edge position is 7 in every case.
        const VnDsp1dEdgeIn in = {c.blockContrast, c.blockPeak, 7,     c.sums,
                                  c.dbm,           c.reports,   c.cont};
        const VnDsp1dEdge e = VnDsp1dbit::DecideEdge(in);
        EXPECT_EQ(e.found, c.found);
        EXPECT_EQ(e.flags, c.flags);
        // Position and time to edge are checked only when an edge is found.
        if (c.found)
        {
            EXPECT_EQ(e.position, c.position);
            EXPECT_EQ(e.msToEdge, c.msToEdge);
        }
    }
}

// Bit lock ends a fresh search, and a continuing one ends only when the navigation grade is also
// set. Without bit lock, neither bit mark nor navigation grade ends it.
TEST(OneBitSteps, SearchEndsOnAnEdgeAndContinuingOnANavigationGradeOne)
{
    EXPECT_TRUE(VnDsp1dbit::Done(VNME_SIG_BL, false));
    EXPECT_FALSE(VnDsp1dbit::Done(VNME_SIG_BL, true));
    EXPECT_TRUE(VnDsp1dbit::Done(VNME_SIG_BL | VNME_SIG_NAV, true));
    EXPECT_FALSE(VnDsp1dbit::Done(VNME_SIG_NAV | VNME_SIG_BM, false));
    EXPECT_FALSE(VnDsp1dbit::Done(VNME_SIG_NAV | VNME_SIG_BM, true));
}

} // namespace
