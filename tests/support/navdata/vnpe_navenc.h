#pragma once

// Test encoder of GPS navigation subframes: broadcast ephemeris fields (subframes 1-3) and the
// pages of subframes 4 and 5 (almanac, page 18, page 25) into 30-bit words with their parity,
// as a satellite sends them and the frame manager hands them on (data bits 1..24 in bits 29..6,
// parity in bits 5..0). The words, TLM, HOW and parity are the chip simulator's encoder, which
// shares no code with the engine.

#include "vntypes.h"
#include "vnnavsubframe.h"
#include "tools/chipsim/nav/chipsim_nav_words.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace VnPeTest
{

// The six parity bits of a word whose bits 31..30 hold the previous word's D29*, D30*.
using VnChipSim::NavParity;

// Data words (24 bits each, words 1..10) of subframes 1..3 for an ephemeris and a 10-bit week.
void EphDataWords(const VnAsstEph& eph, u32 week, u32 data[3][10]);

// One subframe with TLM, HOW and parity; towCount is the HOW count (start of the next
// subframe / 6 s).
inline VnNavSubFrame EncodeSubframe(u16 prn, u32 id, u32 towCount, const u32 data[10])
{
    return VnChipSim::EncodeSubframe(static_cast<u8>(prn), id, towCount, data);
}

// Subframes 1..3 of one frame whose subframe 1 carries the HOW count towCount1.
void EncodeEph(const VnAsstEph& eph, u32 week, u32 towCount1, VnNavSubFrame out[3]);

// Data words of an almanac page (data ID 01) for a host-format almanac, sent with SV id svId.
void AlmPageDataWords(const VnAsstAlm& alm, u32 svId, u32 data[10]);
// Data words of subframe 4 page 18.
void Page18DataWords(const VnAsstIono& iono, const VnAsstUtc& utc, u32 data[10]);
// Data words of page 25: SV id 51 (subframe 5: toa and WNa, then health bytes) or 63 (subframe
// 4); the bits that are not toa or WNa come from fill.
void Page25DataWords(u32 svId, u32 toaRaw, u32 wna, u32 fill, u32 data[10]);

// The broadcast data bits (29..6) of a 30-bit word; word 10's last two data bits only make the
// parity work, so they are left out there.
inline u32 DataBits(u32 word, u32 wordNumber)
{
    return word & (wordNumber == 10 ? 0x3FFFFF00u : 0x3FFFFFC0u);
}

} // namespace VnPeTest
