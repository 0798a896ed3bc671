#include "tools/chipsim/chipsim_clock.h"

#include <stdexcept>

namespace VnChipSim
{

namespace
{
const i64 kPpbPerUnit = 1000000000; // parts per billion in one

// x x ppb / 1e9 without overflow for any time the simulation reaches.
i64 scaledPpb(u64 x, i32 ppb)
{
    const i64 whole = static_cast<i64>(x / kNsPerSecond) * ppb;
    const i64 part = static_cast<i64>(x % kNsPerSecond) * ppb / kPpbPerUnit;
    return whole + part;
}
} // namespace

ChipClock::ChipClock(const ClockConfig& config) : config_(config)
{
    if (config.sampleClockHz == 0)
    {
        throw std::invalid_argument("chip clock without a sample clock");
    }
}

u64 ChipClock::chipNs(u64 trueNs) const
{
    return static_cast<u64>(static_cast<i64>(trueNs) + scaledPpb(trueNs, config_.oscillatorPpb));
}

u64 ChipClock::trueNs(u64 chipNs) const
{
    u64 t = static_cast<u64>(static_cast<i64>(chipNs) - scaledPpb(chipNs, config_.oscillatorPpb));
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
    const u64 fs = config_.sampleClockHz;
    return chipNs / kNsPerSecond * fs + chipNs % kNsPerSecond * fs / kNsPerSecond;
}

u64 ChipClock::tickChipNs(u64 tick) const
{
    const u64 fs = config_.sampleClockHz;
    const u64 rest = tick % fs;
    return tick / fs * kNsPerSecond + (rest * kNsPerSecond + fs - 1) / fs;
}

ChipClock::Edge ChipClock::edgeAtOrAfter(u64 chipNs) const
{
    const u64 fs = config_.sampleClockHz;
    const u64 rest = chipNs % kNsPerSecond * fs % kNsPerSecond; // part of a tick, in 1e-9 tick
    if (rest == 0)
    {
        return Edge{ticks(chipNs), 0};
    }
    const u64 past = (kNsPerSecond - rest) * kTickFractionSteps / kNsPerSecond;
    return Edge{ticks(chipNs) + 1, static_cast<u8>(past)};
}

u32 ChipClock::msCount(u64 chipNs) const
{
    return static_cast<u32>(config_.startMs + chipNs / kNsPerMs);
}

u64 ChipClock::rtcCounts(u64 trueNsElapsed) const
{
    const u64 crystalNs = static_cast<u64>(static_cast<i64>(trueNsElapsed) +
                                           scaledPpb(trueNsElapsed, config_.rtcPpb));
    return crystalNs / kNsPerSecond * kRtcHz + crystalNs % kNsPerSecond * kRtcHz / kNsPerSecond;
}

} // namespace VnChipSim
