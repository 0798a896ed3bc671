// The sky's atmosphere: delays of the sizes the models are known for.

#include <gtest/gtest.h>

#include <cmath>

#include "vnconst.h"
#include "tools/chipsim/sky/chipsim_sky_atmosphere.h"

namespace
{
using VnChipSim::LineOfSight;

const double kDegree = VNPE_GPS_PI / 180.0;
const double kStationHeightM = 70.15;
// The test file's header coefficients.
const VnChipSim::KlobucharCoefficients kHeader = {
    {1.1180e-08, 1.4900e-08, -5.9600e-08, -5.9600e-08},
    {8.8060e+04, 1.6380e+04, -1.9660e+05, -1.3110e+05}};

LineOfSight Station(double elevationDeg, double azimuthDeg)
{
    return LineOfSight{35.160875 * kDegree, 139.613837 * kDegree, elevationDeg * kDegree,
                       azimuthDeg * kDegree};
}

TEST(SkyAtmosphere, TroposphereIsTwoAndAHalfMetresAtTheZenithAndGrowsToTheHorizon)
{
    const LineOfSight station = Station(90.0, 0.0);
    const double zenith = VnChipSim::TroposphereZenithM(station.latRad, kStationHeightM);
    EXPECT_GT(zenith, 2.3);
    EXPECT_LT(zenith, 2.6);
    EXPECT_NEAR(VnChipSim::TroposphereDelayM(zenith, 90.0 * kDegree), zenith, 1e-3);
    EXPECT_NEAR(VnChipSim::TroposphereDelayM(zenith, 30.0 * kDegree) / zenith, 2.0, 0.01);
    const double low = VnChipSim::TroposphereDelayM(zenith, 5.0 * kDegree) / zenith;
    EXPECT_GT(low, 9.5);
    EXPECT_LT(low, 11.0);
}

TEST(SkyAtmosphere, KlobucharHasItsNightFloorAndAnAfternoonPeak)
{
    // At the zenith the slant factor is 1 + 16 (0.53 - 0.5)^3; the pierce point is the station.
    const double slant = 1.0 + 16.0 * std::pow(0.03, 3);
    const double nightM = slant * 5e-9 * VN_PE_SPEED_OF_LIGHT;
    // Local time = GPS time + longitude x 43200 s / semicircle: 02:00 and 14:00 at the station.
    const double localOffsetS = 139.613837 / 180.0 * 43200.0;
    const double night = VnChipSim::KlobucharDelayM(kHeader, Station(90.0, 0.0),
                                                    2 * 3600.0 - localOffsetS + 86400.0);
    const double peak =
        VnChipSim::KlobucharDelayM(kHeader, Station(90.0, 0.0), 14 * 3600.0 - localOffsetS);
    EXPECT_NEAR(night, nightM, 1e-9);
    EXPECT_GT(peak, 2.0 * nightM);
    EXPECT_LT(peak, 30.0);
    // Low satellites see about three times the vertical delay.
    const double low = VnChipSim::KlobucharDelayM(kHeader, Station(5.0, 180.0),
                                                  2 * 3600.0 - localOffsetS + 86400.0);
    EXPECT_GT(low / night, 2.5);
    EXPECT_LT(low / night, 3.5);
}

} // namespace
