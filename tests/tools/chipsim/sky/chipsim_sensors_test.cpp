// The host's motion sensors on a vehicle that follows a trajectory: what each device feels (the
// turn, gravity, the course's rate, the height's pressure), and the bias and noise the seed
// draws over it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tools/chipsim/sky/chipsim_sensors.h"
#include "tools/chipsim/sky/chipsim_sky.h"
#include "tools/chipsim/sky/chipsim_trajectory.h"

namespace
{
using VnChipSim::Sensor;
using VnChipSim::SensorModel;
using VnChipSim::SensorRecord;
using VnChipSim::Trajectory;

const double kStation[3] = {VnChipSim::kStationEcef[0], VnChipSim::kStationEcef[1],
                            VnChipSim::kStationEcef[2]};
const double kCountsPerMps2 = VnChipSim::kAccelCountsPerG / VnChipSim::kStandardGravity;

double CourseDeg(const Trajectory& t, double at)
{
    double speed = 0, course = 0;
    VnChipSim::GroundTrack(t.at(at), &speed, &course);
    return course;
}

// The round of 15 m/s on a 500 m radius: the course turns 1.72 deg/s and the vehicle leans
// 0.45 m/s^2 into the turn, on the side it turns to.
TEST(Sensors, OnTheCircleTheGyroTurnsWithTheCourseAndTheAccelerometerFeelsTheTurn)
{
    const std::unique_ptr<Trajectory> t = Trajectory::Circle(kStation);
    SensorModel m(*t, 1);
    for (double at = 20.0; at < 200.0; at += 17.3)
    {
        const SensorModel::Truth s = m.truthAt(at);
        const double rateDegS =
            std::remainder(CourseDeg(*t, at + 0.5) - CourseDeg(*t, at - 0.5), 360.0);
        EXPECT_NEAR(s.yawDegS, rateDegS, 0.01) << at;
        EXPECT_NEAR(std::fabs(s.yawDegS), 15.0 / 500.0 * 57.29577951308232, 0.01) << at;
        EXPECT_NEAR(s.right, 15.0 * s.yawDegS / 57.29577951308232, 0.01) << at;
        EXPECT_NEAR(s.forward, 0.0, 0.01) << at;
        EXPECT_NEAR(s.up, VnChipSim::kStandardGravity, 0.01) << at;
    }
}

// At the urban drive's standing start nothing moves but gravity; the barometer reads the
// standard atmosphere at the station's height (a few tens of metres: just under sea level's).
TEST(Sensors, StandingOnlyGravityAndThePressureOfTheHeight)
{
    const std::unique_ptr<Trajectory> t = Trajectory::Urban(kStation, 3);
    SensorModel m(*t, 1);
    const SensorModel::Truth s = m.truthAt(2.0);
    EXPECT_EQ(s.forward, 0.0);
    EXPECT_EQ(s.right, 0.0);
    EXPECT_EQ(s.yawDegS, 0.0);
    EXPECT_NEAR(s.up, VnChipSim::kStandardGravity, 1e-6);
    EXPECT_LT(s.pressurePa, 101325.0);
    EXPECT_GT(s.pressurePa, 101325.0 - 12.0 * 100.0); // 12 Pa a metre, under 100 m up
}

// Ten samples a second of each device; over a long stretch each device's mean departs from the
// truth by its bias, the same throughout a run, and its samples scatter by the noise. Another
// seed draws other biases; the same seed the same records.
TEST(Sensors, RecordsCarryTheTruthWithTheSeedsBiasAndNoise)
{
    const std::unique_ptr<Trajectory> t = Trajectory::Circle(kStation);
    SensorModel a(*t, 5), b(*t, 5), c(*t, 6);
    const std::vector<SensorRecord> ra = a.between(10.0, 110.0);
    const std::vector<SensorRecord> rb = b.between(10.0, 110.0);
    const std::vector<SensorRecord> rc = c.between(10.0, 110.0);
    ASSERT_EQ(ra.size(), 5u);
    SensorModel truth(*t, 5);
    double biasDiffers = 0;
    for (std::size_t k = 0; k < ra.size(); ++k)
    {
        ASSERT_EQ(ra[k].samples.size(), 1000u) << k;
        double sum = 0, sum2 = 0, sumOther = 0;
        for (std::size_t i = 0; i < ra[k].samples.size(); ++i)
        {
            const VnChipSim::SensorSample& x = ra[k].samples[i];
            EXPECT_EQ(x.value, rb[k].samples[i].value);
            const SensorModel::Truth s = truth.truthAt(x.t);
            const double values[] = {s.forward * kCountsPerMps2, s.right * kCountsPerMps2,
                                     s.up * kCountsPerMps2, s.yawDegS / VnChipSim::kGyroDegPerCount,
                                     s.pressurePa};
            const double d = x.value - values[k];
            sum += d;
            sum2 += d * d;
            sumOther += rc[k].samples[i].value - values[k];
        }
        const double n = static_cast<double>(ra[k].samples.size());
        const double bias = sum / n, sigma = std::sqrt(sum2 / n - bias * bias);
        EXPECT_GT(sigma, 0.0) << k;
        EXPECT_LT(sigma, 5.0) << k; // noise of a few counts (or Pa)
        biasDiffers += std::fabs(bias - sumOther / n) > 3.0 * sigma / std::sqrt(n);
    }
    EXPECT_GE(biasDiffers, 4.0);
    EXPECT_EQ(ra[static_cast<int>(Sensor::kYawRate)].sensor, Sensor::kYawRate);
}

} // namespace
