// What a satellite's signal looks like at the receiver's antenna, as the channel models need it.
// The sky behind it knows orbits, clocks and the atmosphere; the channel models know the chip
// (ticks, oscillator, replicas) and turn these truths into reports.
#pragma once

#include "vntypes.h"

namespace VnChipSim
{

// GPS time as a continuous count of seconds since the GPS epoch (week x 604800 + time of week).
// Extended precision: near week 3364 (2e9 s) a double resolves only 0.24 us (70 m of range),
// the x87 long double 0.12 ns (3.5 cm).
using GpsSeconds = long double;

struct SatSignal
{
    GpsSeconds transmitTime; // true GPS time the arriving code left the satellite (clock applied)
    double dopplerHz;        // L1 carrier Doppler from range rate and satellite clock drift
    double carrierCycles;    // integrated L1 carrier phase, slip-free for the satellite's pass
    double strengthDbm;      // received signal strength at the antenna
    double elevationDeg;
    // receiveTime - transmitTime to far below the resolution of GpsSeconds (0.12 ns at week
    // 3364): c x travelS is the pseudorange of a perfect receiver clock.
    double travelS;
};

class SignalSource
{
public:
    virtual ~SignalSource() = default;
    // The signal of a GPS satellite (PRN 1..32) arriving at a true receive time; false when the
    // satellite is unknown or below the elevation mask.
    virtual bool signalAt(u8 prn, GpsSeconds receiveTime, SatSignal& out) const = 0;
    // The navigation-message bit (0 or 1) a satellite transmits at a GPS time, before any
    // polarity the receiver's lock adds.
    virtual u8 navBitAt(u8 prn, GpsSeconds transmitTime) const = 0;
};

} // namespace VnChipSim
