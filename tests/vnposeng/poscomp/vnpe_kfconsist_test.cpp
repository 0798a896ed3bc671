// The residual test and the leave-one-out / leave-two-out search on a sky of eight satellites.
#include <gtest/gtest.h>

#include <cmath>

#include "vnposeng/poscomp/vnpe_kfconsist.h"

namespace VnPeTest
{
namespace
{

const double kMsM = 299792.458; // one millisecond of range

// Unit lines of sight (east, north, up) of eight satellites spread over the sky: a row is the
// negated line of sight for position and 1 for the clock bias.
VnPeConsistRows Sky(size_t n, const double* noiseM)
{
    const double az[] = {10, 80, 150, 220, 290, 40, 260, 180};
    const double el[] = {70, 35, 20, 45, 15, 25, 60, 10};
    VnPeConsistRows rows;
    rows.count = 0;
    rows.cols = 4;
    for (size_t i = 0; i < n; ++i)
    {
        const double a = az[i] * M_PI / 180.0, e = el[i] * M_PI / 180.0;
        const double h[4] = {-std::cos(e) * std::sin(a), -std::cos(e) * std::cos(a), -std::sin(e),
                             1.0};
        rows.Add(h, noiseM[i], 5.0, static_cast<u16>(i + 1));
    }
    return rows;
}

TEST(KfConsistTest, RefusesOrRepairsABlunderAndKeepsAConsistentSet)
{
    const double noise[] = {2.0, -3.0, 1.5, -1.0, 4.0, -2.5, 0.5, 3.0};
    struct Case
    {
        const char* what;
        size_t rows;
        int bad1, bad2; // 0-based rows given a whole-ms error; -1 none
        double errorM;
        u32 outcome;
    };
    const Case cases[] = {
        {"four: nothing to tell", 4, 0, -1, 8 * kMsM, VNPE_CONSIST_UNTESTABLE},
        {"five, consistent", 5, -1, -1, 0.0, VNPE_CONSIST_OK},
        {"five full pseudoranges, one 8 ms off: refused", 5, 2, -1, 8 * kMsM, VNPE_CONSIST_NONE},
        {"six, one 8 ms off: left out", 6, 2, -1, 8 * kMsM, VNPE_CONSIST_REPAIRED},
        {"eight, one 100 m off: left out", 8, 1, -1, 100.0, VNPE_CONSIST_REPAIRED},
        {"eight, two off: both left out", 8, 1, 6, 5 * kMsM, VNPE_CONSIST_REPAIRED},
        {"eight, consistent", 8, -1, -1, 0.0, VNPE_CONSIST_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        double resid[8];
        for (size_t i = 0; i < 8; ++i)
        {
            resid[i] =
                noise[i] +
                (static_cast<int>(i) == c.bad1 || static_cast<int>(i) == c.bad2 ? c.errorM : 0.0);
        }
        const VnPeConsistResult r = VnPeCheckConsistency(Sky(c.rows, resid), 2);
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.outcome == VNPE_CONSIST_REPAIRED)
        {
            VnSet bad;
            bad.Add(static_cast<u16>(c.bad1 + 1));
            if (c.bad2 >= 0)
            {
                bad.Add(static_cast<u16>(c.bad2 + 1));
            }
            EXPECT_TRUE(r.leftOut.IsSubsetOf(bad) && bad.IsSubsetOf(r.leftOut));
        }
        else
        {
            EXPECT_TRUE(r.leftOut.IsEmpty());
        }
    }
    // Only one satellite may be left out: the two-blunder set stays inconsistent.
    double two[8] = {0, 5 * kMsM, 0, 0, 0, 0, 5 * kMsM, 0};
    EXPECT_EQ(VnPeCheckConsistency(Sky(8, two), 1).outcome, VNPE_CONSIST_NONE);
}

// Satellites all in one line of sight leave the solve singular: no set of them passes.
TEST(KfConsistTest, ASingularGeometryPassesNothing)
{
    VnPeConsistRows rows;
    rows.count = 0;
    rows.cols = 4;
    const double h[4] = {0.0, -0.6, -0.8, 1.0};
    for (u16 id = 1; id <= 7; ++id)
    {
        rows.Add(h, 0.0, 5.0, id);
    }
    const VnPeConsistResult r = VnPeCheckConsistency(rows, 2);
    EXPECT_EQ(r.outcome, VNPE_CONSIST_NONE);
    EXPECT_TRUE(r.leftOut.IsEmpty());
}

} // namespace
} // namespace VnPeTest
