// The number formats of a satellite channel's reports: packed correlation magnitudes, the track
// report's power as mantissa and exponent, the timing part of a report, and data-bit arrays.
#pragma once

#include <vector>

#include "vntypes.h"
#include "tools/chipsim/chipsim_layouts.h"
#include "tools/chipsim/chipsim_receiver.h"

namespace VnChipSim
{

// An 11-bit mantissa M in bits 5..15 and a shift S in bits 0..4: the value is (M << 21) >> S.
u16 packMagnitude(u32 value);
u32 unpackMagnitude(u16 code);

// A fraction in (-1, 1) as 12 bits: sign in bit 11, exponent e in bits 8..10 and mantissa m in
// bits 0..7; e < 7 is (m / 512 + 0.5) / 2^e, e = 7 is m / 32768 (the smallest magnitudes).
u16 packFraction(double f);

// Correlation values, two to a word (low half first); the last word carries one when odd.
void putVector(Words& w, u8 firstWord, const std::vector<u32>& values);

// A power as an 8-bit mantissa and the exponent fields (addend, subtrahend); values above 32 bits
// saturate.
struct PowerCode
{
    u8 mantissa;
    u8 expAdd;
    u8 expSub;
};
PowerCode encodePower(long double value);

// The timing part of a report: the first tick at or after an instant, the instant's distance
// before it (1/256 tick), and the carrier phase at that tick in cycles (16 bits and 1/256).
struct TimingCode
{
    u32 tick;
    u8 timeFrac;
    u16 phaseInt;
    u8 phaseFrac;
};
TimingCode encodeTiming(TickTime at, long double phaseCycles);
void putTiming(Words& w, const TimingCode& t);

// Bits packed first bit in bit 31 of the first word; the last word holds its bits right-aligned,
// as the chip sends a partial word.
std::vector<u32> packBits(const std::vector<u8>& bits);

} // namespace VnChipSim
