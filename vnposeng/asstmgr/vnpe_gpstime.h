// GPS time constants of the position engine (its time records are host records), and the rule that
// turns a truncated (10-bit) GPS week into a full week.
#ifndef VNPE_GPSTIME_H
#define VNPE_GPSTIME_H

#include "vntypes.h"
#include "vnconst.h"
#include "vnposeng/api/vnpe_host_records.h"

constexpr u32 VNPE_TIME_UNKNOWN = 0xFFFFFFFFu;
constexpr u32 VNPE_LMS_NONE = 0xFFFFFFFFu;

// A 10-bit week is taken as the week with the same value modulo 1024 in the 1024 weeks that start
// here (19 January 2025). Counting from 1024 instead put every date since April 2019 1024 weeks
// early; no receiver running this software can see an earlier week.
constexpr u32 VNPE_GPS_BASE_WEEK = 2350u;    // weeks
constexpr u32 VNPE_GPS_WEEK_MODULUS = 1024u; // weeks: the 10-bit broadcast week; IS-GPS-200

// The widest week count a truncated time may carry (a full 16-bit week).
constexpr u32 VNPE_MAX_WEEK_MODULUS = 65536u; // weeks
// A power of two up to VNPE_MAX_WEEK_MODULUS: a modulus the time manager folds weeks with.
bool VnPeIsWeekModulus(u32 modulus);

// A week below 1024 is a 10-bit week and is resolved; a full week is taken as it is.
u32 VnPeResolveGpsWeek(u32 week);

// A GPS time whose week is known only modulo a power of two (1024 for a 10-bit week, 256 for an
// 8-bit week, 1 when the week is unknown).
struct VnPeTruncTime
{
    u32 ms;
    u32 week;
    u32 modulus;
};

// Week and millisecond of week as the host or a stored record gives them.
struct VnPeWeekMs
{
    u16 week;
    u32 ms;
};

#endif // VNPE_GPSTIME_H
