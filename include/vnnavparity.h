// GPS navigation-word parity (IS-GPS-200, the (32,26) Hamming code), shared by the engines: the
// measurement engine checks received words with it, the position engine stitches and rebuilds
// words with it.
//
// A word is held in 32 bits: the previous word's D29* and D30* in bits 31 and 30, then the 30
// bits of the word, D1 in bit 29 down to D30 in bit 0 (data D1..D24 in bits 29..6, parity
// D25..D30 in bits 5..0).
#ifndef VNNAVPARITY_H
#define VNNAVPARITY_H

#include "vntypes.h"

namespace VnNavParity
{
const u32 kD29Star = 0x80000000u;
const u32 kD30Star = 0x40000000u;
const u32 kWordBits = 0x3FFFFFFFu; // the 30 bits of the word
const u32 kDataBits = 0x3FFFFFC0u; // D1..D24

// The six parity equations D25..D30 over D29*, D30* and the source data bits d1..d24.
constexpr u32 kEquations[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                               0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};

// 1 when v has an odd number of set bits.
constexpr u32 OddBits(u32 v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1u;
}

// The parity bits D25..D30 (in bits 5..0) of the source data in bits 29..6 after D29*, D30*.
constexpr u32 Of(u32 word)
{
    u32 parity = 0;
    for (u32 equation : kEquations)
    {
        parity = parity << 1 | OddBits(word & equation);
    }
    return parity;
}

// Equation k with its own parity bit: over a word whose data bits are the source bits, its sum is
// zero for a valid word.
constexpr u32 WithParityBit(u32 k)
{
    return kEquations[k] | 1u << (5 - k);
}

// Equation k as a check sum over the received bits: D30* once more when the equation has an odd
// number of data bits, since every received data bit is the source bit complemented by D30*.
// Each sum then has an even number of bits, so a valid word sums to zero in either polarity.
constexpr u32 CheckSum(u32 k)
{
    return WithParityBit(k) ^ (OddBits(kEquations[k] & kDataBits) ? kD30Star : 0u);
}
} // namespace VnNavParity

#endif // VNNAVPARITY_H
