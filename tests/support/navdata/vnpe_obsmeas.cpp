#include "vnpe_obsmeas.h"

#include <cmath>

#include "vnconst.h"

namespace VnPeTest
{
namespace
{

// What every entry reports: code peak, bit lock, frame lock (the received time is the time of
// week), epoch count and signal strength.
const u32 kEntryFlags = VN_MEAS_CL | VN_MEAS_BL | VN_MEAS_FL | VN_MEAS_EP | VN_MEAS_SS;
const double kMsPerS = 1000.0;
const double kTwoTo32 = 4294967296.0;

bool CarrierSlipped(const RinexObsSat& sat)
{
    return !sat.l1.present || (sat.l1.lli & kRinexLliSlip) != 0;
}

} // namespace

u32 ObsSetBuilder::LmsOffsetAcrossWrap(double firstTagSow, double spanS)
{
    const double firstMs = std::round(firstTagSow * kMsPerS);
    const double offset = std::fmod(kTwoTo32 - std::fmod(firstMs, kTwoTo32) -
                                        std::round(spanS * kMsPerS / 2.0) + 2.0 * kTwoTo32,
                                    kTwoTo32);
    return static_cast<u32>(offset);
}

u32 ObsSetBuilder::Lms(const RinexObsEpoch& epoch) const
{
    const double ms = std::fmod(std::round(epoch.tagSow * kMsPerS), kTwoTo32);
    return static_cast<u32>(ms) + m_lmsOffset;
}

double ObsSetBuilder::RangeRate(double doppler)
{
    return -doppler * VN_PE_SPEED_OF_LIGHT;
}

const VnMeas& ObsSetBuilder::Build(const RinexObsEpoch& epoch)
{
    m_meas.Clear();
    m_meas.time = Lms(epoch);
    if (m_firstSow < 0.0)
    {
        m_firstSow = epoch.tagSow;
    }
    int n = 0;
    for (const RinexObsSat& sat : epoch.sats)
    {
        if (!sat.c1.present || n >= VnMeas::kEntries - 1)
        {
            continue;
        }
        const Arc& arc = ArcOf(sat, epoch.tagSow);
        Fill(sat, arc, epoch.tagSow, &m_meas.sv[n++]);
    }
    m_lastSow = epoch.tagSow;
    return m_meas;
}

ObsSetBuilder::Arc& ObsSetBuilder::ArcOf(const RinexObsSat& sat, double tagSow)
{
    // A satellite missing from the last epoch, or a carrier slip, starts the arc again.
    const auto known = m_arcs.find(sat.prn);
    const bool goesOn =
        known != m_arcs.end() && known->second.lastSow == m_lastSow && !CarrierSlipped(sat);
    Arc& arc = m_arcs[sat.prn];
    if (!goesOn)
    {
        const double before = tagSow == m_firstSow ? m_config.startArcMs / kMsPerS : 0.0;
        arc = Arc{tagSow - before, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 0, tagSow};
    }
    if (sat.l1.present)
    {
        if (arc.count == 3)
        {
            for (int k = 0; k < 2; ++k)
            {
                arc.t[k] = arc.t[k + 1];
                arc.lm[k] = arc.lm[k + 1];
            }
            arc.count = 2;
        }
        arc.t[arc.count] = tagSow;
        arc.lm[arc.count] = sat.l1.value * VN_L1_WAVELENGTH;
        ++arc.count;
    }
    arc.lastSow = tagSow;
    return arc;
}

// The rate at the arc's last phase: the derivative of the parabola through the last three
// (the second-order backward difference, for uneven steps too), or the chord of the last two.
double ObsSetBuilder::ArcRate(const Arc& arc, double* sigma) const
{
    if (arc.count == 3)
    {
        const double h1 = arc.t[1] - arc.t[0];
        const double h2 = arc.t[2] - arc.t[1];
        *sigma = m_config.rateSigmaMps;
        return arc.lm[0] * h2 / (h1 * (h1 + h2)) - arc.lm[1] * (h1 + h2) / (h1 * h2) +
               arc.lm[2] * (h1 + 2.0 * h2) / (h2 * (h1 + h2));
    }
    *sigma = m_config.rateSigmaTwoMps;
    return (arc.lm[1] - arc.lm[0]) / (arc.t[1] - arc.t[0]);
}

void ObsSetBuilder::Fill(const RinexObsSat& sat, const Arc& arc, double tagSow, VnMeasSv* sv) const
{
    sv->Reset(static_cast<u16>(sat.prn));
    sv->flags = kEntryFlags | (CarrierSlipped(sat) ? static_cast<u32>(VN_MEAS_CSP) : 0u);
    sv->epochCount = static_cast<u32>(std::lround((tagSow - arc.startSow) * kMsPerS));
    sv->strength = m_config.levelDbm;
    sv->doppler = 0.0;
    sv->dopplerUnc = m_config.noRateUnc;
    // A measured Doppler (positive while the range shrinks) is the rate; else only a phase of
    // this epoch gives a rate for it.
    if (sat.d1.present)
    {
        sv->doppler = sat.d1.value * VN_L1_WAVELENGTH / VN_PE_SPEED_OF_LIGHT;
        sv->dopplerUnc = m_config.rateSigmaMps / VN_PE_SPEED_OF_LIGHT;
    }
    else if (arc.count >= 2 && sat.l1.present)
    {
        double sigma = 0.0;
        sv->doppler = -ArcRate(arc, &sigma) / VN_PE_SPEED_OF_LIGHT;
        sv->dopplerUnc = sigma / VN_PE_SPEED_OF_LIGHT;
    }
    // The set's time is the tag's nearest millisecond, and a receiver measures every satellite
    // at it: code and carrier move there from the tag along the rate (which holds the clock's
    // drift as they hold its bias). Left at the tag, each range kept its satellite's motion over
    // the tag's fraction of a millisecond, up to 0.4 m.
    const double setSow = std::round(tagSow * kMsPerS) / kMsPerS;
    const double moveM = (setSow - tagSow) * -sv->doppler * VN_PE_SPEED_OF_LIGHT;
    sv->rxTime = setSow - (sat.c1.value + moveM) / VN_PE_SPEED_OF_LIGHT;
    sv->rxTimeUnc = m_config.codeSigmaM / VN_PE_SPEED_OF_LIGHT;
    sv->carrierPhase = sat.l1.present ? sat.l1.value * VN_L1_WAVELENGTH + moveM : 0.0;
}

} // namespace VnPeTest
