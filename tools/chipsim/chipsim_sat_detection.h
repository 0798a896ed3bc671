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

// Mean magnitude of a coherent sum at coherent SNR rho (signal power over the noise of one coherent
// sum), in units of one arm's noise spread: sqrt(pi/2) for noise alone.
double meanMagnitude(double rho);

// The bit searches' counts: a report's cell for a whole bit is this many times the mean magnitude
// of the bit's 20-ms sum, in one arm's noise spread (x 16 / 24); the chip's gain for those cells.
const double kBitCountsPerNoiseSpread = 1718.0;
// A whole bit's counts at a C/N0 (noise alone's at no signal: minus infinity).
double bitCountsOf(double cn0DbHz);

Detection detectionOf(u8 cohMs, u16 sums, double cn0DbHz);
// A reading as the chip's SNR byte (1 at the least, the byte's top at the most).
u8 snrByte(double reading);

} // namespace VnChipSim
