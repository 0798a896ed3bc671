// Packed unsigned encoding.
#include "vnmeaseng/asic/vnme_asicutils.h"

#include "vn_frame/vnutils/vnutl_utils.h"

// Converts unsigned values to and from a packed code. The top expBits bits hold an exponent k and
// the rest a mantissa; values below 2^mantBits are stored unchanged with k = 0. EncodePacked
// truncates a value down to its step and saturates past the largest exponent, and DecodePacked
// returns the low edge of a code's step. EncodePackedNearest decodes the truncated code and the
// next one up, then picks the closer.
static const char kModule[] = "vnme_asicutils";

namespace
{
// Widths are the engine's own constants; codes are at most 32 bits wide.
void CheckWidths(u8 bits, u8 expBits)
{
    VN_ASSERT(kModule, bits > expBits && bits <= 32 && expBits < 6);
}

u64 Ones(u32 count)
{
    // Done in 64 bits so that a count of 32 still yields 0xFFFFFFFF.
    return (static_cast<u64>(1) << count) - 1;
}
} // namespace

u32 VnMeAsicUtils::EncodePacked(u32 value, u8 bits, u8 expBits)
{
    CheckWidths(bits, expBits);
    const u32 mantBits = bits - expBits;
    u64 bound = static_cast<u64>(1) << mantBits;
    if (value < bound)
    {
        return value;
    }
    const u32 maxExp = static_cast<u32>(Ones(expBits));
    u32 k = 0;
    // Doubles the bound until it passes the value; e.g. bits 8, expBits 3, value 100: the bound
    // goes 32, 64, 128, so k = 2.
    while (bound <= value && k < maxExp)
    {
        bound <<= 1;
        ++k;
    }
    if (bound <= value)
    {
        return static_cast<u32>(Ones(bits));
    }
    const f32 half = static_cast<f32>(bound >> 1);
    // For 100: half is 64 and (36 / 64) * 32 = 18, so the code is (2 << 5) | 18 = 82, which
    // decodes back to 18 * 2 + 64 = 100.
    const u32 mantissa = static_cast<u32>((static_cast<f32>(value) - half) / half *
                                          static_cast<f32>(static_cast<u64>(1) << mantBits));
    return (k << mantBits) | mantissa;
}

u32 VnMeAsicUtils::DecodePacked(u32 code, u8 bits, u8 expBits)
{
    CheckWidths(bits, expBits);
    const u32 mantBits = bits - expBits;
    const u32 k = static_cast<u32>((code >> mantBits) & Ones(expBits));
    const u32 mantissa = static_cast<u32>(code & Ones(mantBits));
    if (k == 0)
    {
        return mantissa;
    }
    return static_cast<u32>((static_cast<u64>(mantissa) << (k - 1)) +
                            (static_cast<u64>(1) << (k + mantBits - 1)));
}

u32 VnMeAsicUtils::EncodePackedNearest(u32 value, u8 bits, u8 expBits)
{
    const u32 code = EncodePacked(value, bits, expBits);
    if (code == Ones(bits))
    {
        return code;
    }
    const f64 below = static_cast<f64>(value) - DecodePacked(code, bits, expBits);
    const f64 above = static_cast<f64>(value) - DecodePacked(code + 1, bits, expBits);
    const f64 distBelow = below < 0 ? -below : below;
    const f64 distAbove = above < 0 ? -above : above;
    return distAbove < distBelow ? code + 1 : code;
}
