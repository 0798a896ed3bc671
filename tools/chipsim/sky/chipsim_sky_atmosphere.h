// The atmosphere's delays on L1 for the sky: the broadcast ionosphere model and a troposphere of
// a standard atmosphere with an elevation mapping function.
#pragma once

namespace VnChipSim
{

// The header's broadcast ionosphere coefficients (s, s/semicircle^n; s, s/semicircle^n).
struct KlobucharCoefficients
{
    double alpha[4];
    double beta[4];
};

// Where and how a signal arrives: the receiver's geodetic place and the satellite's direction.
struct LineOfSight
{
    double latRad, lonRad, heightM;
    double elevationRad, azimuthRad;
};

// Ionospheric group delay (m) of the broadcast model at a GPS time of day or week.
double KlobucharDelayM(const KlobucharCoefficients& k, const LineOfSight& los, double gpsSeconds);

// Tropospheric delay (m): standard-atmosphere zenith delays mapped to the elevation.
double TroposphereDelayM(const LineOfSight& los);

} // namespace VnChipSim
