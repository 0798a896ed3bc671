#pragma once

// A sky for the satellite channels without orbits: each satellite's range changes at a constant
// rate, and its navigation bits are a fixed pseudo-random function of the bit's transmit time.
//
//     FakeSky sky;
//     sky.add(7, 21000e3, -350.0, -130.0);   // PRN 7 at 21000 km, closing at 350 m/s, -130 dBm
//     SatSignal s; sky.signalAt(7, t, s);

#include <cmath>
#include <map>

#include "tools/chipsim/chipsim_signal.h"

namespace ChipSimTestKit
{

const long double kLightMps = 299792458.0L;
const long double kL1 = 1575.42e6L;
const long double kBitS = 0.02L;

class FakeSky : public VnChipSim::SignalSource
{
public:
    struct Sat
    {
        long double range0; // m at the sky's reference time
        long double rangeRate;
        double strengthDbm;
        long double rangeAccel = 0; // m/s^2: the Doppler's rate
        bool hidden = false;
    };

    explicit FakeSky(VnChipSim::GpsSeconds reference) : reference_(reference) {}
    void add(u8 prn, long double range, long double rate, double dbm)
    {
        sats_[prn] = Sat{range, rate, dbm};
    }

    void accelerate(u8 prn, long double rangeAccel) { sats_.at(prn).rangeAccel = rangeAccel; }

    long double rangeRateAt(u8 prn, VnChipSim::GpsSeconds receiveTime) const
    {
        const Sat& s = sats_.at(prn);
        return s.rangeRate + s.rangeAccel * (receiveTime - reference_);
    }

    // A fade or its end: the satellite stays where it is.
    void setStrength(u8 prn, double dbm) { sats_.at(prn).strengthDbm = dbm; }
    // A wall in the way or gone: no signal at all while hidden.
    void hide(u8 prn, bool hidden) { sats_.at(prn).hidden = hidden; }

    long double rangeAt(u8 prn, VnChipSim::GpsSeconds receiveTime) const
    {
        const Sat& s = sats_.at(prn);
        const long double dt = receiveTime - reference_;
        return s.range0 + (s.rangeRate + 0.5L * s.rangeAccel * dt) * dt;
    }

    bool signalAt(u8 prn, VnChipSim::GpsSeconds receiveTime,
                  VnChipSim::SatSignal& out) const override
    {
        const auto it = sats_.find(prn);
        if (it == sats_.end() || it->second.hidden)
        {
            return false;
        }
        const long double range = rangeAt(prn, receiveTime);
        out.transmitTime = receiveTime - range / kLightMps;
        out.dopplerHz = static_cast<double>(-rangeRateAt(prn, receiveTime) / kLightMps * kL1);
        out.carrierCycles = static_cast<double>(-range / kLightMps * kL1);
        out.strengthDbm = it->second.strengthDbm;
        out.elevationDeg = 45.0;
        return true;
    }

    u8 navBitAt(u8 prn, VnChipSim::GpsSeconds transmitTime) const override
    {
        // A mixed hash: about every other bit changes, as in a real message (bit sync needs
        // the changes).
        u64 x = static_cast<u64>(std::floor(transmitTime / kBitS)) * 0x9E3779B97F4A7C15ull + prn;
        x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<u8>((x ^ (x >> 29)) & 1);
    }

private:
    VnChipSim::GpsSeconds reference_;
    std::map<u8, Sat> sats_;
};

} // namespace ChipSimTestKit
