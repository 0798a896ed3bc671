// What the filter keeps for its outputs: the held values of the fix record, the per-fix
// bookkeeping (dynamics, multipath, indoor and outdoor, flying), the oscillator calibration, the
// smoothing of the reported position and the rows the HDOP is computed from.
#ifndef VNPE_KFOUT_H
#define VNPE_KFOUT_H

#include "vntypes.h"

// Initial-position modes of the position manager.
enum VnPeInitMode
{
    SKF_AUTO = 0,
    SKF_EST = 1,
    SKF_NAVRAM = 3,
};

// The position the filter starts from next.
struct VnPeInitPos
{
    f64 lla[3];   // deg, deg, m
    f32 horizUnc; // m
    f32 altUnc;   // m
    f64 vel[2];   // north, east m/s
    f64 drift;    // m/s
    u32 time;     // chip ms
    u32 mode;     // VnPeInitMode
};

struct VnPeKfConfig
{
    VnPeInitPos initPos;
};

// The position manager's values kept beside the saved output snapshot (rounded to single
// precision when saved).
struct VnPeSnapshotExtra
{
    u32 time;     // chip ms of the update it was saved from
    f64 dtsVar;   // s^2
    f64 biasVar;  // m^2
    f64 driftVar; // (m/s)^2
    f64 bias;     // m
    u8 hadUpdate; // the epoch it was saved in ran an update
};

// The oscillator's offset as calibrated from the filter's drift.
struct VnPeOscCal
{
    f32 ppb;
    f32 var;  // ppb^2
    u32 time; // chip ms
    u8 valid;
};

// The HDOP's geometry: the pseudorange rows of the last update's final pass, columns north,
// east, down, clock bias, time offset.
struct VnPeHdopRows
{
    enum
    {
        kRoom = 12,
        kCols = 5,
    };
    f64 row[kRoom][kCols];
    u32 count;
};

// Held, smoothed and per-fix values of the output step.
struct VnPeKfOutput
{
    enum
    {
        kSpeedHistory = 3,
    };
    // Held outputs.
    f64 heldSpeed;    // m/s
    f64 heldHeading;  // rad
    f64 heldLla[3];   // the altitude is not held: the output takes the solution's
    f64 heldErr;      // m: the estimated accuracy of the solution the held position came from
    u32 firstFixTime; // chip ms

    // Dynamics model.
    u8 speedTimesSet;
    u32 fastTime;   // last speed above 19.4 m/s
    u32 movingTime; // last speed above 4.2 m/s
    f64 speedHistory[kSpeedHistory];
    u32 speedIndex;

    // Multipath mode (the mode itself is the filter's multipath input); an epoch counts as
    // multipath when the hold check dropped a pseudorange in it.
    i16 mpCount;

    u8 outdoor;
    u8 flying;    // bFlyingConfirmed
    u8 highSpeed; // bHighSpeedConfirmed
    VnPeOscCal cal;

    // Smoothed reported position.
    f64 smLla[3];
    f64 smErr;
    u32 smTime;

    VnPeHdopRows hdopRows;
};

#endif // VNPE_KFOUT_H
