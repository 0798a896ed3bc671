// The host's motion sensors on a vehicle that follows a trajectory: a three-axis accelerometer
// (forward, right, up; gravity on the up axis of a level mount), a yaw-rate gyro and a
// barometer, each sampled at 10 Hz with a bias drawn from the seed and white noise, in the
// devices' own counts (pascals for the barometer).
//
//     VnChipSim::SensorModel sensors(*trajectory, seed);
//     for (const VnChipSim::SensorRecord& r : sensors.between(41.0, 42.0)) ...
#pragma once

#include <random>
#include <vector>

#include "vntypes.h"
#include "tools/chipsim/sky/chipsim_trajectory.h"

namespace VnChipSim
{

enum class Sensor : u8
{
    kAccelForward,
    kAccelRight,
    kAccelUp,
    kYawRate, // clockwise seen from above, as a course turns
    kPressure,
};

// The devices' scales: a count of the accelerometer is 1/837 g, of the gyro 0.07 deg/s.
const double kAccelCountsPerG = 837.0;
const double kGyroDegPerCount = 0.07;
const double kStandardGravity = 9.80665; // m/s^2

struct SensorSample
{
    double t; // s, the trajectory's time
    double value;
};

struct SensorRecord
{
    Sensor sensor;
    std::vector<SensorSample> samples;
};

class SensorModel
{
public:
    SensorModel(const Trajectory& trajectory, u32 seed);

    // One record per sensor of the samples in [from, to).
    std::vector<SensorRecord> between(double from, double to);

    // The truth the devices measure at an instant (m/s^2 along the axes, specific force; deg/s;
    // Pa), before bias and noise.
    struct Truth
    {
        double forward, right, up;
        double yawDegS;
        double pressurePa;
    };
    Truth truthAt(double t);

private:
    const Trajectory& trajectory_;
    std::mt19937 rng_;
    double bias_[5];       // counts (Pa for the barometer)
    double courseRad_ = 0; // the vehicle's heading, kept while it stands
};

} // namespace VnChipSim
