// Scalar conversions of the matrix module.
#include "vnposeng/vnpe_inc/vnpe_scalar.h"

#include <cmath>
#include <cstring>

namespace
{
// Shared 2^30 scale used by both Q30 conversions below.
const f64 kTwo30 = 1073741824.0;

// Truncation toward zero into [lo, hi]; out-of-range values would be undefined in a cast.
f64 TruncSaturated(f64 x, f64 lo, f64 hi)
{
    // NaN fails every comparison, so without this check it would pass through the clamp unchanged.
    if (std::isnan(x))
    {
        return 0.0;
    }
    const f64 t = std::trunc(x);
    return t < lo ? lo : (t > hi ? hi : t);
}
} // namespace

u32 VnPeF32ToQ30(f32 x)
{
    // Negative inputs clamp to 0, and 4.0 or above clamps to 4294967295; for example 0.5 gives
    // 536870912.
    return static_cast<u32>(TruncSaturated(x * kTwo30, 0.0, 4294967295.0));
}

f32 VnPeF32FromInt(i32 x)
{
    return static_cast<f32>(x);
}

f64 VnPeF64FromF32(f32 x)
{
    return x;
}

f64 VnPeF64FromInt(i32 x)
{
    return x;
}

f64 VnPeF64FromF32Word(u32 word)
{
    f32 f;
    std::memcpy(&f, &word, sizeof(f));
    return f * 0.977517106549365;
}

f64 VnPeF64Times1023(f32 x)
{
    return x * 1.023;
}

f64 VnPeQ30Scaled(f32 x)
{
    // The bounds are the i64 limits, but the truncated value stays a double and is never cast to
    // an integer.
    return TruncSaturated(x * kTwo30, -9223372036854775808.0, 9223372036854775807.0) *
           1.098437885952e18;
}

f64 VnPeF64FromMicro(i32 micro)
{
    return micro * 1e-6;
}

i32 VnPeMicroFromF64(f64 x)
{
    // For example, 0.0000015 gives 1, and magnitudes beyond about 2147.48 saturate to the i32
    // limits.
    return static_cast<i32>(TruncSaturated(x / 1e-6, -2147483648.0, 2147483647.0));
}

f32 VnPeF32Abs(f32 x)
{
    return std::fabs(x);
}
