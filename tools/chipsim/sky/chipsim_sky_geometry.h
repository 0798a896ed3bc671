// Where a satellite stands in the receiver's sky: WGS-84 geodetic place, elevation and azimuth.
#pragma once

namespace VnChipSim
{

struct Geodetic
{
    double latRad, lonRad, heightM;
};

Geodetic GeodeticFromEcef(const double ecef[3]);

struct Direction
{
    double elevationRad;
    double azimuthRad; // from north, clockwise
};

// The direction from a receiver (ECEF and its geodetic place) to a point (ECEF).
Direction DirectionTo(const double receiver[3], const Geodetic& place, const double target[3]);

} // namespace VnChipSim
