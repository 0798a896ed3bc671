// Floating values to integers for both engines (filter, fix status, sentences, channel NCO words):
// every conversion saturates at the type's range (NaN gives 0), so no host, filter or channel value
// makes a cast undefined.
#ifndef VNINC_INTCONV_H
#define VNINC_INTCONV_H

#include <cmath>

#include "vntypes.h"

inline f64 VnTruncClamped(f64 x, f64 lo, f64 hi)
{
    if (std::isnan(x))
    {
        return 0.0;
    }
    const f64 t = std::trunc(x);
    return t < lo ? lo : (t > hi ? hi : t);
}

inline i32 VnTruncI32(f64 x)
{
    return static_cast<i32>(VnTruncClamped(x, -2147483648.0, 2147483647.0));
}

inline u32 VnTruncU32(f64 x)
{
    return static_cast<u32>(VnTruncClamped(x, 0.0, 4294967295.0));
}

inline i16 VnTruncI16(f64 x)
{
    return static_cast<i16>(VnTruncClamped(x, -32768.0, 32767.0));
}

// Nearest integer, halves upward, saturating like the truncation: adding 0.5 and truncating
// would round every negative value toward zero (-150 ppb would read -149).
inline i32 VnRoundI32(f64 x)
{
    return VnTruncI32(std::floor(x + 0.5));
}

// Nearest integer, halves away from zero, saturating like the truncation.
inline i32 VnRoundToI32(f64 x)
{
    return VnTruncI32(std::round(x));
}

// The low 16 bits of the truncated 32-bit value: the width a 16-bit field keeps.
inline u16 VnLow16(f64 x)
{
    return static_cast<u16>(static_cast<u32>(VnTruncI32(x)) & 0xFFFFu);
}

#endif // VNINC_INTCONV_H
