// The data words (3-10) of each subframe the simulated satellites send, laid out by the tables
// of IS-GPS-200 (figures 20-1 and 20-2): subframes 1-3 of an ephemeris, the almanac pages,
// page 18 (ionosphere and UTC), the two pages 25 and the pages without data.
#pragma once

#include "vntypes.h"
#include "tools/chipsim/nav/chipsim_nav_fields.h"
#include "tools/chipsim/nav/chipsim_nav_words.h"

namespace VnChipSim
{

// The SV ids of subframe 4 and 5 pages that carry no almanac (IS-GPS-200 table 20-V).
constexpr u32 kSvIdDummy = 0;      // an almanac page of a satellite that has none
constexpr u32 kSvIdIonoUtc = 56;   // subframe 4 page 18
constexpr u32 kSvIdPage25Sf4 = 63; // A-S and configurations of all, health of SV 25-32
constexpr u32 kSvIdPage25Sf5 = 51; // toa, WNa and health of SV 1-24
constexpr u32 kFirstSf4AlmanacSv = 25;
constexpr u32 kMaxGpsSv = 32;

// Subframe 1, 2 or 3 of an ephemeris (the week's low 10 bits in subframe 1).
void EphemerisDataWords(const RawEphemeris& eph, u32 subframeId, u32 data[kNavWords]);
// An almanac page (data id 01) with the almanac's SV id.
void AlmanacDataWords(const RawAlmanac& alm, u32 data[kNavWords]);
void IonoUtcDataWords(const RawIonoUtc& ionoUtc, u32 data[kNavWords]);
// Page 25 of subframe 5: toa (2^12 s), WNa and the six health bits of SV 1-24 (health[prn]).
void Page25Sf5DataWords(i64 toa, i64 wna, const u8 health[kMaxGpsSv + 1], u32 data[kNavWords]);
// Page 25 of subframe 4: every satellite's A-S and configuration, the health of SV 25-32.
void Page25Sf4DataWords(const u8 health[kMaxGpsSv + 1], u32 data[kNavWords]);
// A page with only its data id and SV id; the other bits (the TLM message's too) a fixed filler.
void FillerPageDataWords(u32 svId, u32 data[kNavWords]);

} // namespace VnChipSim
