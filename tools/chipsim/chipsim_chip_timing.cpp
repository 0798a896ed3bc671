// The chip's time services: heartbeats on whole milliseconds of chip time, the PPS output and
// its captures, reference-time and sync-in captures, and the CNTIN count.
#include "tools/chipsim/chipsim_chip.h"

#include <limits>

#include "tools/chipsim/chipsim_layouts.h"

namespace VnChipSim
{

namespace
{
const u64 kNsPerUnit = 100;           // a capture's tenth of a microsecond
const u64 kSubUnitScale = 1ull << 32; // a capture's fraction of that tenth
const u64 kMsPerSecond = 1000;
} // namespace

// ---- Heartbeats ------------------------------------------------------------------------------

void Chip::onHeartbeatCmd(const std::vector<u32>& words)
{
    const u32 phase = Cmd::kHeartbeatPhase.get(words);
    if (phase != Cmd::kKeepPhase)
    {
        heartbeatPhase_ = phase % config_.heartbeatPeriodMs;
    }
    heartbeatOn_ = true;
    scheduleHeartbeat(firstWholeMs());
}

void Chip::jumpHeartbeatPhase(i32 ms)
{
    const i64 period = config_.heartbeatPeriodMs;
    heartbeatPhase_ =
        static_cast<u32>(((static_cast<i64>(heartbeatPhase_) + ms) % period + period) % period);
    if (heartbeatOn_)
    {
        scheduleHeartbeat(firstWholeMs());
    }
}

// The first whole millisecond after now: a heartbeat never comes in the instant it was set.
u64 Chip::firstWholeMs() const
{
    return nowChip_ / kNsPerMs + 1;
}

// The first millisecond from firstMs on whose count falls on the phase.
void Chip::scheduleHeartbeat(u64 firstMs)
{
    const u64 period = config_.heartbeatPeriodMs;
    // The phase is the reported count's, which wraps at 2^32.
    const u64 countNow = static_cast<u32>(config_.clock.startMs + firstMs) % period;
    heartbeatAt(firstMs + (heartbeatPhase_ + period - countNow) % period);
}

// The heartbeat of a millisecond, latched by the first sample tick at or after it.
void Chip::heartbeatAt(u64 ms)
{
    scheduler_.cancel(heartbeatEvent_);
    const u64 due = clock_.tickChipNs(clock_.edgeAtOrAfter(ms * kNsPerMs).tick);
    heartbeatEvent_ = scheduler_.at(due, Scheduler::kChipOwner, [this, ms] { sendHeartbeat(ms); });
}

void Chip::sendHeartbeat(u64 ms)
{
    const ChipClock::Edge edge = clock_.edgeAtOrAfter(ms * kNsPerMs);
    const u64 rtc = knobs_.rtcOff ? 0 : rtcCounts();
    if (!knobs_.silentHeartbeats)
    {
        ++stats_.heartbeats;
        sendGlobal(Rpt::kHeartbeatId, Words(Rpt::kHeartbeatWords)
                                          .put(Rpt::kHbTick, static_cast<u32>(edge.tick))
                                          .put(Rpt::kHbMs, clock_.msCount(ms * kNsPerMs))
                                          .put(Rpt::kHbRtcHigh, static_cast<u32>(rtc >> 8))
                                          .put(Rpt::kHbRtcLow, static_cast<u32>(rtc))
                                          .put(Rpt::kHbTickFraction, edge.fractionPast)
                                          .words());
    }
    // The heartbeat timer runs a period on from the last. The count's wrap moves no heartbeat
    // (2^32 is no multiple of the period: looking for the phase's next count put one heartbeat
    // 296 ms after the last), only the phase that its counts show.
    const u64 next = ms + config_.heartbeatPeriodMs;
    heartbeatPhase_ = clock_.msCount(next * kNsPerMs) % config_.heartbeatPeriodMs;
    heartbeatAt(next);
}

// ---- PPS -------------------------------------------------------------------------------------

// Word 0 is the start tick's low 32 bits: the edge comes when the tick counter next shows it.
void Chip::onPpsRegister(const std::vector<u32>& words)
{
    scheduler_.cancel(ppsEvent_);
    ppsOn_ = Cmd::kPpsEnable.get(words) != 0;
    if (!ppsOn_)
    {
        return;
    }
    const u64 now = clock_.ticks(nowChip_);
    const u32 ahead = Cmd::kPpsStartTick.get(words) - static_cast<u32>(now);
    ppsNextTick_ = now + ahead;
    schedulePps();
}

// One word: the period in ticks. Two: an adjustment of the next edge (signed ticks) and the period.
void Chip::onPpsPeriod(const std::vector<u32>& words)
{
    if (words.size() < 2)
    {
        ppsPeriodTicks_ = Cmd::kPpsPeriodOnly.get(words);
        return;
    }
    ppsPeriodTicks_ = Cmd::kPpsPeriodAfter.get(words);
    if (ppsOn_)
    {
        ppsNextTick_ += static_cast<i32>(Cmd::kPpsAdjust.get(words));
        schedulePps();
    }
}

void Chip::schedulePps()
{
    scheduler_.cancel(ppsEvent_);
    ppsEvent_ = scheduler_.at(clock_.tickChipNs(ppsNextTick_), Scheduler::kChipOwner,
                              [this] { ppsEdge(); });
}

void Chip::ppsEdge()
{
    const i64 late =
        static_cast<i64>(knobs_.ppsLateMs * config_.clock.sampleClockHz / kMsPerSecond);
    ++stats_.ppsCaptures;
    sendRegister(Rpt::kPpsCaptureId, Words(2)
                                         .put(Rpt::kPpsTick, static_cast<u32>(ppsNextTick_ + late))
                                         .put(Rpt::kPpsCount, ++ppsCount_)
                                         .words());
    if (ppsPeriodTicks_ == 0)
    {
        ppsOn_ = false;
        return;
    }
    ppsNextTick_ += ppsPeriodTicks_;
    schedulePps();
}

// ---- Captures --------------------------------------------------------------------------------

// A reference-time capture is taken at once; a sync-in capture at the next pulse on the input.
void Chip::onCapture(const std::vector<u32>& words)
{
    const u32 what = Cmd::kCaptureWhat.get(words);
    if (what & Cmd::kCaptureRefTime)
    {
        sendCapture(nowChip_, true);
    }
    if ((what & Cmd::kCaptureSyncIn) && config_.syncInPeriodMs != 0)
    {
        const u64 period = config_.syncInPeriodMs * kNsPerMs;
        const u64 pulse = clock_.chipNs((nowTrue_ / period + 1) * period);
        scheduler_.at(pulse, Scheduler::kChipOwner, [this, pulse] { sendCapture(pulse, false); });
    }
}

void Chip::sendCapture(u64 chipNs, bool refTime)
{
    const u64 inMs = chipNs % kNsPerMs;
    const u64 ref = config_.referenceClockHz;
    const u64 count = (chipNs / kNsPerSecond * ref + chipNs % kNsPerSecond * ref / kNsPerSecond) /
                      Rpt::kRefCountScale;
    sendRegister(
        Rpt::kCaptureId,
        Words(Rpt::kCaptureWords)
            .put(Rpt::kCapSubUnit, static_cast<u32>(inMs % kNsPerUnit * kSubUnitScale / kNsPerUnit))
            .put(Rpt::kCapMs, clock_.msCount(chipNs))
            .put(Rpt::kCapUnits, static_cast<u32>(inMs / kNsPerUnit))
            .put(Rpt::kCapRefTime, refTime)
            .put(Rpt::kCapRefCount, ref ? static_cast<u32>(count) : Rpt::kNoRefCount)
            .words());
}

// ---- CNTIN -----------------------------------------------------------------------------------

// The chip counts its sample ticks over the given number of CNTIN cycles; the host's input runs
// on true time, so the ratio shows the chip oscillator's offset.
void Chip::onCntin(const std::vector<u32>& words)
{
    const u32 cycles = Cmd::kCntinCycles.get(words);
    if (config_.cntinHz == 0 || cycles == 0)
    {
        return;
    }
    const u64 lasts = static_cast<u64>(cycles) * kNsPerSecond / config_.cntinHz;
    const long double from = static_cast<long double>(nowTrue_) / kNsPerSecond;
    const long double counted =
        (clock_.chipSeconds(from + static_cast<long double>(cycles) / config_.cntinHz) -
         clock_.chipSeconds(from)) *
        config_.clock.sampleClockHz;
    const u32 ticks = counted >= std::numeric_limits<u32>::max() ? std::numeric_limits<u32>::max()
                                                                 : static_cast<u32>(counted + 0.5L);
    scheduler_.at(
        clock_.chipNs(nowTrue_ + lasts), Scheduler::kChipOwner,
        [this, cycles, ticks]
        {
            sendRegister(
                Rpt::kCntinId,
                Words(3).put(Rpt::kCntinCycles, cycles).put(Rpt::kCntinTicks, ticks).words());
        });
}

} // namespace VnChipSim
