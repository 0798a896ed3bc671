#include "tools/chipsim/sky/chipsim_sky_atmosphere.h"

#include <algorithm>
#include <cmath>

#include "vnconst.h"

namespace VnChipSim
{
namespace
{
const double kNightDelayS = 5e-9;       // s, the model's constant night-time delay
const double kPeakLocalTimeS = 50400.0; // s, 14:00 local time
const double kMinPeriodS = 72000.0;     // s, shortest period of the cosine
const double kMaxPierceLat = 0.416;     // semicircles, the pierce point's latitude limit
const double kPoleLat = 0.064;          // semicircles, geomagnetic pole offset
const double kPoleLon = 1.617;          // semicircles, geomagnetic pole longitude
const double kCosineCutoff = 1.57;      // phase beyond which the night value holds
const double kSecondsPerDay = 86400.0;
const double kSecondsPerSemicircleLon = 43200.0; // local time per semicircle of longitude

double Polynomial(const double c[4], double x)
{
    return c[0] + x * (c[1] + x * (c[2] + x * c[3]));
}
} // namespace

double KlobucharDelayM(const KlobucharCoefficients& k, const LineOfSight& los, double gpsSeconds)
{
    // The public model works in semicircles.
    const double el = los.elevationRad / VNPE_GPS_PI;
    const double lat = los.latRad / VNPE_GPS_PI;
    const double lon = los.lonRad / VNPE_GPS_PI;
    const double earthAngle = 0.0137 / (el + 0.11) - 0.022;
    const double pierceLat =
        std::clamp(lat + earthAngle * std::cos(los.azimuthRad), -kMaxPierceLat, kMaxPierceLat);
    const double pierceLon =
        lon + earthAngle * std::sin(los.azimuthRad) / std::cos(pierceLat * VNPE_GPS_PI);
    const double magLat = pierceLat + kPoleLat * std::cos((pierceLon - kPoleLon) * VNPE_GPS_PI);
    double localTime = std::fmod(kSecondsPerSemicircleLon * pierceLon + gpsSeconds, kSecondsPerDay);
    if (localTime < 0.0)
    {
        localTime += kSecondsPerDay;
    }
    const double slant = 1.0 + 16.0 * std::pow(0.53 - el, 3);
    const double period = std::max(Polynomial(k.beta, magLat), kMinPeriodS);
    const double amplitude = std::max(Polynomial(k.alpha, magLat), 0.0);
    const double x = 2.0 * VNPE_GPS_PI * (localTime - kPeakLocalTimeS) / period;
    double delayS = kNightDelayS;
    if (std::fabs(x) < kCosineCutoff)
    {
        delayS += amplitude * (1.0 - x * x / 2.0 + x * x * x * x / 24.0);
    }
    return slant * delayS * VN_PE_SPEED_OF_LIGHT;
}

namespace
{
const double kSeaLevelPressureHpa = 1013.25; // standard atmosphere
const double kSeaLevelTemperatureK = 288.15; // 15 C
const double kLapseRateKPerM = 6.5e-3;       // standard temperature lapse rate
const double kPressureExponent = 5.2568;     // g M / (R L) of the standard atmosphere
const double kRelativeHumidity = 0.5;
const double kSaastamoinen = 0.002277; // m/hPa, Saastamoinen's zenith delay factor
const double kWetPerKelvin = 1255.0;   // K, Saastamoinen's water vapour term
const double kWetConstant = 0.05;      // Saastamoinen's water vapour term
const double kMappingA = 0.002001;     // of the 1.001 / sqrt(a + sin^2 E) mapping
const double kMappingScale = 1.001;
const double kZeroCelsiusK = 273.15;
// Magnus formula of saturation vapour pressure: hPa at 0 C, and its two coefficients.
const double kMagnusHpa = 6.1078;
const double kMagnusA = 17.27;
const double kMagnusBC = 237.3;
// Gravity at the place relative to 45 degrees and sea level, in Saastamoinen's delay.
const double kGravityLatitude = 0.00266;
const double kGravityPerM = 0.00028e-3;
} // namespace

double TroposphereZenithM(double latRad, double heightM)
{
    const double h = std::max(heightM, 0.0);
    const double temperature = kSeaLevelTemperatureK - kLapseRateKPerM * h;
    const double pressure =
        kSeaLevelPressureHpa * std::pow(temperature / kSeaLevelTemperatureK, kPressureExponent);
    // Water vapour pressure (hPa) at the temperature, by the Magnus formula.
    const double celsius = temperature - kZeroCelsiusK;
    const double vapour =
        kRelativeHumidity * kMagnusHpa * std::exp(kMagnusA * celsius / (celsius + kMagnusBC));
    const double gravity = 1.0 - kGravityLatitude * std::cos(2.0 * latRad) - kGravityPerM * h;
    return kSaastamoinen * (pressure + (kWetPerKelvin / temperature + kWetConstant) * vapour) /
           gravity;
}

double TroposphereDelayM(double zenithM, double elevationRad)
{
    const double sinE = std::sin(elevationRad);
    return zenithM * kMappingScale / std::sqrt(kMappingA + sinE * sinE);
}

} // namespace VnChipSim
