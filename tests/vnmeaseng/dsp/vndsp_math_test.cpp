// Signal arithmetic: NCO words, noise references, strength conversions, fixed point, tables.
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/dsp/vndsp_math.h"

namespace
{
// 2^32, the span of a 32-bit NCO word; dividing it by a sample clock gives word units per hertz.
const f64 kTwo32 = 4294967296.0;

// The plan of RF type 1 (72 MHz sample clock), and a synthetic one with unit scales.
VnDspFreqPlan Rf1Plan()
{
    // At 72 MHz one hertz is 2^32 / 7.2e7, about 59.65 word units.
    const f64 scale = kTwo32 / 7.2e7;
    const f64 ifHz = -1020001.17;
    // The rest word is the IF in word units (about -60.85 million), rounded half up by floor(x +
    // 0.5) and passed through i64 so the negative value wraps into the unsigned word; a direct
    // negative float-to-u32 conversion is undefined in C++.
    VnDspFreqPlan plan = {scale, scale * 1.57542e9, ifHz,
                          static_cast<u32>(static_cast<i64>(std::floor(ifHz * scale + 0.5))), 1};
    return plan;
}

// Both scales are 1, the IF is -100 Hz and the rest word is 0x10000000, so expected words and
// Doppler values can be written straight from the inputs; only the RF type varies.
VnDspFreqPlan UnitPlan(u32 rfType)
{
    VnDspFreqPlan plan = {1.0, 1.0, -100.0, 0x10000000u, rfType};
    return plan;
}

class DspMathTest : public VnTest::EngineTest
{
};

TEST_F(DspMathTest, CarrierNcoWordRoundsHalfAwayFromZero)
{
    const VnDspFreqPlan plan = UnitPlan(2);
    // With unit scales the word is the rest word minus the ratio rounded half away from zero: ±2.5
    // becomes ±3, ±2.4 stays ±2, and a zero ratio returns the rest word unchanged.
    const struct
    {
        f64 ratio;
        i32 rounded;
    } cases[] = {{0.0, 0}, {2.5, 3}, {-2.5, -3}, {2.4, 2}, {-2.4, -2}, {1e6, 1000000}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(VnDspMath::CarrNcoWord(plan, c.ratio), 0x10000000u - static_cast<u32>(c.rounded))
            << c.ratio;
    }
    const VnDspFreqPlan rf1 = Rf1Plan();
    // A zero ratio must reproduce the rest word the plan itself stores.
    EXPECT_EQ(VnDspMath::CarrNcoWord(rf1, 0.0), rf1.m_ulCarrNcoWord);
    // 1 m/s of range rate moves the carrier by about 5.25 Hz.
    const u32 word = VnDspMath::CarrNcoWord(rf1, -1.0 / 299792458.0);
    // The u32 difference is cast to i32 so a word below the rest value still reads as a signed
    // offset; dividing by the scale turns word units back into hertz, 1.57542e9 / 299792458 ≈
    // 5.255.
    EXPECT_NEAR(static_cast<i32>(word - rf1.m_ulCarrNcoWord) / rf1.m_dFreqScale, 5.255, 0.01);
}

TEST_F(DspMathTest, CodeNcoWordScalesChipRateAndWraps)
{
    VnDspFreqPlan plan = UnitPlan(2);
    // With a scale of 1 the word is the code rate in hertz, 2046000 for false and 5115000 for
    // true; a ratio r multiplies it by (1 + r).
    EXPECT_EQ(VnDspMath::CodeNcoWord(plan, false, 0.0), 2046000u);
    EXPECT_EQ(VnDspMath::CodeNcoWord(plan, true, 0.0), 5115000u);
    EXPECT_EQ(VnDspMath::CodeNcoWord(plan, false, 1e-6), 2046002u); // 2046002.046 truncated
    // A scale of 1000 makes the product overflow 32 bits, so the expected word is the wrapped
    // remainder, not a saturated maximum.
    plan.m_dFreqScale = 1000.0;
    EXPECT_EQ(VnDspMath::CodeNcoWord(plan, true, 0.0), 820032704u); // 5115000000 mod 2^32
}

TEST_F(DspMathTest, BitEdgeOffsetFoldsIndexIntoHalfBits)
{
    // Indices 0 to 9 map to -index ms and 10 to 19 to (20 - index) ms, so 9 gives -9 ms and 10
    // jumps to +10 ms; a nonzero ratio scales the offset by (1 - ratio).
    EXPECT_DOUBLE_EQ(VnDspMath::BitEdgeSecs(0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(VnDspMath::BitEdgeSecs(5, 0.0), -0.005);
    EXPECT_DOUBLE_EQ(VnDspMath::BitEdgeSecs(9, 0.0), -0.009);
    EXPECT_DOUBLE_EQ(VnDspMath::BitEdgeSecs(10, 0.0), 0.010);
    EXPECT_DOUBLE_EQ(VnDspMath::BitEdgeSecs(15, 0.0), 0.005);
    EXPECT_DOUBLE_EQ(VnDspMath::BitEdgeSecs(5, 1e-3), -0.005 * (1.0 - 1e-3));
}

TEST_F(DspMathTest, WrapTicksFoldsIntoSigned32BitRange)
{
    const f64 two31 = 2147483648.0;
    // Values beyond ±2^31 shift by 2^32 back into range (2^31 + 1 becomes -2^31 + 1); both limits
    // themselves and fractional values pass through unchanged.
    EXPECT_EQ(VnDspMath::WrapTicks(two31 + 1.0), -two31 + 1.0);
    EXPECT_EQ(VnDspMath::WrapTicks(-two31 - 1.0), two31 - 1.0);
    EXPECT_EQ(VnDspMath::WrapTicks(two31), two31);
    EXPECT_EQ(VnDspMath::WrapTicks(-two31), -two31);
    EXPECT_EQ(VnDspMath::WrapTicks(-12.5), -12.5);
}

TEST_F(DspMathTest, NcoToDopplerRemovesIfAndFollowsWordSign)
{
    VnDspFreqPlan plan = UnitPlan(2);
    plan.m_dFreqScale = 2.0;
    // A positive word gives word / scale minus the IF: 1000 / 2 - (-100) = 600; a zero word leaves
    // only the removed IF, 100 Hz.
    EXPECT_FLOAT_EQ(VnDspMath::NcoToDopplerHz(plan, 1000), 600.0f);
    EXPECT_FLOAT_EQ(VnDspMath::NcoToDopplerHz(plan, -1000), 400.0f); // -(-500 + 100)
    EXPECT_FLOAT_EQ(VnDspMath::NcoToDopplerHz(plan, 0), 100.0f);
}

TEST_F(DspMathTest, NoiseReferenceRowsByRfTypeAndCoherentLength)
{
    // Rows are picked by RF type and coherent length, and each pair of cases marks the ends of one
    // row's range: types 1 and 3 share rows for 1 ms, 2 ms and 3 and 5 ms, and give 0 from 6 ms;
    // the other types shown share rows for 1, 2, 3 to 4, 5, 6 to 10, 11 to 20, 21 to 40 and 41 to
    // 255 ms.
    const struct
    {
        u32 rf;
        u8 coh;
        f32 col0;
        f32 col1;
    } cases[] = {
        {1, 1, 258128.0f, 258128.0f},
        {3, 2, 80665.0f, 80665.0f},
        {1, 3, 316206.8125f, 80665.0f},
        {1, 5, 316206.8125f, 80665.0f},
        {3, 6, 0.0f, 0.0f},
        {1, 255, 0.0f, 0.0f},
        {2, 1, 295233.875f, 295233.875f},
        {2, 2, 119384.203125f, 119384.203125f},
        {4, 3, 238768.40625f, 58078.796875f},
        {2, 4, 238768.40625f, 58078.796875f},
        {2, 5, 387192.0f, 98411.296875f},
        {0, 6, 151650.1875f, 38719.203125f},
        {2, 10, 151650.1875f, 38719.203125f},
        {2, 11, 77438.40625f, 22586.19921875f},
        {6, 20, 77438.40625f, 22586.19921875f},
        {2, 21, 96798.0f, 29039.3984375f},
        {2, 40, 96798.0f, 29039.3984375f},
        {2, 41, 132290.59375f, 45172.3984375f},
        {5, 255, 132290.59375f, 45172.3984375f},
    };
    for (const auto& c : cases)
    {
        const VnDspFreqPlan plan = UnitPlan(c.rf);
        EXPECT_EQ(VnDspMath::NoiseRef(plan, c.coh, 0), c.col0) << c.rf << "/" << int(c.coh);
        // Only columns 0 and 7 are checked; they agree for 1 and 2 ms and differ from 3 ms on.
        EXPECT_EQ(VnDspMath::NoiseRef(plan, c.coh, 7), c.col1) << c.rf << "/" << int(c.coh);
    }
    // A coherent length of 0 has no row and trips the engine assertion.
    EXPECT_VN_ASSERT(VnDspMath::NoiseRef(UnitPlan(2), 0, 0));
}

TEST_F(DspMathTest, NormalisedPowerAndNoiseScale)
{
    const VnDspFreqPlan plan = UnitPlan(2);
    // Each input is a reference value times the product of the two counts (2 × 3 = 6, then 5 × 1 =
    // 5), so the expected 1 and 2 show the power divided by the reference for that coherent length
    // and by both counts.
    EXPECT_FLOAT_EQ(VnDspMath::NormPower(plan, 295233.875f * 6.0f, 1, 2, 3, 0), 1.0f);
    EXPECT_FLOAT_EQ(VnDspMath::NormPower(plan, 58078.796875f * 10.0f, 3, 5, 1, 1), 2.0f);
    // NoiseScale runs the other way: the 2 ms reference times the value 2 times 3 × 3 = 9.
    EXPECT_FLOAT_EQ(VnDspMath::NoiseScale(plan, 2.0f, 2, 3, 0), 119384.203125f * 2.0f * 9.0f);
}

TEST_F(DspMathTest, MissingNoiseReferenceMeansNoMeasurableSignal)
{
    // RF types 1 and 3 have no reference from 6 ms on: no power, and the lowest strength.
    const VnDspFreqPlan plan = Rf1Plan();
    // RF type 1 at 10 ms coherent falls in the zero row, so the reference is 0 and the result is
    // 0, not infinite.
    const f32 power = VnDspMath::NormPower(plan, 1.0e6f, 10, 20, 1, 0);
    EXPECT_EQ(power, 0.0f);
    EXPECT_EQ(VnDspMath::PowerToDbm(power, 10), VN_DSP_NO_SIGNAL_DBM);
    EXPECT_EQ(VnDspMath::NormPower(UnitPlan(2), 1.0e6f, 1, 0, 1, 0), 0.0f); // no count either
}

TEST_F(DspMathTest, PowerAndDbmConvertBothWays)
{
    // The conversion is 10 log10(power / count) - 140: 100 over 10 gives 10 dB, so -130; 1 over
    // 100 gives -20 dB, so -160.
    EXPECT_FLOAT_EQ(VnDspMath::PowerToDbm(1.0f, 1), -140.0f);
    EXPECT_FLOAT_EQ(VnDspMath::PowerToDbm(100.0f, 10), -130.0f);
    EXPECT_FLOAT_EQ(VnDspMath::PowerToDbm(1.0f, 100), -160.0f);
    EXPECT_NEAR(VnDspMath::DbmToPower(-130.0f, 10), 100.0f, 1e-3f);
    EXPECT_NEAR(VnDspMath::DbmToPower(-140.0f, 1), 1.0f, 1e-6f);
    for (f32 dbm = -160.0f; dbm <= -120.0f; dbm += 7.5f)
    {
        // Steps of 7.5 dB from -160 to -120 check that DbmToPower undoes PowerToDbm at a count of
        // 4 to within 1e-4 dB.
        EXPECT_NEAR(VnDspMath::PowerToDbm(VnDspMath::DbmToPower(dbm, 4), 4), dbm, 1e-4f);
    }
    // Zero or negative power and a zero count all return the no-signal level instead of taking a
    // log of a non-positive value.
    EXPECT_EQ(VnDspMath::PowerToDbm(0.0f, 1), VN_DSP_NO_SIGNAL_DBM);
    EXPECT_EQ(VnDspMath::PowerToDbm(-1.0f, 1), VN_DSP_NO_SIGNAL_DBM);
    EXPECT_EQ(VnDspMath::PowerToDbm(1.0f, 0), VN_DSP_NO_SIGNAL_DBM);
}

TEST_F(DspMathTest, Log2Q8)
{
    const struct
    {
        u32 x;
        i16 log2;
    } cases[] = {{0, -4096},         {1, 0},       {2, 256},
                 {3, 406}, // 256 + table[16]
                 {256, 2048},        {1000, 2548}, {0x80000000u, 7936},
                 {0xFFFFFFFFu, 8186}};
    // Results are log2 times 256: 2 gives 256, 256 gives 8 × 256 = 2048, 2^31 gives 31 × 256 =
    // 7936; the fraction comes from a table, so 1000 yields 2548 where the exact value is about
    // 2551, and 0 returns -4096, -16 in the same scale, instead of minus infinity.
    for (const auto& c : cases)
    {
        EXPECT_EQ(VnDspMath::Log2Q8(c.x), c.log2) << c.x;
    }
    // Within the table's resolution of log2 everywhere.
    for (u32 x = 1; x < 100000; x = x * 3 + 1)
    {
        // A tolerance of 0.05 is 12.8 Q8 counts; x runs 1, 4, 13, 40, ... so the checks reach many
        // octaves.
        EXPECT_NEAR(VnDspMath::Log2Q8(x) / 256.0, std::log2(static_cast<f64>(x)), 0.05) << x;
    }
}

TEST_F(DspMathTest, CountsToDbFollowsTenLog10InQuarterSteps)
{
    // Counts are per unit of 256: a / n / 256 = 1 gives -140 dB, so 512 over 2 matches 256 over 1.
    EXPECT_FLOAT_EQ(VnDspMath::CountsToDb(256, 1), -140.0f);
    EXPECT_FLOAT_EQ(VnDspMath::CountsToDb(512, 2), -140.0f);
    const struct
    {
        u16 a;
        u8 n;
    } cases[] = {{512, 1}, {2560, 1}, {65535, 1}, {300, 7}, {1, 1}, {40000, 200}};
    for (const auto& c : cases)
    {
        const f32 exact = 10.0f * std::log10(c.a / static_cast<f32>(c.n) / 256.0f) - 140.0f;
        // The 0.15 dB tolerance covers the quarter-dB steps of the result.
        EXPECT_NEAR(VnDspMath::CountsToDb(c.a, c.n), exact, 0.15f) << c.a << "/" << int(c.n);
    }
    EXPECT_EQ(VnDspMath::CountsToDb(300, 0), VN_DSP_NO_SIGNAL_DBM);
}

TEST_F(DspMathTest, SqrtQ8)
{
    const struct
    {
        f32 x;
        f32 root;
    } cases[] = {{0.0f, 0.0f},    {-4.0f, 0.0f}, {1e-6f, 0.0f},
                 {1.0f, 1.0f},    {4.0f, 2.0f},  {2.0f, 362.0f / 256},
                 {100.0f, 10.0f}, {0.25f, 0.5f}, {12345.0f, 111.10546875f}};
    // Roots land on a 1/256 grid, rounded down in the cases shown: √2 × 256 ≈ 362.04 gives 362/256
    // and √12345 × 256 ≈ 28443.6 gives 28443/256 = 111.10546875; 1e-6 is below the grid and
    // negative inputs give 0.
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(VnDspMath::SqrtQ8(c.x), c.root) << c.x;
    }
    // Beyond 16 bits of integer part the input saturates instead of wrapping.
    EXPECT_NEAR(VnDspMath::SqrtQ8(1.0e7f), 256.0f, 0.01f);
}

TEST_F(DspMathTest, PackFloat16)
{
    const struct
    {
        u32 x;
        u16 packed;
    } cases[] = {{0, 0},
                 {1, 0x801F},
                 {3, 0xC01E},
                 {0x80000000u, 0x8000},
                 {0xFFFFFFFFu, 0xFFE0},
                 {0x12345678u, 0x91A3}};
    // The leading 1 is shifted up to bit 31, the top 11 bits go into bits 15 to 5 and the shift
    // count into bits 4 to 0: 3 shifts by 30 to 0xC0000000, giving 0xC000 | 30 = 0xC01E, and
    // 0x12345678 shifts by 3 to 0x91A2B3C0, giving 0x91A0 | 3 = 0x91A3; 0 packs to 0.
    for (const auto& c : cases)
    {
        EXPECT_EQ(VnDspMath::PackFloat16(c.x), c.packed) << std::hex << c.x;
    }
}

TEST_F(DspMathTest, SignalStrengthFromSnr)
{
    const struct
    {
        u8 coh;
        u16 nc;
        u16 snr;
        f32 dbm;
    } cases[] = {
        {20, 50, 100, -134.0f},    // t 1000, 40 dB: a third of the way from t 500 to t 2000
        {1, 100, 5, -141.0f},      // weak SNR counts as 15 dB
        {1, 100, 6, -140.6f},      // 16 dB: a fifth of the way from 15 to 20 dB
        {1, 50, 100, -124.375f},   // t below the first row: extrapolated
        {20, 5000, 1000, -149.0f}, // beyond every threshold: the last corner
        {3, 200, 10, -145.2f},     // 20 dB, t 600: 144 plus a fifteenth of 147 - 144
    };
    // t in the case comments is coh × nc: 20 × 50 = 1000 and 3 × 200 = 600.
    for (const auto& c : cases)
    {
        EXPECT_NEAR(VnDspMath::SnrToDbm(c.coh, c.nc, c.snr), c.dbm, 1e-3f)
            << int(c.coh) << "/" << c.nc << "/" << c.snr;
    }
}

TEST_F(DspMathTest, InterpolationInsideOutsideAndBent)
{
    const f32 xs[] = {0.0f, 10.0f, 20.0f};
    const f32 ys[] = {0.0f, 100.0f, 300.0f};
    const struct
    {
        f32 x;
        u8 shape;
        f32 y;
    } cases[] = {{5.0f, 0, 50.0f},   {15.0f, 0, 200.0f}, {10.0f, 0, 100.0f},
                 {-5.0f, 0, -50.0f}, {25.0f, 0, 400.0f}, {2.5f, 1, 50.0f},
                 {12.5f, 1, 200.0f}, {-5.0f, 1, -50.0f}, {20.0f, 1, 300.0f}};
    for (const auto& c : cases)
    {
        // Shape 0 is linear and extrapolates past both ends; shape 1 bends the position inside a
        // segment so a quarter of the way maps to halfway (2.5 gives 50, 12.5 gives 200), while
        // outside the table and on a point it matches shape 0.
        EXPECT_FLOAT_EQ(VnDspMath::InterpTable(c.x, xs, ys, 3, c.shape), c.y)
            << c.x << "/" << int(c.shape);
    }
    // A table of one point has no segment and trips the assertion.
    EXPECT_VN_ASSERT(VnDspMath::InterpTable(1.0f, xs, ys, 1, 0));
}

// Rows of bit period and flag, columns coherent 1, 2, 5, 6, 10 and another length; 0 marks the
// combinations that stop the engine.
TEST_F(DspMathTest, CorrelatorConfigurationWords)
{
    // The last column, 3 ms, asserts wherever bit period 20, or bit period 2 with a nonzero flag,
    // applies, and otherwise gets 0x81 like every other column.
    const u8 cohs[] = {1, 2, 5, 6, 10, 3};
    const struct
    {
        u8 bitMs;
        u8 flag;
        u32 words[6];
    } rows[] = {
        {20, 1, {0x0A040281, 0x00050281, 0x00000281, 0, 0x00000081, 0}},
        {20, 9, {0x0A040281, 0x00050281, 0x00000281, 0, 0x00000081, 0}},
        {20, 0, {0x00030281, 0x00000281, 0x00000081, 0x00000081, 0, 0}},
        {2, 1, {0x00000281, 0x00000081, 0, 0, 0, 0}},
        {2, 0, {0x81, 0x81, 0x81, 0x81, 0x81, 0x81}},
        {10, 1, {0x81, 0x81, 0x81, 0x81, 0x81, 0x81}},
        {0, 0, {0x81, 0x81, 0x81, 0x81, 0x81, 0x81}},
    };
    // Flags 1 and 9 give identical rows, so in these cases only zero against nonzero matters; bit
    // periods 10 and 0, and bit period 2 with flag 0, give 0x81 for every length.
    for (const auto& row : rows)
    {
        for (u32 c = 0; c < 6; ++c)
        {
            if (row.words[c] == 0)
            {
                EXPECT_VN_ASSERT(VnDspMath::CorrCfgWord(row.flag, cohs[c], row.bitMs))
                    << int(row.bitMs) << "/" << int(row.flag) << "/" << int(cohs[c]);
            }
            else
            {
                EXPECT_EQ(VnDspMath::CorrCfgWord(row.flag, cohs[c], row.bitMs), row.words[c])
                    << int(row.bitMs) << "/" << int(row.flag) << "/" << int(cohs[c]);
            }
        }
    }
    // Each asserting combination logs its failure under the vndsp_cfgword name.
    EXPECT_THAT(host.logText(), ::testing::HasSubstr("Assertion failed in vndsp_cfgword:"));
}

} // namespace
