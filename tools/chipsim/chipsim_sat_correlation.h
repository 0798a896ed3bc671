// What a correlator keeps of a satellite's signal against its replica: the code's triangle, one
// chip wide each side of the code, and the carrier's sinc over the coherent integration. Every
// report that shows the signal (powers, SNR, vector heights) takes it through this one shape.
#pragma once

#include <algorithm>
#include <cmath>

#include "vntypes.h"

namespace VnChipSim
{

const double kPi = 3.14159265358979323846; // the carrier's turns, here and in the bit sums

// The amplitude share the replica keeps some chips off the code (none beyond one chip).
inline double codeGain(long double chipsOff)
{
    return static_cast<double>(std::max(0.0L, 1.0L - std::fabs(chipsOff)));
}

// The amplitude share a carrier some Hz off keeps over a coherent sum of cohMs.
inline double frequencyGain(double hz, u8 cohMs)
{
    const double x = kPi * hz * cohMs / 1000.0;
    return x == 0.0 ? 1.0 : std::fabs(std::sin(x) / x);
}

// A strength after an amplitude share: the floor keeps a signal the replica misses finite, far
// under any noise.
inline double strengthAfter(double dbm, double gain)
{
    const double kLeastGain = 1e-6; // -120 dB
    return dbm + 20.0 * std::log10(std::max(kLeastGain, gain));
}

} // namespace VnChipSim
