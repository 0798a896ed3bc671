// The measurement set that the measurement engine hands to the position engine at every epoch:
// a header with the epoch's target time and 24 satellite entries. The list ends at the first
// entry whose satellite id is kEndId, so at most 23 entries carry measurements.
#ifndef VNMEAS_H
#define VNMEAS_H

#include <cfloat>

#include "vntypes.h"

// Entry flag bits.
enum VnMeasFlag
{
    VN_MEAS_CL = 0x001,  // code peak valid: the position engine uses only entries with it
    VN_MEAS_SL = 0x002,  // never set by the measurement engine
    VN_MEAS_BL = 0x004,  // bit lock usable
    VN_MEAS_FL = 0x008,  // frame lock
    VN_MEAS_STL = 0x010, // subframe time lock
    VN_MEAS_CSP = 0x020, // carrier phase not available (cycle slip)
    VN_MEAS_EP = 0x040,  // epoch count valid
    VN_MEAS_SS = 0x080,  // signal strength valid
    VN_MEAS_DLY = 0x100, // propagated by 500 ms or more
};

struct VnMeasSv
{
    enum
    {
        kEndId = 4095,
    };

    u16 svId;         // 1..51; kEndId ends the list
    u32 flags;        // VnMeasFlag bits
    u32 flagsHigh;    // 0
    u32 detail;       // the reporting machine's detail word, passed through
    u32 epochCount;   // ms, propagated to the target time
    f32 strength;     // dBm
    f64 rxTime;       // s: time of week with frame lock, else the part below 20 ms
    f64 reserved0;    // 0
    f64 reserved1;    // not written
    f64 rxTimeUnc;    // s
    f64 carrierPhase; // m, propagated to the target time
    f64 doppler;      // fractional frequency offset
    f64 dopplerUnc;   // fractional
    i32 propagation;  // ms from the measurement to the target time
    u32 trailing[2];  // 0

    // An entry that carries nothing: both uncertainties unknown.
    void Reset(u16 id)
    {
        svId = id;
        flags = 0;
        flagsHigh = 0;
        detail = 0;
        epochCount = 0;
        strength = 0.0f;
        rxTime = 0.0;
        reserved0 = 0.0;
        rxTimeUnc = DBL_MAX;
        carrierPhase = 0.0;
        doppler = 0.0;
        dopplerUnc = DBL_MAX;
        propagation = 0;
        trailing[0] = 0;
        trailing[1] = 0;
    }

    // The entry's debug line (measurement engine).
    void Log(const char* tag) const;
};

struct VnMeas
{
    enum
    {
        kEntries = 24,
    };

    i16 reserved0[4]; // 0
    u32 time;         // target time of the epoch, local ms
    i16 reserved1;    // 0
    f32 reserved2;    // 0
    VnMeasSv sv[kEntries];

    void Clear()
    {
        for (int i = 0; i < 4; ++i)
        {
            reserved0[i] = 0;
        }
        time = 0;
        reserved1 = 0;
        reserved2 = 0.0f;
        for (int i = 0; i < kEntries; ++i)
        {
            sv[i].Reset(VnMeasSv::kEndId);
        }
    }

    // The set's debug lines up to the terminator (measurement engine).
    void Log() const;
};

#endif // VNMEAS_H
