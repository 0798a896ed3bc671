// The chip's M1 SNR and the signal strength the host reads from it: the strength table by
// coherent length, total integration time and SNR, and its inverse for a strength to report.
#pragma once

#include "vntypes.h"

namespace VnChipSim
{

// The strength (dBm) an SNR reads as after coherent ms x non-coherent count of integration.
double strengthOfSnr(u8 cohMs, u16 nonCoherent, u16 snr);
// The SNR byte whose reading lies nearest a strength (1 for no signal).
u8 snrOfStrength(u8 cohMs, u16 nonCoherent, double dbm);

} // namespace VnChipSim
