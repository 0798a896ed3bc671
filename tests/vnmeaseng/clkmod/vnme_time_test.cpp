// Time-modulo helpers and the debug split of a time.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "vnmeaseng/clkmod/vnme_time.h"

namespace
{

// The plain variants keep the sign of x, truncating toward zero, while the positive variants add
// one period to a negative remainder: -0.0057 gives -0.0007 and 0.0003 for 1 ms, and -0.0057 and
// 0.0143 for 20 ms.
TEST(VnMeTimeTest, RemaindersTruncateTowardZero)
{
    const struct
    {
        f64 x;
        f64 frac1;     // Frac1ms(x, false)
        f64 frac1Pos;  // Frac1ms(x, true)
        f64 frac20;    // Frac20ms(x, false)
        f64 frac20Pos; // Frac20ms(x, true)
        // The millisecond part of the 20-ms remainder, also truncated toward zero: 0.0057 gives
        // 0.005, -0.0057 gives -0.005, and 123.4567891 gives 0.016.
        f64 msOf20;    // MsOf20ms(x)
    } cases[] = {
        {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {0.0057, 0.0007, 0.0007, 0.0057, 0.0057, 0.005},
        {0.0257, 0.0007, 0.0007, 0.0057, 0.0057, 0.005},
        {-0.0057, -0.0007, 0.0003, -0.0057, 0.0143, -0.005},
        {-0.0457, -0.0007, 0.0003, -0.0057, 0.0143, -0.005},
        {123.4567891, 0.0007891, 0.0007891, 0.0167891, 0.0167891, 0.016},
        {DBL_MAX, 0.0, 0.0, 0.0, 0.0, 0.0}, // beyond reduction
        {NAN, 0.0, 0.0, 0.0, 0.0, 0.0},
    };
    // Every helper gives 0 for DBL_MAX and NaN, so an unreducible time never yields a remainder
    // outside its period.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(VnMeTime::Frac1ms(c.x, false), c.frac1, 1e-12);
        EXPECT_NEAR(VnMeTime::Frac1ms(c.x, true), c.frac1Pos, 1e-12);
        EXPECT_NEAR(VnMeTime::Frac20ms(c.x, false), c.frac20, 1e-12);
        EXPECT_NEAR(VnMeTime::Frac20ms(c.x, true), c.frac20Pos, 1e-12);
        EXPECT_NEAR(VnMeTime::MsOf20ms(c.x), c.msOf20, 1e-12);
    }
}

// Each part is truncated toward zero and keeps the sign of x: 1.015625 s splits into 1 s, 15 ms
// and 625 us, and -0.5 s into 0 s and -500 ms. Seconds beyond the i32 range, NaN and infinity all
// give four zeros.
TEST(VnMeTimeTest, SplitIntoSecondsMsUsNs)
{
    const struct
    {
        f64 x;
        VnMeTime::Parts parts;
    } cases[] = {
        {1.015625, {1, 15, 625, 0}},  {-0.5, {0, -500, 0, 0}},
        {2147483648.0, {0, 0, 0, 0}}, // beyond the i32 range
        {NAN, {0, 0, 0, 0}},          {INFINITY, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        const VnMeTime::Parts p = VnMeTime::Split(c.x);
        EXPECT_EQ(p.s, c.parts.s);
        EXPECT_EQ(p.ms, c.parts.ms);
        EXPECT_EQ(p.us, c.parts.us);
        EXPECT_EQ(p.ns, c.parts.ns);
    }
}

} // namespace
