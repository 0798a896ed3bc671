// Dead reckoning from the host's sensor samples: calibration at rest, the gyro's heading kept
// by a two-state filter against the navigation heading, and resets when they disagree.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

namespace
{

const VnLogLevel kDrLog = LOG_VNLAPI + LOG_INFO;
const u8 kRecordVersion = 1;
// Accelerometer m/s^2 per count (837 counts = 1 g); gyro deg/s per count.
const f64 kAccelScale = 0.0117;
const f64 kGyroScale = 0.07;
const f64 kCountsPerG = 837.0;
// Calibration gain of the accelerometer biases at a long standstill.
const f64 kCalGain = 0.8;
// Gyro bias time constant of 600 s: its decay per epoch, and its variance's.
const f64 kBiasDecay = 0.9983333333333333;
const f64 kBiasVarDecay = 0.9966694444444444;
// Heading and bias process noise; the heading filter's initial covariance.
const f64 kHeadingNoise = 0.0001;
const f64 kBiasNoise = 6.25e-8;
const f64 kDegPerRad = 57.29577951308238;
// The barometric formula: scale (m), sea-level pressure (Pa), exponent.
const f64 kBaroScale = 44330.0;
const f64 kSeaLevelPa = 101325.0;
const f64 kBaroExp = 0.19;
// Calibration window: axis variance limits of an epoch and of the window, its size, and the
// epochs it needs.
const f64 kEpochVarMax = 50.0;
const f64 kWindowVarMax = 5.0;
const u16 kWindowMax = 10;
const u16 kWindowMin = 4;
// Heading initialisation: speed (m/s) and range rates it needs.
const f64 kInitSpeed = 3.0;
const u8 kInitRr = 2;
// The barometer is calibrated from an output this good, m.
const f64 kBaroCalErr = 100.0;
// Standstill: speed (m/s), the epochs that calibrate, the variance that ends it.
const f64 kStillSpeed = 0.2777777777777778;
const i16 kStillBiasEpochs = 6;
const i16 kStillResetEpochs = 7;
const f64 kStillVarMax = 5000.0;
// A solution faster than this (m/s) is moving: no calibration window.
const f64 kMovingSpeed = 1.0;
// Heading update: speed it needs (m/s); mismatch limits (rad).
const f64 kUpdateSpeed = 1.0;
const f64 kSteadyHeading = 0.08726646259971639;
const f64 kMismatch = 0.5235987755982984;
// Gyro bias jump: a bias above this (counts) moving by more than the step resets.
const f64 kBiasJumpFloor = 100.0;
const f64 kBiasJumpStep = 10.0;
// Tilt: level ratio limit, and the angle (deg) a full ratio deficit stands for.
const f64 kTiltRatio = 0.366;
const f64 kTiltDeg = 47.3186;
// The "not calibrated" reminder comes every this many calls.
const i32 kReminderCalls = 15;
const f64 kPi = 3.14159265358979323846;

// Process-wide, as the reminder and the first-calibration line are.
bool g_calibratedOnce = false;
i32 g_reminder = kReminderCalls;

f64 WrapPi(f64 a)
{
    a = std::fmod(a + kPi, 2.0 * kPi);
    return (a < 0.0 ? a + 2.0 * kPi : a) - kPi;
}

} // namespace

void VnPeDrStats::Add(f64 x)
{
    if (n == 0)
    {
        mean = x;
        var = 0.0;
        n = 1;
        return;
    }
    const f64 k = n;
    mean = (k * mean + x) / (k + 1.0);
    var = k * var / (k + 1.0) + (x - mean) * (x - mean) / k;
    ++n;
}

VnPeDr::VnPeDr()
    : accelTime(0.0), accelInterval(0.0), accelCalibrated(0), stationary(0), axis(), gyro(), baro(),
      other(), window(), headingDeg(0.0), e(0.0), b(0.0), P11(0.0), P12(0.0), P22(0.0),
      standstill(0), active(0), dataReceived(0), tiltArmed(1), resetReason(kResetNone),
      standstillSum(0.0)
{
    gyro.tilt = 1.0;
    ResetHeadingFilter();
}

void VnPeDr::ResetHeadingFilter()
{
    e = 0.0;
    b = 0.0;
    P11 = kHeadingNoise;
    P12 = 0.0;
    P22 = kBiasNoise;
}

bool VnPeDr::IsValid(const VnSensorData& r)
{
    if (r.count < 1 || r.count > VnSensorData::kMaxSamples)
    {
        return false;
    }
    // A pressure is positive in every sample: one at or below 0 is no reading, whatever the mean.
    const bool pressure = r.type == VNPE_DR_BARO;
    for (i16 i = 0; i < r.count; ++i)
    {
        if (!std::isfinite(r.samples[i].value) || (pressure && r.samples[i].value <= 0.0))
        {
            return false;
        }
    }
    return true;
}

void VnPeDr::SetSensorData(i16 count, const VnSensorData* records)
{
    for (i16 i = 0; records && i < count; ++i)
    {
        SetSensorData(records[i]);
    }
}

bool VnPeDr::SetSensorData(const VnSensorData& r)
{
    if (!IsValid(r))
    {
        VNPE_LOG(kDrLog, "DR: sensor record of type %lu refused (count %d)\n",
                 static_cast<unsigned long>(r.type), static_cast<int>(r.count));
        return false;
    }
    dataReceived = 1;
    switch (r.type)
    {
    case VNPE_DR_ACCEL_0:
    case VNPE_DR_ACCEL_1:
    case VNPE_DR_ACCEL_2:
        TakeAxis(r.type, r);
        break;
    case VNPE_DR_GYRO:
        TakeGyro(r);
        break;
    case VNPE_DR_BARO:
        TakeBaro(r);
        break;
    case VNPE_DR_OTHER:
        other[0] = Mean(r);
        Times(r, &other[1], &other[2]);
        break;
    default:
        break;
    }
    return true;
}

f64 VnPeDr::Mean(const VnSensorData& r)
{
    f64 sum = 0.0;
    for (i16 i = 0; i < r.count; ++i)
    {
        sum += r.samples[i].value;
    }
    return sum / r.count;
}

void VnPeDr::Times(const VnSensorData& r, f64* time, f64* interval)
{
    const i16 last = r.samples[r.count - 1].timeMs;
    *time = last / 1000.0;
    *interval = r.count > 1 ? (last - r.samples[r.count - 2].timeMs) / 1000.0 : 1.0;
}

void VnPeDr::TakeAxis(u32 type, const VnSensorData& r)
{
    // Type 0 is axis 1, type 1 axis 0 negated, type 2 axis 2.
    static const u32 kAxisOf[3] = {1, 0, 2};
    static const f64 kSignOf[3] = {1.0, -1.0, 1.0};
    Axis& a = axis[kAxisOf[type]];
    const f64 sign = kSignOf[type];
    VnPeDrStats s;
    s.Clear();
    for (i16 i = 0; i < r.count; ++i)
    {
        s.Add(sign * r.samples[i].value);
    }
    a.mean = s.mean;
    a.var = s.var;
    a.value = accelCalibrated ? (s.mean - a.bias) * kAccelScale : s.mean;
    Times(r, &accelTime, &accelInterval);
}

void VnPeDr::TakeGyro(const VnSensorData& r)
{
    const f64 mean = Mean(r);
    Times(r, &gyro.time, &gyro.interval);
    gyro.rawMean = mean;
    gyro.rate = gyro.calibrated ? (mean - gyro.bias) * kGyroScale * gyro.tilt : mean;
}

void VnPeDr::TakeBaro(const VnSensorData& r)
{
    const f64 alt = kBaroScale * (1.0 - std::pow(Mean(r) / kSeaLevelPa, kBaroExp));
    baro.altitude = baro.calibrated ? alt - baro.offset : alt;
    Times(r, &baro.time, &baro.interval);
}

void VnPeDr::LogSensorData(const VnSensorData& r)
{
    if (!VnSlogRecord::IsOutputEnabled(nullptr) || !IsValid(r))
    {
        return;
    }
    VNPE_LOG(kDrLog, "Sens%d", static_cast<int>(r.type));
    VnSlogRecord record(VN_SLOG_ES, kRecordVersion);
    record.PutU8(static_cast<u8>(r.type));
    record.PutU8(static_cast<u8>(r.count));
    for (i16 i = 0; i < r.count; ++i)
    {
        VNPE_LOG(kDrLog, ",%d,%.2f", static_cast<int>(r.samples[i].timeMs),
                 static_cast<f64>(r.samples[i].value));
        record.PutI16(r.samples[i].timeMs);
        record.PutF32(r.samples[i].value);
    }
    VNPE_LOG(kDrLog, "\n");
    record.Emit(nullptr);
}

bool VnPeDr::ReadSensorData(VnSlogRecord& record, VnSensorData* out)
{
    if (!out || record.Type() != VN_SLOG_ES)
    {
        VNPE_LOG(kDrLog, "DR: not a sensor record\n");
        return false;
    }
    record.SkipVersion();
    VnSensorData r;
    r.type = record.GetU8();
    r.count = record.GetU8();
    for (i16 i = 0; i < r.count; ++i)
    {
        r.samples[i].timeMs = record.GetI16();
        r.samples[i].value = record.GetF32();
    }
    if (record.HasReadError() || !IsValid(r))
    {
        VNPE_LOG(kDrLog, "DR: unreadable sensor record\n");
        return false;
    }
    *out = r;
    return true;
}

void VnPeDr::DrPropagateHeading()
{
    e += b;
    b *= kBiasDecay;
    headingDeg += gyro.rate - b * kDegPerRad;
    P11 = P11 + 2.0 * P12 + P22 + kHeadingNoise;
    P12 = kBiasDecay * (P12 + P22);
    P22 = kBiasVarDecay * P22 + kBiasNoise;
}

void VnPeDr::DrUpdate(const VnPeNavSoln& soln, const VnPeNavSoln& output)
{
    active = accelCalibrated && gyro.calibrated && gyro.headingInit ? 1 : 0;
    DrLogStatus();
    // A steady drive or turn is as quiet as a standstill: calibrated then, the biases took the
    // vehicle's own acceleration and turn rate.
    if (soln.speedValid && soln.speed > kMovingSpeed)
    {
        ClearWindow();
    }
    else
    {
        CalibrationWindow();
    }
    // Only a heading the navigation holds steady (the evidence a mismatch reset trusts): one
    // taken in a turn or from the first velocity after a gap was tens of degrees off.
    const bool steady = std::fabs(soln.headingChange) < kSteadyHeading;
    if (gyro.calibrated && !gyro.headingInit && soln.headingValid && soln.speedValid &&
        soln.speed > kInitSpeed && soln.rrUsed > kInitRr && steady)
    {
        gyro.headingInit = 1;
        active = 1;
        headingDeg = soln.heading * kDegPerRad;
        // Known no better than the heading it was taken from.
        P11 = std::fmax(P11, soln.headingVar);
    }
    if (!baro.calibrated && accelCalibrated && soln.valid && output.estPosErr < kBaroCalErr)
    {
        baro.offset = baro.altitude - output.lla[2];
        baro.calibrated = 1;
    }
}

void VnPeDr::CalibrationWindow()
{
    const bool quiet = axis[0].var <= kEpochVarMax && axis[1].var <= kEpochVarMax &&
                       axis[0].mean != 0.0 && window[0].n < kWindowMax;
    if (!quiet)
    {
        ClearWindow();
        return;
    }
    window[0].Add(axis[0].mean);
    window[1].Add(axis[1].mean);
    window[2].Add(gyro.rawMean);
    if (window[0].n < kWindowMin || window[0].var >= kWindowVarMax ||
        window[1].var >= kWindowVarMax)
    {
        return;
    }
    if (tiltArmed && !DrCheckTilt())
    {
        tiltArmed = 0;
        gyro.headingInit = 0;
        b = 0.0;
        axis[0].bias = window[0].mean;
        axis[1].bias = window[1].mean;
        gyro.bias = window[2].mean;
        accelCalibrated = 1;
        gyro.calibrated = 1;
    }
    ClearWindow();
    stationary = 1;
}

void VnPeDr::ClearWindow()
{
    window[0].Clear(), window[1].Clear(), window[2].Clear();
    stationary = 0;
}

void VnPeDr::DrCalibrateHeading(const VnPeNavSoln& soln)
{
    const f64 oldBias = gyro.bias;
    const bool still = soln.speed < kStillSpeed && soln.speedGood;
    const i16 before = standstill;
    const f64 sumBefore = standstillSum;
    bool shaken = false;
    if (still)
    {
        standstillSum += gyro.rate;
        ++standstill;
        shaken = standstill > 1 && axis[0].mean != 0.0 &&
                 (axis[0].var > kStillVarMax || axis[1].var > kStillVarMax);
    }
    else
    {
        standstillSum = 0.0;
        standstill = 0;
    }
    const i16 epochs = shaken ? static_cast<i16>(standstill + 1) : before;
    const bool ended = soln.speedGood && before > kStillBiasEpochs && standstill == 0;
    bool acted = false;
    if (ended || shaken)
    {
        const f64 sum = shaken ? standstillSum : sumBefore;
        gyro.bias += (sum / epochs) / kGyroScale / gyro.tilt;
        acted = true;
    }
    if (standstill >= kStillResetEpochs || shaken)
    {
        b = 0.0;
        P11 = kHeadingNoise, P12 = 0.0, P22 = kBiasNoise;
        axis[0].bias += kCalGain * axis[0].value / kAccelScale;
        axis[1].bias += kCalGain * axis[1].value / kAccelScale;
        acted = true;
    }
    if (shaken)
    {
        standstillSum = 0.0;
        standstill = 0;
    }
    if (soln.speedGood && !acted && soln.trackGood && soln.speed > kUpdateSpeed)
    {
        const f64 d = WrapPi(headingDeg / kDegPerRad - soln.heading) - e;
        const f64 s = P11 + soln.headingVar;
        const f64 k1 = P11 / s;
        const f64 k2 = P12 / s;
        e += k1 * d;
        b += k2 * d;
        P22 -= P12 * k2;
        P12 = ((1.0 - k1) * P12 + P12 - P11 * k2) / 2.0;
        P11 = (1.0 - k1) * P11;
        headingDeg = std::fmod(headingDeg - e * kDegPerRad, 360.0);
        headingDeg += headingDeg < 0.0 ? 360.0 : 0.0;
        e = 0.0;
    }
    const bool mismatch =
        soln.headingChange < kSteadyHeading &&
        std::fabs(WrapPi(soln.headingHistory[0] - headingDeg / kDegPerRad)) > kMismatch;
    if (std::fabs(oldBias) > kBiasJumpFloor && std::fabs(gyro.bias - oldBias) > kBiasJumpStep)
    {
        Reset(kResetGyroJump);
    }
    else if (mismatch)
    {
        Reset(kResetHeading);
    }
}

void VnPeDr::Reset(i16 reason)
{
    resetReason = reason;
    accelCalibrated = 0;
    gyro.calibrated = 0;
    gyro.headingInit = 0;
    active = 0;
    ResetHeadingFilter();
}

f64 VnPeDr::DrHorizAccel() const
{
    return dataReceived && active ? std::fabs(axis[1].value) + std::fabs(axis[0].value) : 1.0;
}

bool VnPeDr::DrCheckTilt()
{
    const f64 x = axis[0].mean;
    const f64 y = axis[1].mean;
    const f64 z = axis[2].mean;
    const f64 u = (z + x) / kCountsPerG;
    const f64 v = (z - y) / kCountsPerG;
    if (tiltArmed)
    {
        const f64 au = u > 1.0 ? 0.0 : (1.0 - u) * kTiltDeg / kDegPerRad;
        const f64 av = v > 1.0 ? 0.0 : (1.0 - v) * kTiltDeg / kDegPerRad;
        gyro.tilt = 1.0 / (std::cos(au) * std::cos(av));
    }
    return u < kTiltRatio || v < kTiltRatio;
}

void VnPeDr::DrLogStatus()
{
    if (resetReason != kResetNone)
    {
        VNPE_LOG(kDrLog, resetReason == kResetGyroJump ? "\aTILT!!!\n" : "\aHDG Reset!!!\n");
        resetReason = kResetNone;
        tiltArmed = 1;
        g_calibratedOnce = false;
    }
    if (active)
    {
        if (!g_calibratedOnce)
        {
            VNPE_LOG(kDrLog, "\tDR Calibrated\n");
            g_calibratedOnce = true;
        }
        return;
    }
    if (--g_reminder <= 0)
    {
        VNPE_LOG(kDrLog, "\aDR NOT CALIBRATED\n");
        g_reminder = kReminderCalls;
    }
}
