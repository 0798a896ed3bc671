/*
 * Checks the scalar conversion helpers from vnpe_scalar.h against exact expected values. It covers
 * how fixed-point conversions truncate and saturate at their limits, how integers and floats widen
 * or round, and a boxed u32 that returns what was set.
 */
#include "vnposeng/vnpe_inc/vnpe_scalar.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace
{

TEST(ScalarConversionTest, FixedPointConversionsTruncateAndSaturate)
{
    // 1.5 times 1073741824 gives 1610612736, so the value is scaled and kept exactly.
    EXPECT_EQ(VnPeF32ToQ30(1.5f), 1610612736u);
    EXPECT_EQ(VnPeF32ToQ30(-0.5f), 0u);         // below the range
    // Out-of-range input saturates to the largest u32 rather than wrapping; negatives and NaN
    // clamp to 0.
    EXPECT_EQ(VnPeF32ToQ30(8.0f), 4294967295u); // above it
    EXPECT_EQ(VnPeF32ToQ30(std::numeric_limits<f32>::quiet_NaN()), 0u);

    // Millionths are truncated toward zero on both signs, and 1e6 overflows i32, so it saturates
    // to the i32 limits.
    EXPECT_EQ(VnPeMicroFromF64(1.2345678), 1234567);
    EXPECT_EQ(VnPeMicroFromF64(-1.2345678), -1234567);
    EXPECT_EQ(VnPeMicroFromF64(1e6), 2147483647);
    EXPECT_EQ(VnPeMicroFromF64(-1e6), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(VnPeF64FromMicro(-2500000), -2.5);

    EXPECT_EQ(VnPeQ30Scaled(1.0f), 1073741824.0 * 1.098437885952e18);
    // A huge negative input is clamped to -9223372036854775808 before the same factor as on the
    // line above applies.
    EXPECT_EQ(VnPeQ30Scaled(-1e30f), -9223372036854775808.0 * 1.098437885952e18);
}

TEST(ScalarConversionTest, WordsAndScales)
{
    const f32 value = -3.25f;
    u32 word;
    // memcpy takes the float's bit pattern as a u32 without breaking aliasing rules.
    std::memcpy(&word, &value, sizeof(word));
    EXPECT_DOUBLE_EQ(VnPeF64FromF32Word(word), -3.25 * 0.977517106549365);
    // 2.0 times 1.023 gives 2.046.
    EXPECT_DOUBLE_EQ(VnPeF64Times1023(2.0f), 2.046);
    EXPECT_EQ(VnPeF32Abs(-0.75f), 0.75f);

    const struct
    {
        i32 in;
        f32 asF32;
    } ints[] = {
        {0, 0.0f},
        {-7, -7.0f},
        {2147483647, 2147483648.0f}, // rounds to the nearest float
        {-2147483647 - 1, -2147483648.0f},
        {16777217, 16777216.0f}, // past a float's 24 bits
    };
    for (const auto& c : ints)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(VnPeF32FromInt(c.in), c.asF32);
        EXPECT_EQ(VnPeF64FromInt(c.in), static_cast<f64>(c.in)); // exact in a double
    }
    EXPECT_EQ(VnPeF64FromF32(0.1f), static_cast<f64>(0.1f)); // widened, not rounded to 0.1
    EXPECT_NE(VnPeF64FromF32(0.1f), 0.1);
    EXPECT_EQ(VnPeF64FromF32(-1e38f), -1e38f);

    VnPeBoxU32 box;
    box.Set(0xDEADBEEFu);
    EXPECT_EQ(box.Get(), 0xDEADBEEFu);
}

} // namespace
