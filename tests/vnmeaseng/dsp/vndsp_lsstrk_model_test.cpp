// The low-signal tracker's model and tables as pure functions.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/dsp/vndsp_fltapprox_lsstrk.h"

namespace
{
// Where one table step of 256 lookup units ends: 12800 units = 19.030003 m/s.
const f64 kUnitsPerMps = 672.62213;
// 12800 / 672.62213 ≈ 19.030003 m/s. That is 50 steps of 256 units each.
const f64 kTableEndMps = 12800.0 / kUnitsPerMps;

TEST(LssModelTest, ResponseTablesFollowTheCoherentSumFormula)
{
    for (u8 n : {2, 4, 8})
    {
        const i16* r = VnMeLssModel::Response(n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[0], n * 1000);
        for (int k = 1; k < VnMeLssModel::kRespEntries; ++k)
        {
            // Each entry is 1000 x sin(n x) / sin(x) for x = πk/100, rounded. Entry 0 uses the
            // limit n x 1000.
            const f64 x = M_PI * k / 100.0;
            EXPECT_EQ(r[k], std::lround(1000.0 * std::sin(n * x) / std::sin(x))) << n << " " << k;
        }
        // At k = 50, x = π/2 and sin(n π/2) = 0 for every even n.
        EXPECT_EQ(r[50], 0);
    }
    // Worked: sin(π/2) / sin(π/4) ≈ 1.414, sin(π) = 0, and sin(0.8π) / sin(0.1π) ≈ 1.902.
    EXPECT_EQ(VnMeLssModel::Response(2)[25], 1414);
    EXPECT_EQ(VnMeLssModel::Response(4)[25], 0);
    EXPECT_EQ(VnMeLssModel::Response(8)[10], 1902);
    // Only 2, 4 and 8 blocks have tables.
    EXPECT_EQ(VnMeLssModel::Response(3), nullptr);
}

TEST(LssModelTest, FrequencyResponseInterpolatesUpToTheTableEndOnly)
{
    const i16* r2 = VnMeLssModel::Response(2);
    const i16* r4 = VnMeLssModel::Response(4);
    EXPECT_DOUBLE_EQ(VnMeLssModel::FreqResponse(r2, 0.0), 2.0);
    EXPECT_DOUBLE_EQ(VnMeLssModel::FreqResponse(r4, 0.0), 4.0);
    // Half-way into the first step (128 units), either sign.
    const f64 half = 128.5 / kUnitsPerMps;
    // 128.5 units truncate to 128, so entries 0 (2000) and 1 (1999) each weigh 128 of 256.
    // Dividing by 1000 gives 2000 x 256 / 256000 = 2.0 at zero offset. The sign of the offset does
    // not matter.
    EXPECT_DOUBLE_EQ(VnMeLssModel::FreqResponse(r2, half), (1999.0 * 128 + 2000.0 * 128) / 256000);
    EXPECT_DOUBLE_EQ(VnMeLssModel::FreqResponse(r2, -half), (1999.0 * 128 + 2000.0 * 128) / 256000);
    // One unit before the end reads the last two entries.
    const f64 last = 12799.5 / kUnitsPerMps;
    // 12799 units is step 49 with 255 of 256 into it, so entry 49 weighs 1 and entry 50 weighs
    // 255.
    EXPECT_DOUBLE_EQ(VnMeLssModel::FreqResponse(r4, last), (-125.0 * 1 + 0.0 * 255) / 256000);
    EXPECT_DOUBLE_EQ(VnMeLssModel::FreqResponse(r2, -last), 63.0 / 256000);
    // At the end and far beyond (no narrowing: 97.4 m/s and more is not a small offset).
    const f64 beyond[] = {kTableEndMps + 1e-9,
                          -kTableEndMps - 1e-9,
                          19.031,
                          97.4,
                          100.0,
                          -100.0,
                          1e12,
                          std::numeric_limits<f64>::infinity(),
                          std::numeric_limits<f64>::quiet_NaN()};
    for (f64 u : beyond)
    {
        // Zero at and past the table end, including infinity and NaN.
        EXPECT_EQ(VnMeLssModel::FreqResponse(r2, u), 0.0) << u;
        EXPECT_EQ(VnMeLssModel::FreqResponse(r4, u), 0.0) << u;
    }
}

TEST(LssModelTest, TriangleFallsToZeroAtOneChipAndIsInvalidBeyond)
{
    // Worked: 1 - |u| / chip, valid up to exactly one chip. Past it, or for NaN, the result is 0
    // and flagged invalid.
    const f64 chip = 293.05224609375;
    const struct
    {
        f64 u;
        f64 t;
        bool valid;
    } cases[] = {
        {0.0, 1.0, true},
        {58.610451, 1.0 - 58.610451 / chip, true},
        {-chip / 2, 0.5, true},
        {chip, 0.0, true},
        {chip + 0.001, 0.0, false},
        {-1000.0, 0.0, false},
        {std::numeric_limits<f64>::quiet_NaN(), 0.0, false},
    };
    for (const auto& c : cases)
    {
        bool valid = true;
        EXPECT_NEAR(VnMeLssModel::Triangle(c.u, &valid), c.t, 1e-8) << c.u;
        EXPECT_EQ(valid, c.valid) << c.u;
    }
}

TEST(LssModelTest, AmplitudeIsTheLinearTwoToTheXApproximation)
{
    // y = x x log2(10) / 5, e = trunc(y), A = (1 + (y - e) ln 2) 2^e.
    const f64 perY = 1.0 / 0.664385618977472;
    EXPECT_DOUBLE_EQ(VnMeLssModel::Amplitude(0.0), 1.0);
    // y = 1.5: e = 1 and fraction 0.5. At -2.25, trunc gives e = -2 and a negative fraction of
    // -0.25.
    EXPECT_NEAR(VnMeLssModel::Amplitude(1.5 * perY), (1.0 + 0.5 * 0.693147180559945) * 2.0, 1e-9);
    EXPECT_NEAR(VnMeLssModel::Amplitude(-2.25 * perY), (1.0 - 0.25 * 0.693147180559945) / 4.0,
                1e-9);
    // Never above 10^(x / 5), and within the straight line's worst case below it.
    for (f64 x = -15.0; x <= 15.0; x += 0.37)
    {
        const f64 ratio = VnMeLssModel::Amplitude(x) / std::pow(10.0, x / 5.0);
        // 1 + f ln2 never exceeds 2^f. Its worst ratio, near f = -1, is (1 - ln2) / 0.5 ≈ 0.614,
        // hence the 0.6 bound.
        EXPECT_LE(ratio, 1.0 + 1e-9) << x;
        EXPECT_GE(ratio, 0.6) << x;
    }
    // Exponents beyond a signed byte are clamped before the conversion (no undefined cast).
    for (f64 x : {1e6, -1e6, std::numeric_limits<f64>::quiet_NaN()})
    {
        const f64 a = VnMeLssModel::Amplitude(x);
        EXPECT_FALSE(std::isinf(a)) << x;
    }
}

TEST(LssModelTest, GainBandsIncludeTheirLowerEdge)
{
    const struct
    {
        VnMeLssTrkMode mode;
        f64 level;
        f64 k00;
    } cases[] = {
        {VNME_LSSTRK_LSS, -100.0, 0.00290315},       {VNME_LSSTRK_LSS, -147.0, 0.00290315},
        {VNME_LSSTRK_LSS, -147.0001, 0.00332681},    {VNME_LSSTRK_LSS, -148.0, 0.00332681},
        {VNME_LSSTRK_LSS, -150.5, 0.00516237},       {VNME_LSSTRK_LSS, -153.0, 0.00723823},
        {VNME_LSSTRK_LSS, -153.0001, 0.00871124},    {VNME_LSSTRK_LSS, -180.0, 0.00871124},
        {VNME_LSSTRK_VLSS, -157.0, 0.00168632},      {VNME_LSSTRK_VLSS, -157.0001, 0.00958689},
        {VNME_LSSTRK_VLSS, -159.0, 0.00958689},      {VNME_LSSTRK_VLSS, -159.0001, 0.0151828},
        {VNME_LSSTRK_LSS, std::nan(""), 0.00871124},
    };
    for (const auto& c : cases)
    {
        // A level exactly on a band edge, such as -147 or -153, takes the row above it. NaN falls
        // through to the weakest LSS row.
        EXPECT_EQ(VnMeLssModel::GainRow(c.mode, c.level).m_dK00, c.k00) << c.mode << " " << c.level;
    }
    const VnMeLssGainRow& weakest = VnMeLssModel::GainRow(VNME_LSSTRK_LSS, -160.0);
    EXPECT_FLOAT_EQ(weakest.m_fWb, -1.21738e-07f);
    EXPECT_EQ(weakest.m_dK22, 0.000239736);
}

TEST(LssModelTest, ModeSwitchesStrictlyBeyondTheLevels)
{
    const struct
    {
        VnMeLssTrkMode from;
        f32 ss;
        u8 wipeoff;
        VnMeLssTrkMode to;
    } cases[] = {
        {VNME_LSSTRK_LSS, -154.0f, 0, VNME_LSSTRK_LSS},
        {VNME_LSSTRK_LSS, -154.1f, 0, VNME_LSSTRK_VLSS},
        {VNME_LSSTRK_VLSS, -154.0f, 0, VNME_LSSTRK_VLSS},
        {VNME_LSSTRK_VLSS, -153.9f, 0, VNME_LSSTRK_LSS},
        {VNME_LSSTRK_VLSS, -162.0f, 0, VNME_LSSTRK_VLSS},
        {VNME_LSSTRK_VLSS, -162.0f, 1, VNME_LSSTRK_WIPEOFF},
        {VNME_LSSTRK_WIPEOFF, -161.0f, 1, VNME_LSSTRK_WIPEOFF},
        {VNME_LSSTRK_WIPEOFF, -160.9f, 1, VNME_LSSTRK_VLSS},
    };
    for (const auto& c : cases)
    {
        // LSS switches to VLSS only below -154, and VLSS back to LSS only above it. Wipeoff is
        // entered at -162 only with the flag set and left above -161.
        EXPECT_EQ(VnMeLssModel::DesiredMode(c.from, c.ss, c.wipeoff), c.to)
            << c.from << " " << c.ss;
    }
}

TEST(LssModelTest, UncertaintiesWidenBeyondTheLimitsAndKeepTheirFloor)
{
    // u = -210 - 1.55 x SSl: 22.5 m at -150 dBm.
    const struct
    {
        f32 ss;
        f64 dx0, dx1, q;
        f32 range, rate;
    } cases[] = {
        {-150.0f, 6.5, 2.0, 3.0, 22.5f, 2.0f},
        {-150.0f, -6.5001, 0.0, 0.0, 47.25f, 4.2f},
        {-150.0f, 0.0, -2.0001, 0.0, 47.25f, 4.2f},
        {-150.0f, 0.0, 0.0, 3.0001, 47.25f, 4.2f},
        {-150.0f, 0.0, 0.0, -1000.0, 22.5f, 2.0f},
        {-133.0f, 0.0, 0.0, 0.0, 4.0f, 2.0f}, // u = -3.85
        {-136.0f, 7.0, 0.0, 0.0, 4.0f, 4.2f}, // 2.1 x 0.8
        {-160.0f, 0.0, 0.0, 0.0, 38.0f, 2.0f},
    };
    for (const auto& c : cases)
    {
        f32 range = 0.0f;
        f32 rate = 0.0f;
        VnMeLssModel::Uncertainties(c.ss, c.dx0, c.dx1, c.q, &range, &rate);
        EXPECT_NEAR(range, c.range, 1e-4) << c.ss << " " << c.dx0 << " " << c.dx1 << " " << c.q;
        EXPECT_EQ(rate, c.rate);
    }
}

TEST(LssModelTest, ModeNamesForLogLines)
{
    const char* names[] = {"Invalid", "HSS", "LSS", "VLSS", "WipeoffLSS", "KillTrk", "Unknown"};
    // Codes 0 to 5 have names, and every code from 6 up reads "Unknown".
    for (u32 m = 0; m < 7; ++m)
    {
        EXPECT_STREQ(VnMeLssTrk::ModeName(m), names[m]);
    }
    EXPECT_STREQ(VnMeLssTrk::ModeName(0xFFFFFFFFu), "Unknown");
}
} // namespace
