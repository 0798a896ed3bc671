/*
 * Turns an ECEF point into WGS-84 latitude, longitude and height by a fixed count of latitude
 * iterations, and gives a target's elevation and azimuth by turning the receiver-to-target vector
 * into the receiver's local east, north and up axes.
 */
#include "tools/chipsim/sky/chipsim_sky_geometry.h"

#include <cmath>

namespace VnChipSim
{
namespace
{
const double kWgs84A = 6378137.0;                  // m, semi-major axis
const double kWgs84F = 1.0 / 298.257223563;        // flattening
const double kWgs84E2 = kWgs84F * (2.0 - kWgs84F); // first eccentricity squared
const int kLatitudeIterations = 8;                 // millimetres after three; the rest is margin
} // namespace

Geodetic GeodeticFromEcef(const double p[3])
{
    const double horizontal = std::hypot(p[0], p[1]);
    Geodetic g = {};
    g.lonRad = std::atan2(p[1], p[0]);
    // The starting latitude is exact for a point on the ellipsoid's surface, at height 0.
    g.latRad = std::atan2(p[2], horizontal * (1.0 - kWgs84E2));
    double n = kWgs84A;
    for (int k = 0; k < kLatitudeIterations; ++k)
    {
        const double sinLat = std::sin(g.latRad);
        n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * sinLat * sinLat);
        // Each pass takes the prime vertical radius n from the latest latitude; the last n also
        // gives the height.
        g.latRad = std::atan2(p[2] + n * kWgs84E2 * sinLat, horizontal);
    }
    g.heightM = horizontal / std::cos(g.latRad) - n;
    return g;
}

Direction DirectionTo(const double r[3], const Geodetic& g, const double t[3])
{
    const double d[3] = {t[0] - r[0], t[1] - r[1], t[2] - r[2]};
    const double sinLat = std::sin(g.latRad), cosLat = std::cos(g.latRad);
    const double sinLon = std::sin(g.lonRad), cosLon = std::cos(g.lonRad);
    const double east = -sinLon * d[0] + cosLon * d[1];
    const double north = -sinLat * cosLon * d[0] - sinLat * sinLon * d[1] + cosLat * d[2];
    const double up = cosLat * cosLon * d[0] + cosLat * sinLon * d[1] + sinLat * d[2];
    Direction out = {};
    out.elevationRad = std::atan2(up, std::hypot(east, north));
    out.azimuthRad = std::atan2(east, north);
    // atan2 returns -pi..pi; adding 2 pi keeps azimuth in 0..2 pi, so due west is 3 pi/2, not
    // -pi/2.
    if (out.azimuthRad < 0.0)
    {
        out.azimuthRad += 2.0 * 3.14159265358979323846;
    }
    return out;
}

} // namespace VnChipSim
