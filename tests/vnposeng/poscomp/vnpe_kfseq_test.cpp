// The sequential update against exact measurements from the test data's real ephemerides.

#include <gtest/gtest.h>

#include "vnposeng/poscomp/vnpe_kf_fixture.h"

namespace
{
using VnPeTest::KfTest;

// Starting tens of kilometres off, a single sequential pass must reach the truth to metre level.
// It must also land on the truth clock drift, and resolve for each satellite the same whole
// milliseconds as the measurement list whose whole milliseconds are already known.
TEST_F(KfTest, ResolvesWholeMillisecondsAndLandsOnTheTruth)
{
    std::vector<SkfMeas> list = Measurements(true, true);
    std::vector<SkfMeas> known = Measurements(true, true, true);
    ASSERT_GE(list.size(), 12u);
    Init(30000.0, -20000.0, 300.0);
    ASSERT_GT(HorizErr(), 35000.0);
    // The list is passed in place; prIntMs in it is compared afterwards, so the update is expected
    // to write its resolved whole milliseconds back into the list.
    kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
    EXPECT_EQ(kf->m_stSKF.updateOk, 1);
    EXPECT_LT(HorizErr(), 1.0);
    EXPECT_LT(std::fabs(VertErr()), 2.0);
    EXPECT_LT(std::fabs(BiasErr()), 2.0);
    EXPECT_NEAR(kf->m_stSKF.x.v[5], kTruthDrift, 0.05);
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].prIntMs, known[i].prIntMs) << "satellite " << list[i].svId;
    }
}

} // namespace
