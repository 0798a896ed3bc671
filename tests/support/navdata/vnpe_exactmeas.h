#pragma once

// Exact measurements of a receiver at a known place with a known clock, from real broadcast
// ephemerides: what a perfect receiver would report (no noise, no ionosphere), computed
// independently of the engine's satellite positions. Filter tests turn them into SkfMeas
// records and check that the filter lands on the truth.

#include <vector>

#include "vnpe_rinexnav.h"

namespace VnPeTest
{

struct ExactTruth
{
    double lla[3];   // deg, deg, m (WGS-84)
    double biasM;    // receiver clock bias, m
    double driftMps; // receiver clock drift, m/s
};

struct ExactSv
{
    int prn;
    double pseudorange; // m: geometric range at the transmit time + bias - c x satellite clock
    double rangeRate; // m/s: line of sight . (satellite - user velocity) + drift - c x clock drift
    double elevationDeg;
    double azimuthDeg;
    double tropoM; // the delay added when the generator was asked to include the troposphere
};

class ExactMeasGen
{
public:
    explicit ExactMeasGen(const std::vector<VnChipSim::NavRecord>& ephs) : m_ephs(ephs) {}

    // The ephemeris of a PRN whose time of ephemeris lies nearest to sow; null when none.
    const VnChipSim::NavRecord* EphFor(int prn, double sow) const;

    // Every satellite at least minElevDeg above the horizon, received at GPS second of week
    // sow. With a tropo function, its delay (elevation deg, height m) is added to each
    // pseudorange.
    std::vector<ExactSv> At(double sow, const ExactTruth& truth, double minElevDeg,
                            double (*tropo)(double elDeg, double heightM) = nullptr) const;

    // ECEF position (m) and clock (s) of a satellite at GPS second of week t, with the earth
    // turned on by rotS seconds.
    static void SatState(const VnChipSim::NavRecord& e, double t, double rotS, double pos[3],
                         double* clock);

private:
    std::vector<VnChipSim::NavRecord> m_ephs;
};

// WGS-84 geodetic (deg, deg, m) to ECEF (m), in full double precision.
void LlaToEcefExact(const double lla[3], double ecef[3]);

} // namespace VnPeTest
