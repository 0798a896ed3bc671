// Dead reckoning: the host's accelerometer, yaw-rate gyro and barometer samples turned into a
// heading and a few motion cues for the navigation filter.
#ifndef VNPE_DR_H
#define VNPE_DR_H

#include "vntypes.h"
#include "vnposeng/instance/vnpe_members.h"

class VnSlogRecord;
struct VnPeNavSoln;

// One sensor record as the host passes it (and as binary log record 29 holds it).
struct VnSensorData
{
    enum
    {
        kMaxSamples = 255, // the log record's one-byte count
    };
    struct Sample
    {
        i16 timeMs;
        f32 value;
    };
    u32 type; // 0..2 accelerometer axes, 3 gyro, 6 barometer (Pa), 7 further sensor
    i16 count;
    Sample samples[kMaxSamples];
};

enum VnPeDrSensor
{
    VNPE_DR_ACCEL_0 = 0,
    VNPE_DR_ACCEL_1 = 1,
    VNPE_DR_ACCEL_2 = 2,
    VNPE_DR_GYRO = 3,
    VNPE_DR_BARO = 6,
    VNPE_DR_OTHER = 7,
};

// A running mean and variance over samples.
struct VnPeDrStats
{
    f64 mean;
    f64 var;
    u16 n;
    void Clear() { mean = var = 0.0, n = 0; }
    void Add(f64 x);
};

class VnPeDr : public VnPeDrIf
{
public:
    enum
    {
        kResetNone = 0,
        kResetGyroJump = 1,
        kResetHeading = 2,
    };
    struct Axis
    {
        f64 value; // mean count, or m/s^2 once calibrated
        f64 bias;  // counts
        f64 mean;  // running mean, counts
        f64 var;
    };
    struct Gyro
    {
        f64 rate; // mean count, or deg/s once calibrated
        f64 time;
        f64 interval;
        f64 bias; // counts
        u8 calibrated;
        u8 headingInit;
        f64 rawMean;
        f64 tilt; // factor, 1.0 when level
    };
    struct Baro
    {
        f64 altitude; // m
        f64 time;
        f64 interval;
        f64 offset; // m
        u8 calibrated;
    };

    VnPeDr();

    // Each valid record of the list; a bad one is refused with a log line and changes nothing.
    void SetSensorData(i16 count, const VnSensorData* records) override;
    bool SetSensorData(const VnSensorData& record);
    static void LogSensorData(const VnSensorData& record);
    // False (with a log line) for a record that is not a readable type 29.
    static bool ReadSensorData(VnSlogRecord& record, VnSensorData* out);
    static bool IsValid(const VnSensorData& record);

    void DrPropagateHeading();
    void DrUpdate(const VnPeNavSoln& soln, const VnPeNavSoln& output);
    void DrCalibrateHeading(const VnPeNavSoln& soln);
    f64 DrHorizAccel() const;
    bool DrCheckTilt();
    void DrLogStatus();

    f64 accelTime;
    f64 accelInterval;
    u8 accelCalibrated;
    u8 stationary;
    Axis axis[3];
    Gyro gyro;
    Baro baro;
    f64 other[3];          // mean, time, interval
    VnPeDrStats window[3]; // axis 0 mean, axis 1 mean, gyro raw mean
    f64 headingDeg;
    f64 e; // heading error, rad
    f64 b; // gyro bias rate, rad/s
    f64 P11, P12, P22;
    i16 standstill;
    u8 active;
    u8 dataReceived;
    u8 tiltArmed;
    i16 resetReason;
    f64 standstillSum; // deg/s summed over the standstill

private:
    void TakeAxis(u32 type, const VnSensorData& r);
    void TakeGyro(const VnSensorData& r);
    void TakeBaro(const VnSensorData& r);
    void CalibrationWindow();
    void ClearWindow();
    void ResetHeadingFilter();
    void Reset(i16 reason);
    static f64 Mean(const VnSensorData& r);
    static void Times(const VnSensorData& r, f64* time, f64* interval);
};

#endif // VNPE_DR_H
