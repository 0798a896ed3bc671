// Records the host hands to the engine through VnEngine, and the fix status the engine hands back.
// Layouts are fixed: hosts fill them field by field from their own sources. Records owned by later
// managers are declared only.
#ifndef VNPE_HOST_RECORDS_H
#define VNPE_HOST_RECORDS_H

#include "vntypes.h"

#include <cstddef>

// GPS time as week, millisecond of week and the parts below the millisecond (16 bytes).
struct VnGpsTime
{
    u16 week;
    u32 ms;  // millisecond of week, 0..604799999
    u16 us;  // 0..999
    u16 ns;  // 0..999
    u32 unc; // microseconds; 0xFFFFFFFF when GPS time is unknown
};

// Calendar time, UTC unless a caller says otherwise (20 bytes).
struct VnUtcTime
{
    u16 year;
    u16 month; // 1..12
    u16 day;
    u16 hour;
    u16 minute;
    u16 second;
    i16 millisecond;
    u16 microsecond;
    u32 unc; // microseconds
};

// One navigation-bit aid inside the time assistance (8 bytes).
struct VnAsstBitAidItem
{
    u8 prnIndex; // PRN - 1
    u8 unused;
    u16 tlmMessage;
    u8 antiSpoof;
    u8 alert;
    u16 tlmReserved;
};

// Time assistance: GPS time and up to 16 bit aids (only the low byte of the count is read).
struct VnAsstTime
{
    enum
    {
        kMaxItems = 16
    };
    u32 msOfWeek;
    u16 week;
    u16 itemCount;
    VnAsstBitAidItem items[kMaxItems];
};

// Reference-frequency status (16 bytes).
struct VnRefFreqStatus
{
    enum
    {
        kStatusLoad = 4 // loads the engine and also reaches the request machine
    };
    i32 offsetPpb;
    u16 uncertaintyPpb;
    u16 reserved;
    u32 status;
    u32 flags;
};

// Reference position.
struct VnAsstPos
{
    f64 latitudeDeg;
    f64 longitudeDeg;
    f64 altitudeM;
    f64 horizontalUncM;
    f64 verticalUncM;
};

// Host ephemeris: 35 raw broadcast values, one 32-bit word each; no week number.
struct VnAsstEph
{
    u32 svIndex; // PRN - 1
    u32 predicted;
    u32 unused;
    u32 codesOnL2;
    u32 uraIndex;
    u32 svHealth;
    u32 iodc;
    u32 l2PData;
    u32 reserved[4];
    i32 tgd;
    u32 toc;
    i32 af2;
    i32 af1;
    i32 af0;
    i32 crs;
    i32 deltaN;
    i32 m0;
    i32 cuc;
    u32 e;
    i32 cus;
    u32 sqrtA;
    u32 toe;
    u32 fitInterval;
    u32 aodo;
    i32 cic;
    i32 omega0;
    i32 cis;
    i32 i0;
    i32 crc;
    i32 omega;
    i32 omegaDot;
    i32 idot;
};

// Host almanac, raw broadcast values.
struct VnAsstAlm
{
    u8 svIndex; // PRN - 1
    u16 e;
    u8 toa;
    i16 deltaI;
    i16 omegaDot;
    u32 sqrtA;
    i32 omega0;
    i32 omega;
    i32 m0;
    i16 af1;
    i16 af0;
    i16 week;
    i16 health;
};

// Broadcast ionosphere: alpha0..3 (2^-30, 2^-27, 2^-24, 2^-24), beta0..3 (2^11, 2^14, 2^16, 2^16).
struct VnAsstIono
{
    i8 alpha[4];
    i8 beta[4];
};

// GPS-UTC parameters, raw broadcast values.
struct VnAsstUtc
{
    i32 a1;  // 2^-50 s/s
    i32 a0;  // 2^-30 s
    u8 tot;  // 2^12 s
    u8 wnt;  // 8-bit week
    i8 dtls; // s
    u8 wnlsf;
    u8 dn; // low 3 bits
    i8 dtlsf;
};

// The factory-test request's report of one epoch, handed to its callback.
struct VnFactTestResult
{
    i32 state; // -1 nothing yet, 0 signal seen, 1 Doppler measured, 2 performance window complete
    u16 prn;
    u16 present; // 1 when measured this epoch
    u8 averageReady;
    f64 levelDbm;
    f64 averageDbm;
    f64 levelPlus174;
    f64 averagePlus174;
    f64 lossDb; // -1.9
    u8 dopplerValid;
    f64 doppler; // s/s, the measured Doppler fraction negated
    f64 dopplerUnc;
    u16 pfmValid; // the performance monitor's parity figure was valid
    u32 parityPassed;
    u32 parityChecked;
    u32 cntinStatus;
    u8 cntinOk;
    f64 cntinOffset;
    u16 driftPresent;
    f64 driftEstimate;
    u8 chipStatus;
    u32 lostCount;
};

// One satellite of a measurement report (28 bytes).
struct VnMeasReportSv
{
    u32 svIndex;   // PRN - 1
    u32 cn0;       // dB-Hz
    i32 doppler;   // 0.2 Hz
    u32 wholeChip; // 0..1022
    u32 fracChip;  // 1/1024 chip
    u32 multipath; // 0..3
    u32 rmsCode;   // pseudorange RMS error: exponent x 8 + mantissa
};

// The measurement requests' report: GPS time and up to 12 satellites' code phases.
struct VnMeasReport
{
    enum
    {
        kMaxSv = 12
    };
    u32 towUncMs;
    u32 msOfWeekMod; // millisecond of week modulo 14400000
    u32 msOfWeek;
    i16 quality; // -1 unknown, else metres
    u32 count;   // entries below
    VnMeasReportSv sv[kMaxSv];
};

static_assert(sizeof(VnMeasReportSv) == 28, "measurement-report entry is 28 bytes");
static_assert(offsetof(VnMeasReport, msOfWeekMod) == 4, "measurement-report layout");
static_assert(offsetof(VnMeasReport, msOfWeek) == 8, "measurement-report layout");
static_assert(offsetof(VnMeasReport, quality) == 12, "measurement-report layout");
static_assert(offsetof(VnMeasReport, count) == 16, "measurement-report layout");
static_assert(offsetof(VnMeasReport, sv) == 20, "measurement-report layout");
static_assert(sizeof(VnMeasReport) == 356, "measurement report is 356 bytes");

// One satellite of the fix status (18 bytes).
struct VnFixSvEntry
{
    u8 present; // 1: the smoothed signal level is current
    u8 pad;
    i16 prn;          // 1..32 GPS, 33..51 SBAS
    i16 elevationDeg; // 1 when the range-aid generator has no entry
    i16 azimuthDeg;
    i16 smoothedLevelPlus174;
    i16 smoothedLevelDbm;
    i16 measuredLevelDbm; // -200 when not measured this epoch
    i16 measuredTenthsPlus1740;
    i16 measuredTenths;
};

// One epoch's report. Also the sensor driver's input format: 488 bytes, little-endian, every
// offset fixed (checked below), handed on by the host unchanged.
struct VN_FIX_STATUS
{
    enum
    {
        kMaxSv = 14
    };
    u32 measTimeMs; // chip millisecond of the epoch's measurement set
    u16 utcYear;
    u16 utcMonth;
    u16 utcDay;
    u16 utcHour;
    u16 utcMinute;
    u16 utcSecond;
    i16 utcMillisecond;
    u16 utcMicrosecond;
    u32 timeUncUs;
    VnGpsTime gpsTime;
    u16 svCount; // valid entries of svTable
    VnFixSvEntry svTable[kMaxSv];
    u8 posValid;
    u8 pad0;
    u32 fixSource; // 0 a computed fix, 5 the reference position of a timed-out single shot
    u32 fixFlags;  // bit 0 speed, bit 1 heading follow the filter
    f64 latitude;  // degrees, north positive
    f64 longitude; // degrees, east positive
    f64 altitude;  // metres
    f64 hdop;      // 99.0 until the first fix
    f64 estAccuracy;
    f64 holdTerm;
    f64 estAccuracy95;
    i32 timeOffsetMs;
    u32 timeOffsetUncUs;
    f64 clockBias; // seconds
    u8 speedValid;
    u8 pad1[7];
    f64 speedKnots;
    u8 courseValid;
    u8 pad2[7];
    f64 courseDeg; // [0, 360)
    i32 oscOffsetPpb;
    u16 oscUncPpb;
    i16 svUsedCount;
    u32 gpsUsedMask;  // bit n-1: GPS PRN n
    u32 sbasUsedMask; // bit n-33: SBAS PRN n
    u32 gpsMeasMask;
    u32 gpsFineDopplerMask;
    u32 sbasMeasMask;
    u32 sbasFineDopplerMask;
    u32 gpsPrMask;
    u32 gpsRrMask;
    u32 sbasPrMask;
    u32 sbasRrMask;
    u16 clockBiasUs;
    u8 reserved0[14];
    f64 elapsedReqS;
    u32 powerMode; // 0 power save off, 1 full power, 2 power save
    u32 reserved1;
};

static_assert(sizeof(VnGpsTime) == 16, "GPS time record is 16 bytes");
static_assert(sizeof(VnFixSvEntry) == 18, "fix-status satellite entry is 18 bytes");
static_assert(sizeof(VN_FIX_STATUS) == 488, "the sensor driver takes 488 bytes");
static_assert(offsetof(VN_FIX_STATUS, utcYear) == 4, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, timeUncUs) == 20, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, gpsTime) == 24, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, svCount) == 40, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, svTable) == 42, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, posValid) == 294, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, fixSource) == 296, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, latitude) == 304, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, hdop) == 328, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, estAccuracy95) == 352, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, timeOffsetMs) == 360, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, clockBias) == 368, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, speedValid) == 376, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, speedKnots) == 384, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, courseValid) == 392, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, courseDeg) == 400, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, oscOffsetPpb) == 408, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, oscUncPpb) == 412, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, svUsedCount) == 414, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, gpsUsedMask) == 416, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, sbasRrMask) == 452, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, clockBiasUs) == 456, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, elapsedReqS) == 472, "fix-status layout");
static_assert(offsetof(VN_FIX_STATUS, powerMode) == 480, "fix-status layout");

// One satellite of the acquisition assistance, in the RRLP coding (3GPP TS 44.031): every field
// an i16 slot (24 bytes).
struct VnAsstAcqEntry
{
    i16 svIndex;        // PRN - 1; 119..137 for SBAS PRN 120..138
    i16 doppler0;       // 2.5 Hz
    i16 doppler1;       // rate: doppler1 / 42 - 1 Hz/s
    u8 dopplerUncIndex; // 200 / 2^index Hz; the slot's low byte
    u8 pad;
    i16 codePhase;    // chips, 0..1022
    i16 intCodePhase; // ms
    i16 gpsBitNumber; // 0..3
    i16 searchWindow; // window index 0..15
    i16 azimuth;      // 11.25 degrees
    i16 elevation;    // 11.25 degrees
    i16 doppler1Present;
    i16 anglesPresent;
};

// Acquisition assistance: up to 14 satellites at one GPS millisecond of week (340 bytes).
struct VnAsstAcq
{
    enum
    {
        kMaxEntries = 14
    };
    i16 count;
    u32 msOfWeek;
    VnAsstAcqEntry entries[kMaxEntries];
};

static_assert(sizeof(VnAsstAcqEntry) == 24, "acquisition-assistance entry is 24 bytes");
static_assert(offsetof(VnAsstAcq, msOfWeek) == 4, "acquisition-assistance layout");
static_assert(offsetof(VnAsstAcq, entries) == 8, "acquisition-assistance layout");

// Which assistance the engine is missing, as the host's assistance-request callback receives it
// (288 bytes). Bits of flags: 0x01 some assistance needed, 0x02 reference position, 0x04
// ephemerides, 0x08 time, 0x10 almanac.
struct VnPeRqdAsstData
{
    enum
    {
        kPrns = 32,
        kFormat = 2,
    };
    u32 flags;
    u16 remainingS; // the leading request's remaining response time
    u32 accuracyM;  // the leading request's accuracy
    u16 zero;
    u32 refPosAgeS;     // 0xFFFFFFFF: no reference position
    i32 almAgeS[kPrns]; // index PRN - 1; 0x7FFFFFFF: no almanac
    u32 prnMask;        // bit n - 1: the ephemeris of PRN n is wanted
    u8 ephCount;        // N: usable ephemerides listed below
    u16 newestWeek;     // 10 bits
    u8 newestToe;       // low 8 bits of toe / 16 s
    u8 format;          // always 2
    u8 prn[kPrns];      // entries below N only
    u8 iode[kPrns];
    u16 expiresS[kPrns]; // seconds until toe + 7200 s; 0 when passed or time too uncertain
};

static_assert(sizeof(VnPeRqdAsstData) == 288, "required-assistance record is 288 bytes");
static_assert(offsetof(VnPeRqdAsstData, remainingS) == 4, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, accuracyM) == 8, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, zero) == 12, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, refPosAgeS) == 16, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, almAgeS) == 20, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, prnMask) == 148, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, ephCount) == 152, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, newestWeek) == 154, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, newestToe) == 156, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, format) == 157, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, prn) == 158, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, iode) == 190, "required-assistance layout");
static_assert(offsetof(VnPeRqdAsstData, expiresS) == 222, "required-assistance layout");

// Owned by the dead-reckoning code.
struct VnSensorData;

#endif // VNPE_HOST_RECORDS_H
