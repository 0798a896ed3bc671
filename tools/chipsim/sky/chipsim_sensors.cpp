#include "tools/chipsim/sky/chipsim_sensors.h"

#include <cmath>

#include "tools/chipsim/sky/chipsim_sky_geometry.h"

namespace VnChipSim
{

namespace
{
const double kSampleS = 0.1; // 10 Hz
// Bias (one sigma, drawn once a run) and noise (one sigma, each sample) of each device, in its
// counts: a consumer MEMS part and a barometer.
const double kAccelBiasCounts = 4.0;  // 0.05 m/s^2
const double kAccelNoiseCounts = 1.5; // 0.018 m/s^2
const double kGyroBiasCounts = 5.0;   // 0.35 deg/s
const double kGyroNoiseCounts = 0.7;  // 0.05 deg/s
const double kPressureBiasPa = 200.0; // the day's weather against the standard atmosphere
const double kPressureNoisePa = 3.0;
const double kBiasSigma[] = {kAccelBiasCounts, kAccelBiasCounts, kAccelBiasCounts, kGyroBiasCounts,
                             kPressureBiasPa};
const double kNoiseSigma[] = {kAccelNoiseCounts, kAccelNoiseCounts, kAccelNoiseCounts,
                              kGyroNoiseCounts, kPressureNoisePa};
const Sensor kSensors[] = {Sensor::kAccelForward, Sensor::kAccelRight, Sensor::kAccelUp,
                           Sensor::kYawRate, Sensor::kPressure};
// Below this speed the vehicle stands and keeps its heading.
const double kMovingMps = 0.05;
// The standard atmosphere up to 11 km: sea-level pressure, temperature lapse over the sea-level
// temperature (1/m), and the exponent g M / (R L).
const double kSeaLevelPa = 101325.0;
const double kLapsePerM = 2.25577e-5;
const double kPressureExponent = 5.25588;
const double kRadToDeg = 57.29577951308232;
const u32 kSeedSalt = 0x5E550125u; // the sensors' draws apart from the chip's

double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
} // namespace

SensorModel::SensorModel(const Trajectory& trajectory, u32 seed)
    : trajectory_(trajectory), rng_(seed ^ kSeedSalt)
{
    for (std::size_t k = 0; k < sizeof(bias_) / sizeof(bias_[0]); ++k)
    {
        bias_[k] = std::normal_distribution<double>(0.0, kBiasSigma[k])(rng_);
    }
}

SensorModel::Truth SensorModel::truthAt(double t)
{
    const ReceiverState s = trajectory_.at(t);
    const Geodetic g = GeodeticFromEcef(s.pos);
    double axes[3][3];
    EnuAxes(g.latRad, g.lonRad, axes);
    const double ve = dot(axes[0], s.vel), vn = dot(axes[1], s.vel);
    const double ae = dot(axes[0], s.acc), an = dot(axes[1], s.acc), au = dot(axes[2], s.acc);
    const double speed2 = ve * ve + vn * vn;
    Truth out = {};
    if (speed2 > kMovingMps * kMovingMps)
    {
        courseRad_ = std::atan2(ve, vn);
        // The course turns clockwise when the acceleration leans right of the velocity.
        out.yawDegS = (vn * ae - ve * an) / speed2 * kRadToDeg;
    }
    const double fe = std::sin(courseRad_), fn = std::cos(courseRad_);
    out.forward = ae * fe + an * fn;
    out.right = ae * fn - an * fe;
    out.up = au + kStandardGravity; // a level mount feels the ground hold it up
    out.pressurePa = kSeaLevelPa * std::pow(1.0 - kLapsePerM * g.heightM, kPressureExponent);
    return out;
}

std::vector<SensorRecord> SensorModel::between(double from, double to)
{
    std::vector<SensorRecord> records;
    for (Sensor sensor : kSensors)
    {
        records.push_back(SensorRecord{sensor, {}});
    }
    const double countsPerMps2 = kAccelCountsPerG / kStandardGravity;
    for (double t = std::ceil(from / kSampleS - 1e-9) * kSampleS; t < to - 1e-9; t += kSampleS)
    {
        const Truth truth = truthAt(t);
        const double values[] = {truth.forward * countsPerMps2, truth.right * countsPerMps2,
                                 truth.up * countsPerMps2, truth.yawDegS / kGyroDegPerCount,
                                 truth.pressurePa};
        for (std::size_t k = 0; k < records.size(); ++k)
        {
            const double noise = std::normal_distribution<double>(0.0, kNoiseSigma[k])(rng_);
            records[k].samples.push_back(SensorSample{t, values[k] + bias_[k] + noise});
        }
    }
    return records;
}

} // namespace VnChipSim
