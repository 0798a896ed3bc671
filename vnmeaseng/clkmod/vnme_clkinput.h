// The record form of a clock observation and of the clock model's state: the oscillator's
// fractional frequency offset and the received-time bias (known modulo 1 ms or 20 ms), each with
// its uncertainty, and the flags that say which of them is good enough to narrow acquisition.
#ifndef VNME_CLKINPUT_H
#define VNME_CLKINPUT_H

#include <cfloat>

#include "vntypes.h"

// Validity bits of a clock record and of the clock filters.
enum VnMeClkFlag
{
    SUBBIT_VALID = 0x01,    // bias known within the 20-ms bit (sub-bit sync)
    SUBEPOCH_VALID = 0x02,  // bias known within the 1-ms code epoch (sub-epoch limit)
    OSCOFFSET_VALID = 0x04, // oscillator offset known
};

struct VnMeClkInput
{
    u32 flags;     // VnMeClkFlag bits
    u32 flagsHigh; // 0
    u32 time;      // local ms the record refers to
    f64 offset;    // oscillator offset, fractional (ppb = value x 1e9)
    f64 offsetUnc; // fractional
    f64 bias;      // received-time bias, s
    f64 biasUnc;   // s

    // No knowledge at a time: the widest offset uncertainty and an unknown bias.
    static VnMeClkInput Empty(u32 timeMs)
    {
        VnMeClkInput r = {0, 0, timeMs, 0.0, kUnknownOffsetUnc, 0.0, DBL_MAX};
        return r;
    }
    bool Has(u32 flag) const { return (flags & flag) != 0; }

    static constexpr f64 kUnknownOffsetUnc = 5e-6; // 5 ppm: an offset that says nothing
};

#endif // VNME_CLKINPUT_H
