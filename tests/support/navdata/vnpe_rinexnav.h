#pragma once

// Reader of RINEX 2 GPS navigation files (test data): the broadcast ephemerides in engineering
// units, and their raw broadcast form; the header's ionosphere and UTC parameters.

#include <string>
#include <vector>

#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace VnPeTest
{

struct RinexEph
{
    int prn;
    double tocSow; // s of GPS week
    double af0, af1, af2;
    double iode, crs, deltaN, m0;
    double cuc, e, cus, sqrtA;
    double toe, cic, omega0, cis;
    double i0, crc, omega, omegaDot;
    double idot, codesOnL2, week, l2p;
    double accuracy, health, tgd, iodc;
    double transmitTime, fitHours;
};

// The folder of the shared test data (fails the test when it is missing).
std::string TestDataPath(const std::string& relative);

// Seconds of the GPS week of a calendar date in GPS time (two-digit years 1980-2079), and the
// week when asked.
double GpsSecondsOfWeek(int yy, int mon, int day, int hour, int min, double sec,
                        int* week = nullptr);

// Every ephemeris of the file; empty when the file cannot be read.
std::vector<RinexEph> ReadRinexNav(const std::string& path);

// The header's broadcast ionosphere (ION ALPHA, ION BETA), GPS-UTC polynomial (DELTA-UTC:
// A0, A1, T, W) and LEAP SECONDS.
struct RinexHeader
{
    double alpha[4];
    double beta[4];
    double a0, a1;
    int tot, week, leapSeconds;
};

// False when the file cannot be read or lacks one of the lines.
bool ReadRinexNavHeader(const std::string& path, RinexHeader* header);

// The raw broadcast fields (scale factors of IS-GPS-200, semicircles with its pi).
VnAsstEph RinexToAsst(const RinexEph& eph);

} // namespace VnPeTest
