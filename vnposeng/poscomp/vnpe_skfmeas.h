// One filter measurement as the position manager packs it and the Kalman filter consumes it.
#ifndef VNPE_SKFMEAS_H
#define VNPE_SKFMEAS_H

#include "vntypes.h"

// What a filter measurement's value is.
enum SkfMeasKind
{
    SKF_MEAS_PR = 0,   // pseudorange part within one millisecond of range, m
    SKF_MEAS_TIME = 1, // time offset, s
    SKF_MEAS_RR = 2,   // range rate, m/s
    SKF_MEAS_ALT = 3,  // altitude, m
};

struct SkfMeas
{
    f64 value;
    f64 sigma;     // in the value's unit
    u32 kind;      // SkfMeasKind
    u32 time;      // chip ms of the measurement set
    i32 prIntMs;   // whole milliseconds of the pseudorange; -1 unknown
    i32 bitEdgeMs; // navigation-bit edge phase 0..19; -1 unknown
    u8 use;        // the update takes the measurement only while set; the checks clear it
    u8 use2;       // range rates: the satellite's strong flag
    f64 signal;    // dBm
    u16 svId;      // 1..32 GPS, 33..51 SBAS

    // A new record: zero, both millisecond fields unknown.
    void Reset()
    {
        value = 0.0;
        sigma = 0.0;
        kind = SKF_MEAS_PR;
        time = 0;
        prIntMs = -1;
        bitEdgeMs = -1;
        use = 0;
        use2 = 0;
        signal = 0.0;
        svId = 0;
    }
};

#endif // VNPE_SKFMEAS_H
