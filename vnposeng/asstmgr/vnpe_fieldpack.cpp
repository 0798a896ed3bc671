/*
 * Converts between broadcast word bits, raw integer fields and scaled engineering values, all
 * driven by piece and scale tables. VnPeGatherFields builds each field from its pieces,
 * VnPeWordFromFields reverses this for one word, and VnPeScaleRaw and VnPeUnscale map between raw
 * and scaled values.
 */
#include "vnposeng/asstmgr/vnpe_fieldpack.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_timelinks.h"

namespace
{
// A scaled value read back can fall a rounding error short of its integer; truncation must
// still give that integer back (units of the field's last bit).
const f64 kTruncSlack = 1e-6;

u32 Mask(u32 width)
{
    // A width of 32 is special-cased because 1u << 32 is undefined.
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}
} // namespace

i32 VnPeSignExtend(u32 raw, u32 width)
{
    // Example: raw 0x3FF with width 10 has its top bit set, so the result is 0x3FF | ~0x3FF = -1.
    if (width >= 32 || !((raw >> (width - 1)) & 1u))
    {
        return static_cast<i32>(raw);
    }
    return static_cast<i32>(raw | ~Mask(width));
}

f64 VnPeScaleRaw(i32 raw, const VnPeFieldScale& scale)
{
    f64 value = std::ldexp(static_cast<f64>(raw), scale.scaleExp);
    return scale.semicircles ? value * VNPE_GPS_PI : value;
}

i32 VnPeUnscale(f64 value, const VnPeFieldScale& scale, bool round)
{
    f64 units = scale.semicircles ? value / VNPE_GPS_PI : value;
    f64 raw = std::ldexp(units, -scale.scaleExp);
    // The slack pushes the value away from zero before truncation, so 2.9999999 still becomes 3
    // and -2.9999999 becomes -3.
    raw = round ? std::round(raw) : std::trunc(raw + std::copysign(kTruncSlack, raw));
    // Values beyond the field are the caller's; keep the conversion itself defined.
    if (!(raw >= -2147483648.0 && raw <= 4294967295.0))
    {
        // NaN fails both comparisons and also lands here as 0.
        return 0;
    }
    // Positive values go through u32, so a 32-bit unsigned field above INT32_MAX keeps its bit
    // pattern.
    return raw < 0 ? static_cast<i32>(raw) : static_cast<i32>(static_cast<u32>(raw));
}

void VnPeGatherFields(const VnPeWordPiece* pieces, u32 count, const u32* words, u32 firstWord,
                      u32* raw)
{
    // Fields are cleared first because one field may be split over several pieces that are ORed in
    // one by one.
    for (u32 i = 0; i < count; ++i)
    {
        raw[pieces[i].field] = 0;
    }
    for (u32 i = 0; i < count; ++i)
    {
        const VnPeWordPiece& p = pieces[i];
        u32 bits = (words[p.word - firstWord] >> p.lsb) & Mask(p.width);
        raw[p.field] |= bits << p.shift;
    }
}

u32 VnPeWordFromFields(const VnPeWordPiece* pieces, u32 count, u32 word, const u32* raw)
{
    u32 out = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const VnPeWordPiece& p = pieces[i];
        if (p.word == word)
        {
            out |= ((raw[p.field] >> p.shift) & Mask(p.width)) << p.lsb;
        }
    }
    return out;
}

bool VnPeWordsClean(const u32* words, u32 firstWord, u32 first, u32 last)
{
    for (u32 n = first; n <= last; ++n)
    {
        if (words[n - firstWord] & VN_NAV_WORD_ERROR_MASK)
        {
            return false;
        }
    }
    return true;
}
