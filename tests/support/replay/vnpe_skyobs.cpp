/*
 * Builds observation files from the chip simulator's sky instead of a receiver. SkyObservations
 * samples each satellite's signal at evenly spaced epochs and writes code, carrier and Doppler.
 * ApplyReceiverClock then shifts tags and observables by a clock error. SkyObservationsOver takes
 * the time span from an existing observation file.
 */
#include "vnpe_skyobs.h"

#include <cmath>
#include <memory>

#include "tools/chipsim/sky/chipsim_sky.h"
#include "vnconst.h"

namespace VnPeTest
{
namespace
{

const double kSPerWeek = 604800.0;
// The sky's satellites (GPS PRNs).
const u8 kLastPrn = 32;

// Marks the value as present and leaves the third field at 0.
RinexObsValue Value(double v)
{
    return RinexObsValue{true, v, 0};
}

} // namespace

bool SkyObservations(const SkySpan& span, RinexObsFile* out, std::string* error)
{
    // Scenario times on the file's own weeks.
    const int kNoWeekShift = 0;
    std::unique_ptr<VnChipSim::Sky> sky =
        VnChipSim::Sky::FromRinexNav(span.navPath, span.ecef, error, kNoWeekShift);
    if (!sky)
    {
        return false;
    }
    *out = RinexObsFile();
    for (int k = 0; k < 3; ++k)
    {
        out->approxEcef[k] = span.ecef[k];
    }
    out->intervalS = span.stepS;
    // Gives floor(span/step) + 1 epochs, counting the first: a span of 10 s at a 3 s step gives 4
    // epochs, at 0, 3, 6 and 9 s.
    const long epochs = std::lround(std::floor(span.spanS / span.stepS)) + 1;
    for (long i = 0; i < epochs; ++i)
    {
        RinexObsEpoch epoch;
        epoch.week = span.week;
        epoch.tagSow = span.firstSow + static_cast<double>(i) * span.stepS;
        epoch.flag = 0;
        const VnChipSim::GpsSeconds t =
            static_cast<VnChipSim::GpsSeconds>(span.week) * kSPerWeek + epoch.tagSow;
        for (u8 prn = 1; prn <= kLastPrn; ++prn)
        {
            VnChipSim::SatSignal s;
            // A satellite that the sky gives no signal for at that time is left out of the epoch.
            if (!sky->signalAt(prn, t, s))
            {
                continue;
            }
            RinexObsSat sat = {};
            sat.prn = prn;
            // The code range is the travel time times the speed of light.
            sat.c1 = Value(s.travelS * VN_PE_SPEED_OF_LIGHT);
            // The sky's carrier counts down as the range grows; L1 counts up with it.
            sat.l1 = Value(-s.carrierCycles);
            sat.d1 = Value(s.dopplerHz);
            epoch.sats.push_back(sat);
        }
        out->epochs.push_back(epoch);
    }
    return true;
}

void ApplyReceiverClock(RinexObsFile* obs, double biasS, double driftPpm)
{
    // With no epochs there is nothing to shift, and the file is left as it is.
    if (obs->epochs.empty())
    {
        return;
    }
    const double kPerPpm = 1e-6;
    const double drift = driftPpm * kPerPpm;
    const double firstSow = obs->epochs.front().tagSow;
    for (RinexObsEpoch& epoch : obs->epochs)
    {
        // The bias grows linearly from the first tag: biasS 1e-3 and driftPpm 1 give 1.1e-3 s at
        // 100 s, which adds about 329.8 km to each code value.
        const double bias = biasS + drift * (epoch.tagSow - firstSow);
        epoch.tagSow += bias;
        for (RinexObsSat& sat : epoch.sats)
        {
            sat.c1.value += bias * VN_PE_SPEED_OF_LIGHT;
            sat.l1.value += bias * VN_PE_SPEED_OF_LIGHT / VN_L1_WAVELENGTH;
            // The range grows by the drift: the Doppler (positive while it shrinks) falls.
            sat.d1.value -= drift * VN_PE_SPEED_OF_LIGHT / VN_L1_WAVELENGTH;
        }
    }
}

bool SkyObservationsOver(const std::string& obsPath, const std::string& navPath,
                         const double ecef[3], double stepS, RinexObsFile* out, std::string* error)
{
    // The file is read only for its first and last tags; its observations are not used.
    RinexObsFile obs;
    if (!ReadRinexObs(obsPath, &obs, error))
    {
        return false;
    }
    if (obs.epochs.empty())
    {
        *error = "no observation epoch in " + obsPath;
        return false;
    }
    const RinexObsEpoch& first = obs.epochs.front();
    const SkySpan span{navPath,
                       {ecef[0], ecef[1], ecef[2]},
                       first.week,
                       first.tagSow,
                       obs.epochs.back().tagSow - first.tagSow,
                       stepS};
    return SkyObservations(span, out, error);
}

} // namespace VnPeTest
