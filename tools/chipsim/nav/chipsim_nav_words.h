// The 30-bit words of a navigation subframe as a satellite sends them (IS-GPS-200 20.3.2 and
// 20.3.5): TLM and HOW around eight data words, each word's 24 data bits followed by its six
// parity bits. Words hold the source data bits D1..D24 in bits 29..6 and the parity in bits 5..0;
// on the air a word's data bits go inverted after a word that ended in D30 = 1.
#pragma once

#include "vntypes.h"
#include "vnnavsubframe.h"

namespace VnChipSim
{

// Data bits per word and words per subframe.
constexpr u32 kNavDataBits = 24;
constexpr u32 kNavWords = 10;

// The six parity bits D25..D30 of a word whose bits 31 and 30 hold the previous word's D29 and
// D30, and bits 29..6 its data bits.
u32 NavParity(u32 word);

// A subframe: TLM (preamble, the low 16 bits of data[0] as its message), HOW (the TOW count
// towCount of the next subframe's start, the subframe id), data words 3-10 from data[2..9]
// (24 bits each). Words 2 and 10 end in two bits chosen so that D29 = D30 = 0, so every word's
// parity holds with the subframe before it ending in 00.
VnNavSubFrame EncodeSubframe(u8 prn, u32 id, u32 towCount, const u32 data[kNavWords]);

// Writes fields one after the other into the 24-bit data words 3-10.
class DataWriter
{
public:
    explicit DataWriter(u32 data[kNavWords]) : data_(data) {}
    // The width low bits of value, most significant first.
    void put(u64 value, u32 width);

private:
    u32* data_;
    u32 bit_ = 0;
};

} // namespace VnChipSim
