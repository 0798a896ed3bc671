// One report of a signal-processing machine, and the per-satellite state it is merged into.
#ifndef VNME_SIGMEAS_H
#define VNME_SIGMEAS_H

#include "vntypes.h"
#include "vnmeaseng/msmtmmgr/vnme_framestate.h"

// Flag bits of a report.
enum VnMeSigFlag
{
    VNME_SIG_SS = 1u << 0,   // signal strength valid
    VNME_SIG_RSV1 = 1u << 1, // reserved; cleared when a peak is merged
    VNME_SIG_BM = 1u << 2,   // bit-boundary measurement present
    VNME_SIG_TMT = 1u << 3,  // time tag valid
    VNME_SIG_PK = 1u << 4,   // code peak valid
    VNME_SIG_DOP = 1u << 5,  // Doppler valid
    VNME_SIG_CP = 1u << 6,   // carrier phase valid
    VNME_SIG_EP = 1u << 7,   // epoch count valid
    VNME_SIG_NAV = 1u << 8,  // set: data bits from the navigation message; clear: chip-decoded
    VNME_SIG_BL = 1u << 9,   // bit lock
    VNME_SIG_ALT = 1u << 10, // report of an alternate scan
};

struct VnMeSigMeas
{
    u8 svId;    // 1..51
    u8 group;   // measurement group of the reporting channel; 0 = none
    u8 channel; // chip channel 0..11
    u32 flags;  // VnMeSigFlag bits
    u32 flagsHigh;
    u32 detail;     // passed through to the measurement set
    f32 strength;   // dBm
    u32 epochCount; // ms
    f64 doppler;    // fractional frequency offset
    f64 dopplerUnc;
    f64 carrierPhase; // m
    f32 carrierPhaseUnc;
    f32 peakOffset;    // s, code peak relative to the time tag
    f32 peakOffsetUnc; // s
    f64 propagation;   // s; 0 in every report
    f64 timeTag;       // s, local scale
    u32 kind;          // kind of report of the reporting machine
};

// The merged state of one satellite.
struct VnMeSvState
{
    enum
    {
        kNoBitLock = 0xFFFFFFFFu, // no report with bit lock yet
    };
    VnMeSigMeas meas;
    VnMeFrameState frame;
    u8 svId;
    u32 lastBitLockS; // whole seconds of the time tag of the last report with bit lock
};

#endif // VNME_SIGMEAS_H
