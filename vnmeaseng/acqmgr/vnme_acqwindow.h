// The acquisition window: where and how wide one search looks for a satellite. The window
// manager fills it; search objects, the assisted planner and the signal-processing machines
// read it.
#ifndef VNME_ACQWINDOW_H
#define VNME_ACQWINDOW_H

#include "vntypes.h"

// Flag bits of a window.
enum VnMeWinFlag
{
    VNME_WIN_BM = 1u << 0,  // code phase from a bit-synchronised measurement (modulo 20 ms)
    VNME_WIN_SS = 1u << 1,  // signal strength known
    VNME_WIN_NAV = 1u << 2, // navigation bits locked
    VNME_WIN_BL = 1u << 3,  // code phase known modulo 20 ms (bit timing known)
    VNME_WIN_VN = 1u << 4,  // PPS locked or a 1 Hz phase given by the host
};

// Bits of a window request.
enum VnMeWinReq
{
    VNME_WINREQ_PLAIN = 0,
    VNME_WINREQ_OFFSET1 = 1u << 0, // take the next offset of the first list
    VNME_WINREQ_OFFSET2 = 1u << 1, // take the next offset of the second list
    VNME_WINREQ_AIDED = 1u << 2,   // a window only with aiding, with the aiding's Doppler
    VNME_WINREQ_RECORD = 1u << 3,  // write the window as a binary log record
};

struct VnMeAcqWindow
{
    static constexpr f32 kNoStrength = -180.0f; // dBm: the window carries no strength

    u32 flags;       // VnMeWinFlag bits
    u32 flagsHigh;   // 0
    f32 strength;    // dBm; kNoStrength when unknown
    f64 doppler;     // fractional frequency
    f64 dopplerUnc;  // fractional
    f64 dopplerRate; // fractional per second; 0 without aiding
    f32 offset;      // fractional frequency offset to try, from the offset lists
    f64 codeEpochS;  // code-epoch time, local s
    f64 timeUnc;     // s; DBL_MAX when unknown

    bool Has(u32 flag) const { return (flags & flag) != 0; }
};

#endif // VNME_ACQWINDOW_H
