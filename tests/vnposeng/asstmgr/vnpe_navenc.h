#pragma once

// Test encoder of GPS navigation subframes 1-3: broadcast ephemeris fields into 30-bit words
// with their parity, as a satellite sends them and the frame manager hands them on (data bits
// 1..24 in bits 29..6, parity in bits 5..0).

#include "vntypes.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"
#include "vnposeng/instance/vnpe_host_records.h"

namespace VnPeTest
{

// The six parity bits of a word whose bits 31..30 hold the previous word's D29*, D30*.
u32 NavParity(u32 word);

// Data words (24 bits each, words 1..10) of subframes 1..3 for an ephemeris and a 10-bit week.
void EphDataWords(const VnAsstEph& eph, u32 week, u32 data[3][10]);

// One subframe with TLM, HOW and parity; towCount is the HOW count (start of the next
// subframe / 6 s).
VnNavSubFrame EncodeSubframe(u16 prn, u32 id, u32 towCount, const u32 data[10]);

// Subframes 1..3 of one frame whose subframe 1 carries the HOW count towCount1.
void EncodeEph(const VnAsstEph& eph, u32 week, u32 towCount1, VnNavSubFrame out[3]);

} // namespace VnPeTest
