// GPS navigation words as the frame manager sees them, and its bit-time arithmetic.
//
// A word slot holds the previous word's D29*, D30* in bits 31..30 and the 30 received word bits
// in bits 29..0. A decoded word holds the 30 bits made upright (all inverted when D30* was 1),
// with bit 30 set when it was not reliably received and bit 31 set when it failed parity.
#ifndef VNME_NAVWORD_H
#define VNME_NAVWORD_H

#include "vntypes.h"
#include "vnconst.h"

namespace VnMeNavWord
{
enum : u32
{
    kWeak = 0x40000000u,         // fewer than 29 good bits, or obtained by combining
    kParityFailed = 0x80000000u, // the word failed parity
    kErasure = 0xC0000000u,      // no word
    kStatusBits = 0xC0000000u,
    kWordBits = 0x3FFFFFFFu,
    kSubframeS = 6,
    kTowCounts = VNPE_S_PER_WEEK / kSubframeS, // subframes in a week
    kPreambleField = 0xFFC00000u,
    kTlmPattern = 0x22C00000u, // D29* D30* = 00 and the preamble 10001011
};

// Navigation-word parity of a slot: every check sum over the slot is even.
bool PassesParity(u32 slot);
// A telemetry word in either polarity.
bool IsTlm(u32 slot);

struct How
{
    u32 towCount; // bits 29..13: the count at the end of its subframe
    u8 subframeId;
    bool valid;
};
// Reads a slot or an unmarked decoded word as a hand-over word.
How DecodeHow(u32 slot);

// The upright 30 bits of a slot (status bits clear).
u32 Decode(u32 slot);

// Subframe id of the subframe that ends at a TOW count.
inline u8 SubframeIdOf(u32 towCount)
{
    return static_cast<u8>((towCount + 4u) % 5u + 1u);
}
} // namespace VnMeNavWord

// Bit-time arithmetic on local milliseconds: 20 ms per bit, 300 bits per subframe.
namespace VnMeBitTime
{
enum : u32
{
    kBitMs = 20,
    kWordMs = 600,
    kSubframeMs = 6000,
    kSubframeBits = 300,
    kMaxTolerance = 3, // bits; beyond this the clock has drifted too far to trust
};

// Whole bits (rounded) from b to a, with the sign of a - b, modulo one subframe.
i32 Offset(i32 diffMs);
// Bits the clock may have drifted over a time difference (13 ppm, plus a rounding margin).
u32 Tolerance(i32 diffMs);
// Two times lie on the same subframe phase within the tolerance.
bool Consistent(u32 aMs, u32 bMs);
// Circular distance of two bit offsets within a subframe.
u32 Distance(i32 a, i32 b);
} // namespace VnMeBitTime

#endif // VNME_NAVWORD_H
