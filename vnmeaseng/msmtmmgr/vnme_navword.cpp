// Navigation-word checks (IS-GPS-200 parity, preamble, hand-over word) and bit-time arithmetic.
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

#include "vnnavparity.h"

namespace
{
using VnNavParity::kDataBits;
const u32 kLowPair = 3u; // D29 D30 of a word

u32 Magnitude(i32 v)
{
    return v < 0 ? static_cast<u32>(-static_cast<i64>(v)) : static_cast<u32>(v);
}
} // namespace

namespace VnMeNavWord
{
bool PassesParity(u32 slot)
{
    for (u32 k = 0; k < 6; ++k)
    {
        if (VnNavParity::OddBits(slot & VnNavParity::CheckSum(k)))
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
