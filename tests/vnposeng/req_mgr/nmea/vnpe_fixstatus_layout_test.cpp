// The fix status is the sensor driver's wire format: every offset of the 488 bytes, checked by
// the compiler on each build (native and mingw alike).
#include <cstddef>

#include "vnposeng/api/vnpe_host_records.h"

// Each macro turns one expected offset into a static_assert whose message names it, e.g. "posValid
// at 294".
#define VN_AT(field, offset)                                                                       \
    static_assert(offsetof(VN_FIX_STATUS, field) == (offset), #field " at " #offset)
#define VN_SV_AT(field, offset)                                                                    \
    static_assert(offsetof(VnFixSvEntry, field) == (offset), #field " at " #offset)
#define VN_GPS_AT(field, offset)                                                                   \
    static_assert(offsetof(VnGpsTime, field) == (offset), #field " at " #offset)

// The total sizes are asserted too, so a field appended at the end cannot pass the offset checks
// unnoticed.
static_assert(sizeof(VN_FIX_STATUS) == 488, "the sensor driver takes 488 bytes");
static_assert(sizeof(VnFixSvEntry) == 18, "18-byte satellite entries");
VN_AT(measTimeMs, 0);
VN_AT(utcYear, 4);
VN_AT(utcMonth, 6);
VN_AT(utcDay, 8);
VN_AT(utcHour, 10);
VN_AT(utcMinute, 12);
VN_AT(utcSecond, 14);
VN_AT(utcMillisecond, 16);
VN_AT(utcMicrosecond, 18);
VN_AT(timeUncUs, 20);
VN_AT(gpsTime, 24);
// These offsets are relative to the VnGpsTime embedded at 24; week therefore sits at byte 24 of
// the record and ms at byte 28.
VN_GPS_AT(week, 0);
VN_GPS_AT(ms, 4);
VN_GPS_AT(us, 8);
VN_GPS_AT(ns, 10);
VN_GPS_AT(unc, 12);
VN_AT(svCount, 40);
// Fourteen 18-byte entries starting at 42 end at 42 + 14 * 18 = 294, exactly where posValid
// begins.
VN_AT(svTable, 42);
VN_SV_AT(present, 0);
VN_SV_AT(prn, 2);
VN_SV_AT(elevationDeg, 4);
VN_SV_AT(azimuthDeg, 6);
VN_SV_AT(smoothedLevelPlus174, 8);
VN_SV_AT(smoothedLevelDbm, 10);
VN_SV_AT(measuredLevelDbm, 12);
VN_SV_AT(measuredTenthsPlus1740, 14);
VN_SV_AT(measuredTenths, 16);
VN_AT(posValid, 294);
VN_AT(fixSource, 296);
VN_AT(fixFlags, 300);
VN_AT(latitude, 304);
VN_AT(longitude, 312);
VN_AT(altitude, 320);
VN_AT(hdop, 328);
VN_AT(estAccuracy, 336);
VN_AT(holdTerm, 344);
VN_AT(estAccuracy95, 352);
VN_AT(timeOffsetMs, 360);
VN_AT(timeOffsetUncUs, 364);
VN_AT(clockBias, 368);
VN_AT(speedValid, 376);
VN_AT(speedKnots, 384);
VN_AT(courseValid, 392);
VN_AT(courseDeg, 400);
VN_AT(oscOffsetPpb, 408);
VN_AT(oscUncPpb, 412);
VN_AT(svUsedCount, 414);
VN_AT(gpsUsedMask, 416);
VN_AT(sbasUsedMask, 420);
VN_AT(gpsMeasMask, 424);
VN_AT(gpsFineDopplerMask, 428);
VN_AT(sbasMeasMask, 432);
VN_AT(sbasFineDopplerMask, 436);
VN_AT(gpsPrMask, 440);
VN_AT(gpsRrMask, 444);
VN_AT(sbasPrMask, 448);
VN_AT(sbasRrMask, 452);
VN_AT(clockBiasUs, 456);
// reserved0 may take up to the 14 bytes from 458 to 472.
VN_AT(reserved0, 458);
VN_AT(elapsedReqS, 472);
VN_AT(powerMode, 480);
// reserved1 may fill the last 4 bytes, from 484 up to 488.
VN_AT(reserved1, 484);
