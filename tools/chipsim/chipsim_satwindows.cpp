// The satellite channel's windowed modes: re-acquisition and discrete tracking. No loop runs on
// the chip: the replica keeps its programmed rate, and once per period of its code a window opens
// with a trigger report and ends the programmed sums later with its reports, a dwell's mini
// vector, registers and M1 (status: the dwells go on), or the registers, M3 and packed vector of a
// discrete measurement. The data-time command puts a replica's nearest code epoch on a time (the
// host re-centres the code with it) and primes dual tracking's second satellite: its id, its
// carrier word and its first window's time. The two satellites' windows then take turns, the
// second's trigger reports marked.
#include <algorithm>
#include <cmath>

#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
const u32 kMaxPeriodMs = 65535;
const u8 kVectorValues = 7;   // each window's packed vector
const u8 kSatelliteZero = 32; // the data-time command sends satellite 32 as 0

} // namespace

// The window integrates the programmed sums; the set-up gives the period in coherent intervals.
void SatChannelModel::setWindows(ChannelPort& port, Mode mode, u32 periodIntervals, bool answer)
{
    setMode(port, mode, static_cast<u16>(std::max<u32>(1, prog_.sums)), answer);
    const u32 ms = periodIntervals * prog_.cohMs;
    windowPeriodMs_ = ms != 0 && ms <= kMaxPeriodMs ? static_cast<u16>(ms) : kDefaultPeriodMs;
    windowPeriodMs_ =
        static_cast<u16>(std::min<u32>(kMaxPeriodMs, std::max<u32>(windowPeriodMs_, periodMs())));
}

// The trigger opens the first satellite's first window.
void SatChannelModel::startWindows(ChannelPort& port)
{
    windowsRunning_ = true;
    windows_ = Windows();
    onWindow(port, false);
}

void SatChannelModel::onDataTime(ChannelPort& port, const std::vector<u32>& words)
{
    const bool withCarrier = SatCmd::kDataWithWord.get(words) != 0;
    const std::size_t msWord = SatCmd::kDataMsWord + (withCarrier ? 1u : 0u);
    if (words.size() <= msWord)
    {
        return; // no time to place
    }
    const ChipClock& clock = port.clock();
    const long double ms =
        static_cast<long double>(clock.msSincePowerOn(words[msWord])) +
        static_cast<long double>(SatCmd::kDataFrac.get(words)) / SatCmd::kDataFracSteps;
    const TickTime at = ms / kMsPerS * clock.config().sampleClockHz;
    holdSatellite(SatCmd::kDataSecond.get(words) != 0);
    if (withCarrier)
    {
        prog_.carrierWord = SatCmd::kDataCarrier.get(words);
        prog_.codeWord = codeWordFor(port, ncoDopplerHz(port, prog_.carrierWord));
    }
    if (!code_.running())
    {
        // Priming: the satellite's replica starts with its first window there.
        const u8 sv = static_cast<u8>(SatCmd::kDataSv.get(words));
        prn_ = sv == 0 ? kSatelliteZero : sv;
        code_.start(at, prog_.codeWord);
        windows_ = Windows();
    }
    else
    {
        // The replica's code epoch nearest the time moves onto it.
        const long double epochs = code_.samplesAt(at) / samplesPerMs();
        code_.step(clock.tickAt(port.nowChipNs()), (epochs - std::round(epochs)) * samplesPerMs());
    }
    if (windowsRunning_)
    {
        port.cancel(next_);
        scheduleWindow(port);
    }
}

// The channel's fields measure one satellite; the other one waits parked.
void SatChannelModel::holdSatellite(bool second)
{
    if (second == holdsSecond_)
    {
        return;
    }
    std::swap(prn_, parked_.prn);
    std::swap(prog_.carrierWord, parked_.carrierWord);
    std::swap(prog_.codeWord, parked_.codeWord);
    std::swap(code_, parked_.code);
    std::swap(windows_, parked_.windows);
    holdsSecond_ = second;
}

// A window opens on a whole period of its replica's code and ends the programmed sums later.
TickTime SatChannelModel::windowEvent(const CodeReplica& code, const Windows& w) const
{
    const long double ms = static_cast<long double>(w.next) * windowPeriodMs_ +
                           (w.open ? static_cast<long double>(periodMs()) : 0.0L);
    return code.when(ms * samplesPerMs());
}

// Whichever satellite's event comes first; a trigger report leaves the pipeline's ticks after its
// window opened.
void SatChannelModel::scheduleWindow(ChannelPort& port)
{
    const auto due = [this, &port](const CodeReplica& code, const Windows& w)
    {
        const u64 tick = wholeTick(windowEvent(code, w)) +
                         (w.open ? 0u : static_cast<u64>(SatRpt::kTriggerPipelineTicks));
        return std::max(port.clock().tickChipNs(tick), port.nowChipNs());
    };
    bool any = false;
    bool second = false;
    u64 at = 0;
    if (code_.running())
    {
        any = true;
        second = holdsSecond_;
        at = due(code_, windows_);
    }
    if (parked_.code.running())
    {
        const u64 t = due(parked_.code, parked_.windows);
        if (!any || t < at)
        {
            any = true;
            second = !holdsSecond_;
            at = t;
        }
    }
    if (any)
    {
        next_ = port.at(at, [this, &port, second] { onWindow(port, second); });
    }
}

void SatChannelModel::onWindow(ChannelPort& port, bool second)
{
    holdSatellite(second);
    const TickTime at = windowEvent(code_, windows_);
    if (windows_.open)
    {
        closeWindow(port, at);
        windows_.open = false;
        ++windows_.next;
    }
    else
    {
        const u64 tick = wholeTick(at);
        const long double opening =
            static_cast<long double>(windows_.next) * windowPeriodMs_ * samplesPerMs();
        sendTriggerReport(port, tick, kVectorValues, true, codeFracAt(tick, opening), holdsSecond_);
        windows_.open = true;
    }
    scheduleWindow(port);
}

// What the window saw at its end: a dwell around the replica, or the prompt's frequency and power
// with the vector around it (no energy unless the replica holds the code and the carrier word
// the frequency).
void SatChannelModel::closeWindow(ChannelPort& port, TickTime end)
{
    if (mode_ == kReacq)
    {
        sendDwell(port, end, SatRpt::kM1Running);
        return;
    }
    const Look l = look(port, end, true, true);
    sendRegisters(port, l.seen ? std::floor(-l.offset) + SatRpt::kZoomCentre : 0.0L,
                  sumsPerReport_);
    sendM3(port, l, sumsPerReport_);
    sendPacked(port, l);
}

} // namespace VnChipSim
