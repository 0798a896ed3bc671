#pragma once

// Almanacs made from real broadcast ephemerides, for tests that need an almanac of a known orbit.

#include <cmath>

#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace VnPeTest
{

// The almanac of a broadcast ephemeris at a toa (s of the ephemeris week, a multiple of 4096):
// the mean anomaly, node and inclination carried to that epoch, harmonic terms dropped.
inline VnAsstAlm AlmanacFromEphAt(const VnChipSim::NavRecord& r, double toa)
{
    const double pi = 3.1415926535898;
    const double mu = 3.986005e14;
    double dt = toa - r.toe;
    double a = r.sqrtA * r.sqrtA;
    double n = std::sqrt(mu / (a * a * a)) + r.deltaN;
    auto semi = [&](double rad, int exp)
    { return static_cast<i32>(std::lround(std::ldexp(std::remainder(rad, 2 * pi) / pi, -exp))); };
    VnAsstAlm alm = {};
    alm.svIndex = static_cast<u8>(r.prn - 1);
    alm.e = static_cast<u16>(std::lround(std::ldexp(r.e, 21)));
    alm.toa = static_cast<u8>(toa / 4096.0);
    alm.deltaI = static_cast<i16>(std::lround(std::ldexp((r.i0 + r.idot * dt) / pi - 0.3, 19)));
    alm.omegaDot = static_cast<i16>(std::lround(std::ldexp(r.omegaDot / pi, 38)));
    alm.sqrtA = static_cast<u32>(std::lround(std::ldexp(r.sqrtA, 11)));
    alm.omega0 = semi(r.omega0 + r.omegaDot * dt, -23);
    alm.omega = semi(r.omega, -23);
    alm.m0 = semi(r.m0 + n * dt, -23);
    double tc = toa - r.tocSow;
    alm.af0 = static_cast<i16>(std::lround(std::ldexp(r.af0 + r.af1 * tc, 20)));
    alm.af1 = static_cast<i16>(std::lround(std::ldexp(r.af1, 38)));
    alm.week = static_cast<i16>(static_cast<int>(r.week) & 0xFF);
    alm.health = 0;
    return alm;
}

// The almanac of a broadcast ephemeris at the last 4096-s boundary before its toe.
inline VnAsstAlm AlmanacFromEph(const VnChipSim::NavRecord& r)
{
    return AlmanacFromEphAt(r, std::floor(r.toe / 4096.0) * 4096.0);
}

} // namespace VnPeTest
