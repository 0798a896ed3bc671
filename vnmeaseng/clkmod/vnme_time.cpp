#include "vnmeaseng/clkmod/vnme_time.h"

#include <cmath>

namespace
{
const f64 kMs = 0.001;   // one code epoch, s
const f64 kBit = 0.02;   // one navigation bit, s
const f64 kPerSec = 1e3; // ms per s, us per ms, ns per us
const f64 kI32Limit = 2147483647.0;

f64 FracOf(f64 x, f64 period, bool positive)
{
    const f64 periods = std::trunc(x / period);
    if (!std::isfinite(periods))
    {
        return 0.0; // too large to reduce (or not a number): no position within the period
    }
    f64 r = x - periods * period;
    if (positive && r < 0.0)
    {
        r += period;
    }
    return r;
}

// The whole part of x and the rest scaled to the next unit.
i32 TakeWhole(f64* x)
{
    const f64 whole = std::trunc(*x);
    *x = (*x - whole) * kPerSec;
    return static_cast<i32>(whole);
}
} // namespace

f64 VnMeTime::Frac1ms(f64 x, bool positive)
{
    return FracOf(x, kMs, positive);
}

f64 VnMeTime::Frac20ms(f64 x, bool positive)
{
    return FracOf(x, kBit, positive);
}

f64 VnMeTime::MsOf20ms(f64 x)
{
    const f64 ms = std::trunc(x / kMs);
    if (!std::isfinite(ms))
    {
        return 0.0;
    }
    return ms * kMs - std::trunc(x / kBit) * kBit;
}

VnMeTime::Parts VnMeTime::Split(f64 seconds)
{
    Parts parts = {0, 0, 0, 0};
    if (!(std::fabs(seconds) < kI32Limit))
    {
        return parts;
    }
    parts.s = TakeWhole(&seconds);
    parts.ms = TakeWhole(&seconds);
    parts.us = TakeWhole(&seconds);
    parts.ns = TakeWhole(&seconds);
    return parts;
}

f64 VnMeTime::SinceS(f64 a, f64 b)
{
    return VnLmsFold((a - b) * 1000.0) / 1000.0;
}

u32 VnMeTime::CounterMs(f64 ms)
{
    static const f64 kCounterSpan = 4294967296.0; // the u32 counter's period
    if (!std::isfinite(ms))
    {
        return 0;
    }
    const f64 r = std::fmod(std::floor(ms), kCounterSpan);
    return static_cast<u32>(static_cast<i64>(r < 0.0 ? r + kCounterSpan : r));
}
