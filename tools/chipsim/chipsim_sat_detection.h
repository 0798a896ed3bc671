// The chip's SNR of a search dwell, from the signal's C/N0 and the integration alone: the rise of
// the peak's non-coherent sum of correlator magnitudes over the noise's, in the chip's steps of
// the noise's spread.
#pragma once

#include "vntypes.h"

namespace VnChipSim
{

// The reading's mean and spread (in SNR steps) after coherent ms x non-coherent sums.
struct Detection
{
    double mean;
    double sigma;
};

Detection detectionOf(u8 cohMs, u16 sums, double cn0DbHz);
// A reading as the chip's SNR byte (1 at the least, the byte's top at the most).
u8 snrByte(double reading);

} // namespace VnChipSim
