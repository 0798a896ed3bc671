// Dead reckoning: sensor intake, calibration at rest, the heading filter and its resets.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "support/engine/FakeHost.h"
#include "vnposeng/asstmgr/vnpe_asstmgr_fakes.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

namespace
{

const double kDeg = 57.29577951308238;

VnSensorData Record(u32 type, std::initializer_list<float> values, i16 step = 100)
{
    VnSensorData r;
    r.type = type;
    r.count = 0;
    for (float v : values)
    {
        r.samples[r.count].timeMs = static_cast<i16>(step * (r.count + 1));
        r.samples[r.count].value = v;
        ++r.count;
    }
    return r;
}

class DrTest : public VnTest::EngineTest
{
protected:
    void SetUp() override { logger.enableAll(); }

    // A calibrated, level unit with its heading initialised at headingDeg.
    void Calibrated(double headingDeg)
    {
        dr.accelCalibrated = 1;
        dr.gyro.calibrated = 1;
        dr.gyro.headingInit = 1;
        dr.active = 1;
        dr.dataReceived = 1;
        dr.headingDeg = headingDeg;
    }

    // A calibrated gyro and a solution at 4 m/s on 3 range rates whose heading of 1 rad changed by
    // `change` across its history: what the heading is taken from.
    void MovingOnHeading(double change)
    {
        dr.gyro.calibrated = 1;
        soln.headingValid = 1;
        soln.speedValid = 1;
        soln.speed = 4.0;
        soln.rrUsed = 3;
        soln.heading = 1.0;
        soln.headingChange = change;
    }

    // A window of 4 epochs (axis 0 variance windowVar) about to take a 5th equal to its mean.
    void QuietWindow(double windowVar, double z)
    {
        dr.axis[0].mean = 1.0;
        dr.axis[1].mean = 0.0;
        dr.axis[2].mean = z;
        dr.gyro.rawMean = 3.0;
        dr.window[0] = VnPeDrStats{1.0, windowVar, 4};
        dr.window[1] = VnPeDrStats{0.0, 0.0, 4};
        dr.window[2] = VnPeDrStats{3.0, 0.0, 4};
    }

    VnPeDr dr;
    VnPeNavSoln soln;
    VnPeNavSoln output;
};

TEST_F(DrTest, AxisMappingAndIntervals)
{
    EXPECT_TRUE(dr.SetSensorData(Record(0, {10.0f, 20.0f})));
    EXPECT_TRUE(dr.SetSensorData(Record(1, {4.0f}, 250)));
    EXPECT_TRUE(dr.SetSensorData(Record(2, {7.0f})));
    EXPECT_EQ(dr.axis[1].value, 15.0);
    EXPECT_EQ(dr.axis[1].var, 25.0);   // 0 / 2 + (20 - 15)^2 / 1
    EXPECT_EQ(dr.axis[0].value, -4.0); // type 1 negated
    EXPECT_EQ(dr.axis[2].value, 7.0);
    EXPECT_EQ(dr.accelInterval, 1.0); // a single sample
    EXPECT_TRUE(dr.SetSensorData(Record(3, {5.0f, 6.0f, 7.0f}, 40)));
    EXPECT_EQ(dr.gyro.rawMean, 6.0);
    EXPECT_DOUBLE_EQ(dr.gyro.interval, 0.04);
    EXPECT_DOUBLE_EQ(dr.gyro.time, 0.12);
    dr.accelCalibrated = 1;
    dr.axis[1].bias = 5.0;
    dr.SetSensorData(Record(0, {10.0f}));
    EXPECT_DOUBLE_EQ(dr.axis[1].value, 5.0 * 0.0117);
}

TEST_F(DrTest, BadRecordsRefused)
{
    VnSensorData none = Record(0, {});
    VnSensorData nan = Record(3, {1.0f, NAN});
    VnSensorData noPressure = Record(6, {0.0f});
    // Positive on average, but one sample is no pressure.
    VnSensorData zeroSample = Record(6, {101325.0f, 0.0f});
    VnSensorData negativeSample = Record(6, {-5.0f, 101325.0f, 101325.0f});
    VnSensorData tooMany = Record(0, {1.0f});
    tooMany.count = 256;
    for (const VnSensorData* r : {&none, &nan, &noPressure, &zeroSample, &negativeSample, &tooMany})
    {
        EXPECT_FALSE(dr.SetSensorData(*r));
    }
    EXPECT_EQ(dr.dataReceived, 0);
    EXPECT_TRUE(host.logged("DR: sensor record of type 0 refused (count 256)"));
    EXPECT_TRUE(dr.SetSensorData(Record(4, {1.0f}))); // unknown types only mark data
    EXPECT_EQ(dr.dataReceived, 1);
}

TEST_F(DrTest, CalibrationWindowLimit)
{
    for (double var : {6.25, 6.2375}) // the window's variance after the 5th: 5.0, 4.99
    {
        SCOPED_TRACE(var);
        dr = VnPeDr();
        QuietWindow(var, 837.0);
        dr.DrUpdate(soln, output);
        EXPECT_EQ(dr.accelCalibrated, var < 6.25 ? 1 : 0);
        EXPECT_EQ(dr.gyro.calibrated, var < 6.25 ? 1 : 0);
    }
    EXPECT_EQ(dr.gyro.bias, 3.0);
    EXPECT_EQ(dr.axis[0].bias, 1.0);
    EXPECT_EQ(dr.stationary, 1);
    EXPECT_EQ(dr.tiltArmed, 0);
    EXPECT_EQ(dr.gyro.tilt, 1.0);
}

TEST_F(DrTest, TiltedUnitDoesNotCalibrate)
{
    QuietWindow(0.0, 200.0);
    EXPECT_TRUE(dr.DrCheckTilt());
    dr.DrUpdate(soln, output);
    EXPECT_EQ(dr.accelCalibrated, 0);
    EXPECT_EQ(dr.stationary, 1);
    dr.axis[2].mean = 700.0; // 0.84 g: level enough, tilt factor above 1
    EXPECT_FALSE(dr.DrCheckTilt());
    EXPECT_GT(dr.gyro.tilt, 1.0);
}

// A steady drive (or a steady turn) is as quiet as a standstill: a window while the solution
// moves would take the vehicle's own acceleration and turn rate for the biases.
TEST_F(DrTest, AMovingSolutionDoesNotCalibrate)
{
    for (double speed : {1.5, 1.0})
    {
        SCOPED_TRACE(speed);
        dr = VnPeDr();
        QuietWindow(0.0, 837.0);
        soln.speedValid = 1;
        soln.speed = speed;
        dr.DrUpdate(soln, output);
        const bool moving = speed > 1.0;
        EXPECT_EQ(dr.accelCalibrated, moving ? 0 : 1);
        EXPECT_EQ(dr.stationary, moving ? 0 : 1);
        EXPECT_EQ(dr.window[0].n, 0u); // a moving epoch ends the window too
    }
}

// The heading is taken only from a navigation heading held steady, and is known no better
// than it: one taken in a turn, or from the first velocity after a gap, was tens of degrees off
// and, trusted to half a degree, held the track's heading there.
TEST_F(DrTest, HeadingInitialisedOnlyFromASteadyHeading)
{
    const struct
    {
        double change; // rad across the heading history
        double var;    // rad^2 of the navigation heading
        bool init;
    } cases[] = {
        {0.0, 0.01, true}, {0.0, 1e-6, true}, {0.1, 0.01, false}, {8.0 * M_PI, 0.0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.change);
        dr = VnPeDr();
        MovingOnHeading(c.change);
        soln.headingVar = c.var;
        dr.DrUpdate(soln, output);
        EXPECT_EQ(dr.gyro.headingInit, c.init ? 1 : 0);
        EXPECT_DOUBLE_EQ(dr.P11, c.init ? std::fmax(0.0001, c.var) : 0.0001);
    }
}

TEST_F(DrTest, HeadingInitialisedAndPropagated)
{
    MovingOnHeading(0.0);
    dr.DrUpdate(soln, output);
    EXPECT_EQ(dr.gyro.headingInit, 1);
    EXPECT_EQ(dr.active, 1);
    EXPECT_DOUBLE_EQ(dr.headingDeg, kDeg);
    dr.gyro.rate = 2.0;
    dr.DrPropagateHeading();
    EXPECT_DOUBLE_EQ(dr.headingDeg, kDeg + 2.0);
    EXPECT_DOUBLE_EQ(dr.P11, 0.0001 + 6.25e-8 + 0.0001);
    EXPECT_DOUBLE_EQ(dr.P12, 0.9983333333333333 * 6.25e-8);
}

TEST_F(DrTest, HeadingUpdateHalfwayWithEqualVariances)
{
    Calibrated(10.0);
    soln.speedGood = 1;
    soln.trackGood = 1;
    soln.speed = 5.0;
    soln.heading = 12.0 / kDeg;
    soln.headingVar = 0.0001;
    soln.headingChange = 1.0; // no mismatch check
    dr.DrCalibrateHeading(soln);
    EXPECT_NEAR(dr.headingDeg, 11.0, 1e-9);
    EXPECT_DOUBLE_EQ(dr.P11, 0.00005);
    EXPECT_EQ(dr.e, 0.0);
}

TEST_F(DrTest, StandstillCalibratesTheGyroBias)
{
    Calibrated(10.0);
    soln.speedGood = 1;
    soln.speed = 0.1;
    soln.headingChange = 1.0;
    dr.gyro.rate = 0.07; // one count of bias
    dr.axis[0].value = 0.0117;
    for (int k = 0; k < 7; ++k)
    {
        dr.DrCalibrateHeading(soln);
    }
    EXPECT_EQ(dr.standstill, 7);
    EXPECT_DOUBLE_EQ(dr.axis[0].bias, 0.8); // 0.8 x the value in counts
    EXPECT_EQ(dr.P11, 0.0001);
    soln.speed = 2.0;
    dr.DrCalibrateHeading(soln);
    EXPECT_NEAR(dr.gyro.bias, 1.0, 1e-12);
    EXPECT_EQ(dr.standstill, 0);
}

TEST_F(DrTest, ResetsWithTheirLines)
{
    Calibrated(10.0);
    soln.headingChange = 0.01;
    soln.headingHistory[0] = 60.0 / kDeg; // 50 degrees from the gyro's heading
    dr.DrCalibrateHeading(soln);
    EXPECT_EQ(dr.resetReason, VnPeDr::kResetHeading);
    EXPECT_EQ(dr.active, 0);
    EXPECT_EQ(dr.gyro.calibrated, 0);
    dr.DrLogStatus();
    EXPECT_TRUE(host.logged("\aHDG Reset!!!\n"));
    EXPECT_EQ(dr.tiltArmed, 1);

    Calibrated(10.0);
    soln.headingHistory[0] = 10.0 / kDeg;
    dr.gyro.bias = 150.0;
    dr.gyro.rate = 1.4; // 20 counts over a standstill that ends shaken
    soln.speedGood = 1;
    soln.speed = 0.1;
    dr.axis[0].mean = 1.0;
    dr.DrCalibrateHeading(soln);
    dr.axis[0].var = 6000.0;
    dr.DrCalibrateHeading(soln);
    EXPECT_EQ(dr.resetReason, VnPeDr::kResetGyroJump);
    dr.DrLogStatus();
    EXPECT_TRUE(host.logged("\aTILT!!!\n"));
}

TEST_F(DrTest, NotCalibratedReminderEvery15thCall)
{
    host.clearLog();
    for (int k = 0; k < 30; ++k)
    {
        dr.DrLogStatus();
    }
    EXPECT_EQ(host.logTexts().size(), 2u);
    EXPECT_TRUE(host.logged("\aDR NOT CALIBRATED\n"));
}

TEST_F(DrTest, BarometerOffsetFromAGoodOutput)
{
    dr.SetSensorData(Record(6, {100000.0f}));
    const double alt = 44330.0 * (1.0 - std::pow(100000.0 / 101325.0, 0.19));
    EXPECT_NEAR(dr.baro.altitude, alt, 1e-6);
    dr.accelCalibrated = 1;
    soln.valid = 1;
    output.estPosErr = 50.0;
    output.lla[2] = 70.0;
    dr.DrUpdate(soln, output);
    EXPECT_EQ(dr.baro.calibrated, 1);
    dr.SetSensorData(Record(6, {100000.0f}));
    EXPECT_NEAR(dr.baro.altitude, 70.0, 1e-6);
}

TEST_F(DrTest, SensorRecordReadBack)
{
    VnSlogRecord record(VN_SLOG_ES, 1);
    record.PutU8(3);
    record.PutU8(2);
    record.PutI16(-5);
    record.PutF32(1.5f);
    record.PutI16(995);
    record.PutF32(-2.25f);
    auto decoded = VnPeTest::DecodeRecord(record, host);
    ASSERT_TRUE(decoded);
    VnSensorData r;
    ASSERT_TRUE(VnPeDr::ReadSensorData(*decoded, &r));
    EXPECT_EQ(r.type, 3u);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.samples[1].timeMs, 995);
    EXPECT_EQ(r.samples[1].value, -2.25f);

    VnSlogRecord other(VN_SLOG_RP, 2);
    other.PutU16(1);
    auto wrong = VnPeTest::DecodeRecord(other, host);
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(VnPeDr::ReadSensorData(*wrong, &r));
}

} // namespace
