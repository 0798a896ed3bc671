// The broadcast navigation data of a GPS navigation file as the simulator keeps it: each
// satellite's ephemeris and clock in engineering units (seconds, metres, radians), and the header's
// ionosphere and GPS-UTC parameters. Plain numbers, independent of any receiver's records.
#pragma once

#include <vector>

namespace VnChipSim
{

// One ephemeris record as the file gives it (times of the GPS week of the record).
struct NavRecord
{
    int prn;
    double tocSow; // s of GPS week, the clock polynomial's reference
    double af0, af1, af2;
    double iode, crs, deltaN, m0;
    double cuc, e, cus, sqrtA;
    double toe, cic, omega0, cis;
    double i0, crc, omega, omegaDot;
    double idot, codesOnL2, week, l2p;
    double accuracy, health, tgd, iodc; // accuracy in metres
    double transmitTime, fitHours;      // s of week of the message's transmission; 0: 4 hours
};

// The header's broadcast ionosphere (Klobuchar alpha0..3 in s, s/semicircle..., beta0..3 in s,
// s/semicircle...), GPS-UTC polynomial and leap seconds.
struct NavHeader
{
    double alpha[4];
    double beta[4];
    double a0, a1; // s, s/s
    int tot, week; // s of week and GPS week of the UTC reference
    int leapSeconds;
    bool hasAlpha, hasBeta, hasUtc, hasLeapSeconds;
};

struct NavFile
{
    NavHeader header;
    std::vector<NavRecord> records; // in the file's order
};

} // namespace VnChipSim
