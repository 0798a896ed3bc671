// NCO words, noise references, power conversions and fixed-point helpers.
#include "vnmeaseng/dsp/vndsp_math.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vndsp_math";

namespace
{
// WrapTicks uses these as the half and the whole of the 32-bit tick range.
const f64 kTwo31 = 2147483648.0;
const f64 kTwo32 = 4294967296.0;

// Noise reference rows: a row applies from its shortest coherent length up to the next row's.
struct NoiseRow
{
    // NoiseRef takes the last row whose minCohMs is at or below the requested length, so rows must
    // stay in ascending order.
    u8 minCohMs;
    // Index 1 is read when the caller's secondColumn or flag argument is non-zero, index 0
    // otherwise.
    f32 column[2];
};

// RF types 1 and 3 have no reference from 6 ms on (0.0: no measurable signal).
const NoiseRow kNoiseRf13[] = {
    {1, {258128.0f, 258128.0f}},
    {2, {80665.0f, 80665.0f}},
    {3, {316206.8125f, 80665.0f}},
    {6, {0.0f, 0.0f}},
};

const NoiseRow kNoiseOther[] = {
    {1, {295233.875f, 295233.875f}},     {2, {119384.203125f, 119384.203125f}},
    {3, {238768.40625f, 58078.796875f}}, {5, {387192.0f, 98411.296875f}},
    {6, {151650.1875f, 38719.203125f}},  {11, {77438.40625f, 22586.19921875f}},
    {21, {96798.0f, 29039.3984375f}},    {41, {132290.59375f, 45172.3984375f}},
};

// round(256 x log2(1 + i / 32)).
const u8 kLog2Frac[32] = {0,   11,  22,  33,  44,  54,  63,  73,  82,  92,  100,
                          109, 118, 126, 134, 142, 150, 157, 165, 172, 179, 186,
                          193, 200, 207, 213, 220, 226, 232, 238, 244, 250};

// Shift that brings the highest set bit of a non-zero word to bit 31.
u32 LeadingZeros(u32 x)
{
    u32 s = 0;
    while (!(x & 0x80000000u))
    {
        x <<= 1;
        ++s;
    }
    return s;
}
} // namespace

u32 VnDspMath::CarrNcoWord(const VnDspFreqPlan& plan, f64 dopplerRatio)
{
    const f64 p = dopplerRatio * plan.m_dCarrNcoScale;
    // Rounds half away from zero: p = 2.5 gives 3, p = -2.5 gives -3, and exactly 0 stays 0.
    i64 q = 0;
    if (p > 0.0)
    {
        q = static_cast<i64>(p + 0.5);
    }
    else if (p < 0.0)
    {
        q = static_cast<i64>(p - 0.5);
    }
    // The rounded offset is subtracted from the intermediate-frequency word with unsigned wrap, so
    // the result is modulo 2^32.
    return plan.m_ulCarrNcoWord - static_cast<u32>(q);
}

u32 VnDspMath::CodeNcoWord(const VnDspFreqPlan& plan, bool highRate, f64 dopplerRatio)
{
    const f64 chipRate = highRate ? 5.115e6 : 2.046e6;
    // Taken modulo 2^32.
    return static_cast<u32>(
        static_cast<i64>((1.0 + dopplerRatio) * chipRate * plan.m_dFreqScale + 0.5));
}

f64 VnDspMath::BitEdgeSecs(u8 msIndex, f64 dopplerRatio)
{
    // Indices 0 to 9 count forward and 10 upward count back from 20: msIndex 3 with ratio 0 gives
    // -0.003 s, msIndex 15 gives +0.005 s.
    const i8 k = msIndex < 10 ? static_cast<i8>(msIndex) : static_cast<i8>(msIndex - 20);
    return k * -0.001 * (1.0 - dopplerRatio);
}

f64 VnDspMath::WrapTicks(f64 difference)
{
    // At most one period is added or removed: -4294967000 becomes 296.
    if (difference < -kTwo31)
    {
        return difference + kTwo32;
    }
    if (difference > kTwo31)
    {
        return difference - kTwo32;
    }
    return difference;
}

f32 VnDspMath::NcoToDopplerHz(const VnDspFreqPlan& plan, i32 ncoWord)
{
    f32 hz = static_cast<f32>(ncoWord / plan.m_dFreqScale - plan.m_dIfHz);
    return ncoWord < 0 ? -hz : hz;
}

f32 VnDspMath::NoiseRef(const VnDspFreqPlan& plan, u8 cohMs, u8 secondColumn)
{
    // Coherent length 0 has no row.
    VN_ASSERT(kModule, cohMs != 0);
    const bool rf13 = plan.m_ulRfType == 1 || plan.m_ulRfType == 3;
    const NoiseRow* rows = rf13 ? kNoiseRf13 : kNoiseOther;
    const u32 count = rf13 ? sizeof(kNoiseRf13) / sizeof(kNoiseRf13[0])
                           : sizeof(kNoiseOther) / sizeof(kNoiseOther[0]);
    u32 row = 0;
    // For other plans, cohMs 4 lands on the 3 ms row and cohMs 60 on the 41 ms row.
    while (row + 1 < count && cohMs >= rows[row + 1].minCohMs)
    {
        ++row;
    }
    return rows[row].column[secondColumn ? 1 : 0];
}

f32 VnDspMath::NormPower(const VnDspFreqPlan& plan, f32 value, u8 cohMs, u16 a, u8 b, u8 flag)
{
    // The reference is multiplied by both count arguments, so a zero row or a zero count gives
    // noise 0, which the guard below catches.
    const f32 noise = NoiseRef(plan, cohMs, flag) * a * b;
    // Without a noise reference nothing is measurable: no power rather than an infinite one.
    if (!(noise > 0.0f))
    {
        return 0.0f;
    }
    return value / noise;
}

f32 VnDspMath::NoiseScale(const VnDspFreqPlan& plan, f32 value, u8 cohMs, u8 n, u8 flag)
{
    // Scales by n squared: n = 4 multiplies by 16.
    return NoiseRef(plan, cohMs, flag) * value * static_cast<f32>(n * n);
}

f32 VnDspMath::PowerToDbm(f32 power, u8 n)
{
    if (!(power > 0.0f) || n == 0)
    {
        return VN_DSP_NO_SIGNAL_DBM;
    }
    // Power per count of n, with power 1 at -140 dBm: power 20 with n = 2 gives -130 dBm.
    return 10.0f * std::log10(power / n) - 140.0f;
}

f32 VnDspMath::DbmToPower(f32 dbm, u8 n)
{
    return std::pow(10.0f, (dbm + 140.0f) / 10.0f) * n;
}

i16 VnDspMath::Log2Q8(u32 x)
{
    if (x == 0)
    {
        return -4096;
    }
    const u32 s = LeadingZeros(x);
    const u32 top = x << s;
    // The integer part 31 - s sits in the upper byte; the five bits after the leading one index
    // the fraction table. x = 48 gives s = 26, index 16 gives 150, and 150 + (5 << 8) = 1430.
    return static_cast<i16>(kLog2Frac[(top >> 26) & 31] + ((31 - s) << 8));
}

f32 VnDspMath::CountsToDb(u16 counts, u8 n)
{
    if (n == 0)
    {
        return VN_DSP_NO_SIGNAL_DBM;
    }
    // counts x 65536 fits a u32 for any u16 counts, so the quotient is the count per n in Q16.
    const i32 log2 = Log2Q8((static_cast<u32>(counts) * 65536u) / n);
    // 197283 / 65536 is 10 x log10(2); the shift is arithmetic.
    const i32 db = ((log2 - 6144) * 197283 >> 16) - 35840;
    // 6144 (24 in Q8) is subtracted before the dB conversion and 35840 (140 dB in Q8) after it;
    // counts equal to n give about -164.09 dB.
    return static_cast<f32>(db) / 256.0f;
}

f32 VnDspMath::SqrtQ8(f32 x)
{
    if (!(x > 0.0f))
    {
        return 0.0f;
    }
    const f32 scaled = x * 65536.0f;
    // Saturate instead of converting an out-of-range float.
    const u32 v = scaled >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<u32>(scaled);
    if (v == 0)
    {
        return 0.0f;
    }
    const u32 b = 31 - LeadingZeros(v);
    // Starts at 2^(b/2), times 1.5 when b is odd, then takes three Newton steps: x = 4 gives v =
    // 2^18 and e = 512, which stays 512, so the result is 2.0.
    u32 e = 1u << (b / 2);
    if (b & 1)
    {
        e += e / 2;
    }
    for (int step = 0; step < 3; ++step)
    {
        e = (e + v / e) >> 1;
    }
    return static_cast<f32>(e) / 256.0f;
}

u16 VnDspMath::PackFloat16(u32 x)
{
    if (x == 0)
    {
        return 0;
    }
    const u32 s = LeadingZeros(x);
    // Keeps the top 11 bits, leading one included, above a 5-bit shift count: x = 1 packs to
    // 32799.
    return static_cast<u16>((((x << s) >> 21) << 5) | s);
}

f32 VnDspMath::InterpTable(f32 x, const f32* xs, const f32* ys, u8 n, u8 shape)
{
    VN_ASSERT(kModule, n >= 2);
    u32 i = 0;
    // Outside the table the end segment is used, so u leaves [0, 1] and the result extrapolates
    // linearly.
    if (x <= xs[0])
    {
        i = 0;
    }
    else if (x >= xs[n - 1])
    {
        i = n - 2;
    }
    else
    {
        while (i + 2 < n && xs[i + 1] <= x)
        {
            ++i;
        }
    }
    // Neighbouring xs must differ, or this divides by zero.
    f32 u = (x - xs[i]) / (xs[i + 1] - xs[i]);
    if (shape == 1 && u >= 0.0f && u <= 1.0f)
    {
        u = std::sqrt(u);
    }
    return (1.0f - u) * ys[i] + u * ys[i + 1];
}
