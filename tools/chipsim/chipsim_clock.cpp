#include "tools/chipsim/chipsim_clock.h"

#include <cmath>
#include <stdexcept>

namespace VnChipSim
{

namespace
{
const i64 kPpbPerUnit = 1000000000; // parts per billion in one
const long double kPi = 3.141592653589793238462643383279502884L;
const int kInverseSteps = 3; // each step gains six digits: |offset| is about 1e-6
const int kFixedBits = 32;   // fs's fixed point: 2^-32 Hz
// Chip nanoseconds times fs in fixed point: below 2^116 over 40 days.
__extension__ typedef unsigned __int128 Phase;
// One sample tick in that unit.
const Phase kTickUnit = static_cast<Phase>(kNsPerSecond) << kFixedBits;

// The sample ticks' phase at a chip time, in kTickUnit per tick: exact at any fs.
Phase phaseAt(u64 chipNs, u64 fsFixed)
{
    return static_cast<Phase>(chipNs) * fsFixed;
}

// x x ppb / 1e9 without overflow for any time the simulation reaches, as whole nanoseconds
// (rounded down) and the rest in 1e-9 ns.
struct Scaled
{
    i64 whole;
    i64 rest; // 0 .. 1e9 - 1
};
Scaled scaledPpb(u64 x, i32 ppb)
{
    const i64 part = static_cast<i64>(x % kNsPerSecond) * ppb;
    i64 whole = static_cast<i64>(x / kNsPerSecond) * ppb + part / kPpbPerUnit;
    i64 rest = part % kPpbPerUnit;
    if (rest < 0)
    {
        --whole;
        rest += kPpbPerUnit;
    }
    return Scaled{whole, rest};
}
} // namespace

ChipClock::ChipClock(const ClockConfig& config)
    : config_(config), fsFixed_(0), omega_(0), sinPhase_(std::sin(config.wander.phaseRad)),
      cosPhase_(std::cos(config.wander.phaseRad))
{
    const double fs = config.sampleClockHz;
    if (fs > 0 && fs < kMaxSampleClockHz)
    {
        fsFixed_ =
            static_cast<u64>(std::nearbyint(std::ldexp(static_cast<long double>(fs), kFixedBits)));
    }
    if (fsFixed_ == 0)
    {
        throw std::invalid_argument("chip clock without a sample clock between 0 and 2^32 Hz");
    }
    const OscillatorWander& w = config.wander;
    if (!std::isfinite(w.amplitudePpb) || !std::isfinite(w.phaseRad) ||
        (w.amplitudePpb != 0 && !(w.periodS > 0 && std::isfinite(w.periodS))))
    {
        throw std::invalid_argument("chip clock with a bad oscillator wander");
    }
    omega_ = w.amplitudePpb != 0 ? static_cast<double>(2 * kPi / w.periodS) : 0;
}

// Where the wander's sine stands at a true time. Whole cycles go first (exactly enough in long
// double at any time), so the sine's argument stays small and double carries it.
double ChipClock::wanderAngle(long double trueS) const
{
    const long double cycles = trueS / config_.wander.periodS;
    return static_cast<double>((cycles - std::floor(cycles)) * 2 * kPi) + config_.wander.phaseRad;
}

// The wander's share of the phase, in ppb x seconds: the integral of its offset since power-on.
// Its periodic part stays within 2 x amplitude / omega, so double carries it to 1e-21 s; its
// steady part (and the oscillator's own) is exact in long double.
long double ChipClock::wanderPpbS(long double trueS) const
{
    const double a = config_.wander.amplitudePpb;
    if (a == 0)
    {
        return 0;
    }
    return a * (cosPhase_ - std::cos(wanderAngle(trueS))) / omega_ - a * sinPhase_ * trueS;
}

long double ChipClock::aheadS(long double trueS) const
{
    return (config_.oscillatorPpb * trueS + wanderPpbS(trueS)) / kPpbPerUnit;
}

long double ChipClock::offsetAt(long double trueS) const
{
    const double a = config_.wander.amplitudePpb;
    const double wander = a == 0 ? 0 : a * (std::sin(wanderAngle(trueS)) - sinPhase_);
    return (config_.oscillatorPpb + static_cast<long double>(wander)) / kPpbPerUnit;
}

long double ChipClock::trueSeconds(long double chipS) const
{
    long double t = chipS;
    for (int i = 0; i < kInverseSteps; ++i)
    {
        t = chipS - aheadS(t);
    }
    return t;
}

// Whole nanoseconds ahead (rounded down): the steady part exactly, in integers.
i64 ChipClock::aheadNs(u64 trueNs) const
{
    const Scaled steady = scaledPpb(trueNs, config_.oscillatorPpb);
    const long double wander = wanderPpbS(static_cast<long double>(trueNs) / kNsPerSecond);
    if (wander == 0)
    {
        return steady.whole;
    }
    const long double rest = steady.rest + wander * kNsPerSecond;
    return steady.whole + static_cast<i64>(std::floor(rest / kPpbPerUnit));
}

u64 ChipClock::chipNs(u64 trueNs) const
{
    return static_cast<u64>(static_cast<i64>(trueNs) + aheadNs(trueNs));
}

u64 ChipClock::trueNs(u64 chipNs) const
{
    const auto back = [chipNs](i64 ahead)
    { return ahead >= static_cast<i64>(chipNs) ? 0 : static_cast<u64>(chipNs - ahead); };
    u64 t = back(aheadNs(chipNs));
    t = back(aheadNs(t));
    while (this->chipNs(t) < chipNs)
    {
        ++t;
    }
    while (t > 0 && this->chipNs(t - 1) >= chipNs)
    {
        --t;
    }
    return t;
}

u64 ChipClock::ticks(u64 chipNs) const
{
    return static_cast<u64>(phaseAt(chipNs, fsFixed_) / kTickUnit);
}

long double ChipClock::tickAt(u64 chipNs) const
{
    return static_cast<long double>(chipNs) * config_.sampleClockHz / kNsPerSecond;
}

u64 ChipClock::tickChipNs(u64 tick) const
{
    const Phase edge = static_cast<Phase>(tick) * kTickUnit;
    return static_cast<u64>((edge + fsFixed_ - 1) / fsFixed_);
}

ChipClock::Edge ChipClock::edgeAtOrAfter(u64 chipNs) const
{
    const Phase phase = phaseAt(chipNs, fsFixed_);
    const Phase rest = phase % kTickUnit; // part of a tick
    const u64 tick = static_cast<u64>(phase / kTickUnit);
    if (rest == 0)
    {
        return Edge{tick, 0};
    }
    const Phase past = (kTickUnit - rest) * kTickFractionSteps / kTickUnit;
    return Edge{tick + 1, static_cast<u8>(past)};
}

u32 ChipClock::msCount(u64 chipNs) const
{
    return static_cast<u32>(config_.startMs + chipNs / kNsPerMs);
}

u64 ChipClock::rtcCounts(u64 trueNsElapsed) const
{
    const u64 crystalNs = static_cast<u64>(static_cast<i64>(trueNsElapsed) +
                                           scaledPpb(trueNsElapsed, config_.rtcPpb).whole);
    return crystalNs / kNsPerSecond * kRtcHz + crystalNs % kNsPerSecond * kRtcHz / kNsPerSecond;
}

} // namespace VnChipSim
