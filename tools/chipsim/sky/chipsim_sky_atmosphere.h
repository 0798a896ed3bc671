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

// Where and how a signal arrives: the receiver's latitude and longitude and the satellite's
// direction.
struct LineOfSight
{
    double latRad, lonRad;
    double elevationRad, azimuthRad;
};

// Ionospheric group delay (m) of the broadcast model at a GPS time of day or week.
double KlobucharDelayM(const KlobucharCoefficients& k, const LineOfSight& los, double gpsSeconds);

// Tropospheric zenith delay (m) of a standard atmosphere at a place (Saastamoinen).
double TroposphereZenithM(double latRad, double heightM);
// The zenith delay mapped to an elevation.
double TroposphereDelayM(double zenithM, double elevationRad);

} // namespace VnChipSim
