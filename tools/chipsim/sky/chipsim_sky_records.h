// The broadcast records of a navigation file, per satellite, in the scenario's time: which one a
// satellite sends (and the sky flies it on) at a given time.
#pragma once

#include <vector>

#include "tools/chipsim/sky/chipsim_sky_orbit.h"

namespace VnChipSim
{

// GPS PRNs the sky knows.
constexpr u8 kSkyMaxPrn = 32;

struct SkyRecord
{
    NavRecord file;   // as read, times in the file's week
    SkyEphemeris eph; // in the scenario's time
};

class SkyRecords
{
public:
    SkyRecords(const std::vector<NavRecord>& file, int weekShift);

    // The record in force at t: the last one sent by then (the first one before any was sent);
    // null for an unknown PRN or once t is far outside the record's fit interval.
    const SkyRecord* inForce(u8 prn, GpsSeconds t) const;

    // Every record of a PRN in the order they are sent (empty for an unknown PRN).
    const std::vector<SkyRecord>& of(u8 prn) const;

private:
    std::vector<SkyRecord> byPrn_[kSkyMaxPrn + 1]; // index 0 unused
};

} // namespace VnChipSim
