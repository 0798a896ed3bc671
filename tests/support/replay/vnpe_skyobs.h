#pragma once

// Observations of the chip simulator's sky (tools/chipsim/sky) as a perfect receiver at a known
// place would record them: no noise, a clock on GPS time, every satellite above the sky's mask.
// C1 is the light time of the code in metres (geometry, ionosphere, troposphere and satellite
// clock), L1 the slip-free carrier and D1 the Doppler of the range and the satellite clock. The
// replay takes them in place of a file, so the filter meets ranges whose truth is known exactly.
//
//     RinexObsFile sky;
//     if (SkyObservations(SkySpan{navPath, ecef, week, firstSow, 3600.0, 1.0}, &sky, &error)) ...

#include <string>

#include "../navdata/vnpe_rinexobs.h"

namespace VnPeTest
{

struct SkySpan
{
    std::string navPath; // RINEX 2 or 3 navigation file of the sky
    double ecef[3];      // m: the receiver
    int week;            // GPS week of the first epoch (the file's weeks)
    double firstSow;     // s of the week
    double spanS;        // the last epoch is at most this long after the first
    double stepS;        // between epochs
};

// False with a reason when the navigation file gives no sky.
bool SkyObservations(const SkySpan& span, RinexObsFile* out, std::string* error);

// The same observations from a receiver whose clock runs off GPS time: biasS at the first epoch,
// growing by driftPpm. Each epoch is tagged by that clock (tags off the whole millisecond unless
// the clock happens to sit on one), its code and carrier carry the bias and its Doppler the drift.
void ApplyReceiverClock(RinexObsFile* obs, double biasS, double driftPpm);

// The sky over the span of an observation file (its first epoch to its last), at a step: what a
// replay of that file meets when the file's ranges are replaced by exact ones.
bool SkyObservationsOver(const std::string& obsPath, const std::string& navPath,
                         const double ecef[3], double stepS, RinexObsFile* out, std::string* error);

} // namespace VnPeTest
