// Correlation-vector fits and the bit-edge metric.
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/dsp/vndsp_math.h"

namespace
{
using ::testing::HasSubstr;

class DspCorVecTest : public VnTest::EngineTest
{
};

struct PeakCase
{
    const char* name;
    std::vector<u32> values;
    u8 width;
    u32 result;
    f32 position;
    f32 peak; // checked only on success
    f32 slope;
};

TEST_F(DspCorVecTest, PeakFitResults)
{
    const PeakCase cases[] = {
        {"symmetric triangle",
         {0, 10, 20, 30, 40, 30, 20, 10, 0},
         4,
         VN_PEAKFIT_OK,
         4.0f,
         40.0f,
         10.0f},
        // Two equal tops: the first is the maximum, the right neighbour pulls the tip to 4.5.
        {"flat top", {0, 10, 20, 30, 40, 40, 30, 20, 10, 0}, 4, VN_PEAKFIT_OK, 4.5f, 45.0f, 10.0f},
        // The right side falls twice as steeply: the left slope wins and the right line is
        // pinned at the maximum.
        {"unequal sides", {0, 10, 20, 30, 40, 20, 25}, 4, VN_PEAKFIT_OK, 4.0f, 40.0f, 10.0f},
        {"maximum first", {50, 40, 30, 20}, 2, VN_PEAKFIT_EDGE, 0.0f, 0, 0},
        {"maximum last", {10, 20, 30, 40, 50}, 2, VN_PEAKFIT_EDGE, 4.0f, 0, 0},
        {"all equal", {7, 7, 7, 7}, 2, VN_PEAKFIT_EDGE, 0.0f, 0, 0},
        {"no side width", {0, 10, 40, 30, 0}, 0, VN_PEAKFIT_NO_SPREAD, 2.0f, 0, 0},
        {"single points", {0, 10, 40, 30, 0}, 1, VN_PEAKFIT_NO_SPREAD, 2.0f, 0, 0},
        // A lone spike over a slow ramp: the lines cross far outside the vector.
        {"spike on ramp", {0, 1, 1, 3, 4, 77, 916, 0}, 6, VN_PEAKFIT_BAD_FIT, 6.0f, 0, 0},
    };
    for (const auto& c : cases)
    {
        f32 position = -1.0f;
        f32 peak = -1.0f;
        f32 slope = -1.0f;
        const u32 result = VnDspMath::PeakFit(c.values.data(), static_cast<u8>(c.values.size()),
                                              c.width, &position, &peak, &slope);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_NEAR(position, c.position, 1e-4f) << c.name;
        if (c.result == VN_PEAKFIT_OK)
        {
            EXPECT_NEAR(peak, c.peak, 1e-3f) << c.name;
            EXPECT_NEAR(slope, c.slope, 1e-4f) << c.name;
        }
    }
}

TEST_F(DspCorVecTest, PeakFitTracksAShiftedPeakWithoutSlopeOutput)
{
    // Triangle with its tip at 3.25 (slope 8): the fit recovers the sub-sample position.
    std::vector<u32> v;
    for (int i = 0; i < 8; ++i)
    {
        v.push_back(static_cast<u32>(100.0 - 8.0 * std::fabs(i - 3.25)));
    }
    f32 position = 0.0f;
    f32 peak = 0.0f;
    EXPECT_EQ(VnDspMath::PeakFit(v.data(), 8, 3, &position, &peak, nullptr), 0u);
    EXPECT_NEAR(position, 3.25f, 0.1f);
    EXPECT_NEAR(peak, 100.0f, 2.0f);
}

TEST_F(DspCorVecTest, SlopeMismatch)
{
    const u32 triangle[] = {0, 10, 20, 30, 40, 30, 20, 10, 0};
    EXPECT_FLOAT_EQ(VnDspMath::SlopeMismatch(triangle, 9, 4.0f, 10.0f), 0.0f);
    // Terms at 3 and 4 (rising) and 5 (falling); the falling step is 15 instead of 10.
    const u32 bent[] = {0, 10, 20, 30, 40, 35, 20, 10, 0};
    EXPECT_FLOAT_EQ(VnDspMath::SlopeMismatch(bent, 9, 4.0f, 10.0f), 5.0f / 30.0f);
    EXPECT_FLOAT_EQ(VnDspMath::SlopeMismatch(triangle, 9, 4.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(VnDspMath::SlopeMismatch(triangle, 1, 0.0f, 10.0f), 1.0f); // no terms
    // A peak at the vector's end (PeakFit allows up to n) only looks at the steps inside it.
    EXPECT_FLOAT_EQ(VnDspMath::SlopeMismatch(triangle, 9, 9.0f, 10.0f), 20.0f / 10.0f);
}

TEST_F(DspCorVecTest, CorVecErrSumsModelErrorsAndLogsThem)
{
    logger.enableAll();
    const u32 v[] = {90, 97, 90};
    const f32 err = VnDspMath::CorVecErr(v, 3, 1.0f, 100.0f, 10.0f);
    // Model: 90 on both sides, 0.9695865 x 100 at the tip.
    EXPECT_NEAR(err, (96.95865f - 97.0f) * (96.95865f - 97.0f), 1e-4f);
    EXPECT_THAT(host.logText(), HasSubstr("ErrCorVec = [0.000000 -0.041351 0.000000 ]\n"));
    EXPECT_THAT(host.logText(), HasSubstr("MeasCorVec = [90.000000 97.000000 90.000000 ]\n"));
    EXPECT_THAT(host.logText(), HasSubstr("ModelCorVec = [90.000000 96.958649 90.000000 ]\n"));

    // Near the tip the model is a parabola, further out the slope.
    const u32 w[] = {0, 0, 0};
    EXPECT_NEAR(VnDspMath::CorVecErr(w, 3, 1.2f, 100.0f, 10.0f),
                std::pow(100 - 1.2 * 10, 2) + std::pow((0.3288012 * 0.04 + 0.9695865) * 100, 2) +
                    std::pow(100 - 0.8 * 10, 2),
                0.05);
}

TEST_F(DspCorVecTest, CorVecErrIsSilentWhenDisabledAndGuardsLength)
{
    const u32 v[10] = {};
    VnDspMath::CorVecErr(v, 9, 4.0f, 10.0f, 1.0f);
    EXPECT_TRUE(host.logTexts().empty());
    EXPECT_VN_ASSERT(VnDspMath::CorVecErr(v, 10, 4.0f, 10.0f, 1.0f));
}

// Bins built from the bit-edge template: m + a x t, the tip at index 10.
std::vector<f32> TemplateBins(f32 mean, f32 height)
{
    static const f32 t[20] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4};
    std::vector<f32> v;
    for (f32 x : t)
    {
        v.push_back(mean + height * x);
    }
    return v;
}

TEST_F(DspCorVecTest, BitSyncMetric)
{
    // A perfect triangle: the fit error is 0 and the size ratio decides: 2 x 7 x 20 / 30.
    std::vector<f32> perfect = TemplateBins(20.0f, 2.0f);
    EXPECT_NEAR(VnDspMath::BitSyncMetric(perfect.data(), 20), 280.0f / 30.0f, 1e-4f);

    // Rotation does not matter: the maximum is moved to the template's tip.
    std::vector<f32> rotated(20);
    for (int i = 0; i < 20; ++i)
    {
        rotated[(i + 7) % 20] = perfect[i];
    }
    EXPECT_NEAR(VnDspMath::BitSyncMetric(rotated.data(), 20), 280.0f / 30.0f, 1e-4f);

    // Disturbed bins: the fit ratio decides (value worked out by hand from the definition).
    std::vector<f32> noisy = perfect;
    noisy[0] += 4.0f;
    noisy[5] -= 3.0f;
    EXPECT_NEAR(VnDspMath::BitSyncMetric(noisy.data(), 20), 1.770884f, 1e-4f);

    // No edge at all: flat or falling towards the maximum gives 0, not a 0 / 0.
    std::vector<f32> flat(20, 5.0f);
    EXPECT_EQ(VnDspMath::BitSyncMetric(flat.data(), 20), 0.0f);
    std::vector<f32> zero(20, 0.0f);
    EXPECT_EQ(VnDspMath::BitSyncMetric(zero.data(), 20), 0.0f);
    std::vector<f32> inverted = TemplateBins(20.0f, -2.0f);
    EXPECT_GE(VnDspMath::BitSyncMetric(inverted.data(), 20), 0.0f);

    EXPECT_EQ(VnDspMath::BitSyncMetric(perfect.data(), 2), 0.0f);
    EXPECT_VN_ASSERT(VnDspMath::BitSyncMetric(perfect.data(), 10));
}
} // namespace
