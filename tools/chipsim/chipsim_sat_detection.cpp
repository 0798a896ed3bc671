#include "tools/chipsim/chipsim_sat_detection.h"

#include <algorithm>
#include <cmath>

namespace VnChipSim
{

namespace
{
const double kPi = 3.14159265358979323846;
const double kMsPerS = 1000.0;
const double kBitS = 20.0 / kMsPerS; // a GPS data bit
// The noise of each correlator arm has unit variance: a magnitude of noise alone is Rayleigh
// distributed, with this mean and variance.
const double kNoiseMean = std::sqrt(kPi / 2.0);
const double kNoiseVar = 2.0 - kPi / 2.0;
// Past this coherent SNR the Rician mean is sqrt(A^2 + 1) to better than 1e-3 (and the scaled
// Bessel functions are not needed).
const double kRicianLarge = 200.0;
// The chip counts its SNR in standard deviations of the noise's non-coherent sum.
const double kSigmasPerStep = 1.0;
const double kSnrMax = 255.0; // the report's byte
const double kSnrMin = 1.0;

// exp(-x) I_n(x) by its series, n = 0 or 1, for x up to kRicianLarge / 2.
double scaledBessel(int n, double x)
{
    const double q = x * x / 4.0;
    double term = n == 0 ? 1.0 : x / 2.0;
    double sum = 0.0;
    for (int k = 1; term > 1e-17 * sum; ++k)
    {
        sum += term;
        term *= q / (k * (k + n));
    }
    return sum * std::exp(-x);
}

} // namespace

// The Rician mean sqrt(pi/2) L_1/2(-rho), the signal's amplitude A with A^2 / 2 = rho over the
// unit noise of one arm.
double meanMagnitude(double rho)
{
    if (rho > kRicianLarge)
    {
        return std::sqrt(2.0 * rho + 1.0);
    }
    const double x = rho / 2.0;
    return kNoiseMean * ((1.0 + rho) * scaledBessel(0, x) + rho * scaledBessel(1, x));
}

double bitCountsOf(double cn0DbHz)
{
    return kBitCountsPerNoiseSpread * meanMagnitude(std::pow(10.0, cn0DbHz / 10.0) * kBitS);
}

Detection detectionOf(u8 cohMs, u16 sums, double cn0DbHz)
{
    const double rho = std::pow(10.0, cn0DbHz / 10.0) * cohMs / kMsPerS;
    const double mean = meanMagnitude(rho);
    const double var = std::max(0.0, 2.0 * (1.0 + rho) - mean * mean);
    const double noiseSigma = std::sqrt(kNoiseVar);
    const double n = std::max<u16>(sums, 1);
    return Detection{std::sqrt(n) * (mean - kNoiseMean) / noiseSigma / kSigmasPerStep,
                     std::sqrt(var) / noiseSigma / kSigmasPerStep};
}

u8 snrByte(double reading)
{
    return static_cast<u8>(std::lround(std::max(kSnrMin, std::min(kSnrMax, reading))));
}

} // namespace VnChipSim
