// The fix the navigation filter hands to the fix-status builder once per epoch. An epoch without
// a usable fix leaves the defaults: not valid, accuracy 9999 m, HDOP 999.
#ifndef VNPE_FIXRECORD_H
#define VNPE_FIXRECORD_H

#include "vntypes.h"

struct VnPeFixRecord
{
    // Hold bits.
    enum
    {
        kHoldSpeed = 0x01,   // speed follows the filter
        kHoldHeading = 0x02, // heading follows the filter
    };

    u32 fixKind; // 2 when the solution is valid
    u8 valid;
    u8 goodPosition;
    u32 solutionTime; // chip ms
    f64 latitude;     // degrees
    f64 longitude;    // degrees
    f64 altitude;     // m
    f64 heading;      // rad
    f64 headingVar;
    u8 headingValid;
    f64 speed; // m/s
    f64 speedVar;
    u8 speedValid;
    u8 holdBits;
    u16 svUsed;       // members of the used set
    u32 gpsPrMask;    // bit n-1 for satellite n, 1..32
    u32 gpsRrMask;    // range rates
    u32 sbasPrMask;   // bit n-33 for satellite n, 33..64
    u32 sbasRrMask;   // range rates
    i32 timeOffsetMs; // ms
    u32 timeUncUs;    // microseconds
    f64 clockBias;    // s
    f64 clockBiasUnc; // s
    f64 hdop;         // HDOP-like value
    f64 spare[2];     // 999 each
    f64 estAccuracy;  // m
    f64 holdTerm;     // set by the integrity checks
    f64 elapsedReqS;  // the leading request's elapsed time

    VnPeFixRecord() { Clear(); }

    void Clear()
    {
        fixKind = 0;
        valid = 0;
        goodPosition = 0;
        solutionTime = 0;
        latitude = 0.0;
        longitude = 0.0;
        altitude = 0.0;
        heading = 0.0;
        headingVar = 0.0;
        headingValid = 0;
        speed = 0.0;
        speedVar = 0.0;
        speedValid = 0;
        holdBits = 0;
        svUsed = 0;
        gpsPrMask = 0;
        gpsRrMask = 0;
        sbasPrMask = 0;
        sbasRrMask = 0;
        timeOffsetMs = 0;
        timeUncUs = 0;
        clockBias = 0.0;
        clockBiasUnc = 0.0;
        hdop = kNoDop;
        spare[0] = kNoDop;
        spare[1] = kNoDop;
        estAccuracy = kNoAccuracy;
        holdTerm = kNoAccuracy;
        elapsedReqS = 0.0;
    }

    // Defaults of an epoch without a fix.
    static constexpr f64 kNoDop = 999.0;
    static constexpr f64 kNoAccuracy = 9999.0;
};

#endif // VNPE_FIXRECORD_H
