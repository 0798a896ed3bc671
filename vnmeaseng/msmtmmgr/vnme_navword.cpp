// Navigation-word checks (IS-GPS-200 parity, preamble, hand-over word) and bit-time arithmetic.
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{
// Parity check sums over a slot: each holds D29* or D30*, the data bits of one parity
// equation and its parity bit, so a valid word gives an even sum in either polarity.
const u32 kParityMasks[6] = {0xBB1F34A0u, 0x5D8F9A50u, 0xAEC7CD08u,
                             0x5763E684u, 0x2BB1F342u, 0xCB7A89C1u};
const u32 kDataBits = 0x3FFFFFC0u; // bits 29..6: the 24 data bits
const u32 kLowPair = 3u;           // D29 D30 of a word

u32 OddBits(u32 v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1u;
}

u32 Magnitude(i32 v)
{
    return v < 0 ? static_cast<u32>(-static_cast<i64>(v)) : static_cast<u32>(v);
}
} // namespace

namespace VnMeNavWord
{
bool PassesParity(u32 slot)
{
    for (u32 mask : kParityMasks)
    {
        if (OddBits(slot & mask))
        {
            return false;
        }
    }
    return true;
}

bool IsTlm(u32 slot)
{
    return (slot & kPreambleField) == kTlmPattern || (~slot & kPreambleField) == kTlmPattern;
}

How DecodeHow(u32 slot)
{
    u32 w = (slot & kLowPair) == kLowPair ? ~slot : slot;
    if (w & kWeak) // D30* set: the data bits were sent inverted
    {
        w ^= kDataBits;
    }
    How how;
    how.towCount = (w >> 13) & 0x1FFFFu;
    how.subframeId = static_cast<u8>((w >> 8) & 7u);
    how.valid = (w & kLowPair) == 0 && how.towCount < kTowCounts &&
                how.subframeId == SubframeIdOf(how.towCount);
    return how;
}

u32 Decode(u32 slot)
{
    u32 word = slot & kWordBits;
    return (slot & kWeak) ? word ^ kWordBits : word;
}
} // namespace VnMeNavWord

namespace VnMeBitTime
{
i32 Offset(i32 diffMs)
{
    u32 bits = ((Magnitude(diffMs) + kBitMs / 2) / kBitMs) % kSubframeBits;
    return diffMs < 0 ? -static_cast<i32>(bits) : static_cast<i32>(bits);
}

u32 Tolerance(i32 diffMs)
{
    const u64 kDriftPerMillion = 13; // clock drift allowed, parts per million
    const u64 kRounding = 500000;    // half a million: rounds the drift to whole ms
    const u64 kMarginMs = 33;        // added before whole bits are taken
    u64 driftMs = (Magnitude(diffMs) * kDriftPerMillion + kRounding) / 1000000u;
    return static_cast<u32>((driftMs + kMarginMs) / kBitMs);
}

u32 Distance(i32 a, i32 b)
{
    u32 d = Magnitude(a - b) % kSubframeBits;
    return d < kSubframeBits - d ? d : kSubframeBits - d;
}

bool Consistent(u32 aMs, u32 bMs)
{
    i32 diff = static_cast<i32>(aMs - bMs);
    return Distance(Offset(diff), 0) < kMaxTolerance && Tolerance(diff) < kMaxTolerance;
}
} // namespace VnMeBitTime
