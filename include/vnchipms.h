// The chip's millisecond count ("lms") is a u32 that wraps every 2^32 ms, 49.7 days of chip
// uptime. Two counts are compared only through their difference on the counter's circle read as
// a signed value, which is right while they lie less than 2^31 ms (24.8 days) apart; compared as
// plain numbers, a count just after the wrap would lie 49.7 days before one just ahead of it.
#ifndef VNCHIPMS_H
#define VNCHIPMS_H

#include <cmath>

#include "vntypes.h"

// a - b in ms: positive when a lies after b.
inline i32 VnLmsDiff(u32 a, u32 b)
{
    return static_cast<i32>(a - b);
}

inline bool VnLmsBefore(u32 a, u32 b)
{
    return VnLmsDiff(a, b) < 0;
}

// The counter's circle for times kept in f64 ms (with their fraction): 2^32 ms.
constexpr f64 VN_LMS_CIRCLE_MS = 4294967296.0; // ms

// A difference of two f64 chip times in ms folded into [-2^31, 2^31); not a number stays so.
inline f64 VnLmsFold(f64 d)
{
    return d - VN_LMS_CIRCLE_MS * std::floor(d / VN_LMS_CIRCLE_MS + 0.5);
}

// An f64 chip time in ms brought onto the circle, [0, 2^32), its fraction kept.
inline f64 VnLmsOnCircle(f64 ms)
{
    return ms - VN_LMS_CIRCLE_MS * std::floor(ms / VN_LMS_CIRCLE_MS);
}

#endif // VNCHIPMS_H
