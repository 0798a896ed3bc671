#pragma once

// Measurement sets from RINEX observations: each epoch becomes the set the measurement engine
// would hand over, as a receiver with frame lock on every satellite reports it. The set's time
// is the time tag's nearest millisecond; code and carrier move from the tag to it along the
// rate, and the received time is that millisecond less the moved C1's flight time; the carrier
// phase is L1 in metres; the rate is D1 where the file has it, else it comes from L1 over the
// carrier arc's last three epochs (two at its second, none at its first).
// A missing L1 or a loss-of-lock bit marks the carrier as not available and starts a new arc.
//
//     ObsSetBuilder sets(ObsSetConfig{}, ObsSetBuilder::LmsOffsetAcrossWrap(first.tagSow, 3600));
//     for (const RinexObsEpoch& e : file.epochs) table.SetMeas(sets.Build(e), 32);

#include <map>

#include "vnmeas.h"
#include "vnpe_rinexobs.h"

namespace VnPeTest
{

struct ObsSetConfig
{
    double codeSigmaM = 3.0;      // of C1, for the received-time uncertainty
    double rateSigmaMps = 0.1;    // of the second-order difference of L1
    double rateSigmaTwoMps = 3.0; // of the first-order one: 30-s steps ignore the acceleration
    double noRateUnc = 1e-6;      // Doppler uncertainty when the arc has no rate yet
    f32 levelDbm = -128.0f;       // open sky
    u32 startArcMs = 60000;       // arcs present at the first epoch began this long before
};

class ObsSetBuilder
{
public:
    ObsSetBuilder(const ObsSetConfig& config, u32 lmsOffset)
        : m_config(config), m_lmsOffset(lmsOffset)
    {
    }

    // The chip ms offset that puts the u32 wrap spanS/2 after the first epoch.
    static u32 LmsOffsetAcrossWrap(double firstTagSow, double spanS);

    // The epoch's chip ms: its time tag in ms plus the offset (u32 arithmetic).
    u32 Lms(const RinexObsEpoch& epoch) const;

    // The set of an epoch (satellites without C1, and past the 23 a set holds, left out); keeps
    // each carrier arc for the next.
    // The set lives until the next call.
    const VnMeas& Build(const RinexObsEpoch& epoch);

    // Range rate (m/s) of a Doppler.
    static double RangeRate(double doppler);

private:
    // A carrier arc: the start and the last three phases of a satellite.
    struct Arc
    {
        double startSow;
        double t[3];  // tags, oldest first
        double lm[3]; // L1 in m
        int count;    // phases held, 0..3
        double lastSow;
    };

    Arc& ArcOf(const RinexObsSat& sat, double tagSow);
    void Fill(const RinexObsSat& sat, const Arc& arc, double tagSow, VnMeasSv* sv) const;
    double ArcRate(const Arc& arc, double* sigma) const;

    ObsSetConfig m_config;
    u32 m_lmsOffset;
    double m_firstSow = -1.0;
    double m_lastSow = -1.0;
    std::map<int, Arc> m_arcs;
    VnMeas m_meas;
};

} // namespace VnPeTest
