// The chip's clocks. True time is the host's (nanoseconds since the simulation began); the chip's
// oscillator runs fast or slow by a fraction given in ppb, wandering slowly about it, and drives
// chip time, from which the sample ticks (at fs, with fraction) and the millisecond count derive.
// fs need not be whole Hz: a front end whose synthesiser divides its local oscillator down
// samples at a fraction, which the tick counts keep exactly.
// The real-time clock has its own crystal and counts 1/4096 s.
#pragma once

#include "vntypes.h"

namespace VnChipSim
{

const u64 kNsPerSecond = 1000000000u;
const u64 kNsPerMs = 1000000u;
const u32 kRtcHz = 4096;                       // real-time-clock counts per second
const u32 kTickFractionSteps = 256;            // a tick fraction is reported in 1/256 tick
const double kMaxSampleClockHz = 4294967296.0; // 2^32: fs in 2^-32 Hz fits 64 bits

// The oscillator's slow wander with its temperature: a sine about the offset at power-on,
// offset(t) = ppb + amplitude x (sin(2 pi t / period + phase) - sin(phase)).
struct OscillatorWander
{
    double amplitudePpb = 0.0; // 0: a steady oscillator
    double periodS = 1800.0;
    double phaseRad = 0.0;
};

struct ClockConfig
{
    double sampleClockHz = 16367667; // fs: above 0, below 2^32 Hz, any fraction
    u32 startMs = 0;                 // the millisecond count at power-on
    i32 oscillatorPpb = 0;           // chip time runs (1 + ppb x 1e-9) times as fast as true time
    OscillatorWander wander;         // ... at power-on, and then as it wanders
    i32 rtcPpb = 0;                  // the real-time clock's own error
};

class ChipClock
{
public:
    explicit ChipClock(const ClockConfig& config);

    const ClockConfig& config() const { return config_; }

    // Chip nanoseconds since power-on at a true time (whole nanoseconds chip time has reached),
    // and the first true time that reaches them.
    u64 chipNs(u64 trueNs) const;
    u64 trueNs(u64 chipNs) const;

    // The same mapping in seconds, unrounded: chip seconds at a true time and back.
    long double chipSeconds(long double trueS) const { return trueS + aheadS(trueS); }
    long double trueSeconds(long double chipS) const;
    // How far chip time has run ahead of true time by a true time, in seconds.
    long double aheadS(long double trueS) const;
    // The oscillator's fractional offset at a true time (1e-9 is 1 ppb): the rate of aheadS.
    long double offsetAt(long double trueS) const;

    // Whole sample ticks since power-on, and the same unrounded.
    u64 ticks(u64 chipNs) const;
    long double tickAt(u64 chipNs) const;
    // Chip time of a tick's edge (the first chip nanosecond at or after it).
    u64 tickChipNs(u64 tick) const;
    // The first tick at or after a chip time, and how far past that time it lies (1/256 tick).
    struct Edge
    {
        u64 tick;
        u8 fractionPast;
    };
    Edge edgeAtOrAfter(u64 chipNs) const;
    // The chip's millisecond count (wraps at 2^32).
    u32 msCount(u64 chipNs) const;
    // Chip milliseconds since power-on of a count the host sent (across the wrap).
    u32 msSincePowerOn(u32 count) const { return count - config_.startMs; }
    // Real-time-clock counts elapsed over a stretch of true time.
    u64 rtcCounts(u64 trueNsElapsed) const;

private:
    i64 aheadNs(u64 trueNs) const;
    long double wanderPpbS(long double trueS) const;

    double wanderAngle(long double trueS) const;

    ClockConfig config_;
    u64 fsFixed_;  // fs in 2^-32 Hz: exact for every double fs of 2^21 Hz or more
    double omega_; // of the wander, rad/s
    double sinPhase_;
    double cosPhase_;
};

} // namespace VnChipSim
