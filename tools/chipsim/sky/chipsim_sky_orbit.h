// Broadcast orbits and satellite clocks, computed here and not with the engine's code, so that
// an error shared by both cannot cancel out of the simulator's checks.
#pragma once

#include "tools/chipsim/chipsim_signal.h"
#include "tools/chipsim/nav/chipsim_nav_record.h"

namespace VnChipSim
{

// One broadcast ephemeris in engineering units (radians, metres, seconds), each field rounded to
// its broadcast resolution so that the orbit is the one a receiver decodes from the message.
struct SkyEphemeris
{
    u8 prn;
    GpsSeconds toe;      // scenario time of the ephemeris (the file's week moved on)
    GpsSeconds toc;      // scenario time of the clock polynomial
    GpsSeconds sentFrom; // scenario time of the first frame that carries the record
    double toeOfWeek;    // s; the node's Earth-rotation term uses the time of week
    double sqrtA, e, i0, omega0, omega, m0;
    double deltaN, omegaDot, idot;
    double cuc, cus, crc, crs, cic, cis;
    double af0, af1, af2, tgd;
    double fitHalfSpan; // s either side of toe the record may be used
    bool healthy;
};

// The file's record with its times carried weekShift weeks on.
SkyEphemeris SkyEphemerisFrom(const NavRecord& record, int weekShift);

struct SatState
{
    double pos[3];     // m, ECEF of the instant asked for
    double clockS;     // s, satellite clock minus GPS time on L1 C/A: af0..af2, relativity, TGD
    double clockDrift; // s/s
};

// The satellite at a true GPS time.
SatState SatelliteAt(const SkyEphemeris& eph, GpsSeconds t);

} // namespace VnChipSim
