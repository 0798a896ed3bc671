// The satellite channel's frequency-bin search, driven by the chip itself: a coarse search over
// the engine's bins around the channel's carrier word, then on a find two refinement dwells and
// mode 3, each begun by the chip's own trigger report on a code epoch of the aligned replica.
#include <algorithm>
#include <cmath>

#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_sat_detection.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
const u32 kStepMs = 500;            // each refinement dwell and mode 3
const u32 kSubcoherentMs = 20;      // between the two refinement triggers
const u8 kStrongSnr = 7;            // the coarse search's detection level
const u32 kNoiseSnrMax = 4;         // what a bin without the satellite reads
const u8 kMode3Values = 12;         // the mode-3 correlation vector
const u32 kMode3Samples = 420;      // the M3 report's samples per value in mode 3
const double kBitBinsTop = 60000.0; // the 16-bit bit bins' largest value
const double kTwo25 = 33554432.0;

// Bin b lies s(b) steps from the centre: 0, +1, -1, +2, -2, ...
i32 binOffset(u32 b)
{
    return b % 2 ? static_cast<i32>((b + 1) / 2) : -static_cast<i32>(b / 2);
}
} // namespace

void SatChannelModel::onBinSearch(ChannelPort& port, const std::vector<u32>& words)
{
    setMode(port, kBinSearch, 0);
    prn_ = SatCmd::kBinSbas.get(words) ? 0 : static_cast<u8>(SatCmd::kBinPrn.get(words));
    engine_ = port.searchEngine(static_cast<u8>(SatCmd::kBinEngine.get(words)));
    prog_.carrierWord = SatCmd::kBinCarrier.get(words);
    prog_.cohMs = std::max<u8>(engine_.cohMs, 1);
    prog_.highRate = false;
    sumsPerReport_ = engine_.sums;
    binStep_ = kCoarse;
    const u64 dwellNs = static_cast<u64>(engine_.cohMs) * engine_.sums * kNsPerMs;
    next_ = port.at(port.nowChipNs() + dwellNs, [this, &port] { coarseDone(port); });
}

// Every bin's energy at the end of the dwell; the best one, when it stands out, becomes the
// carrier and the replica moves onto the code.
void SatChannelModel::coarseDone(ChannelPort& port)
{
    const TickTime now = port.clock().tickAt(port.nowChipNs());
    const u32 centre = prog_.carrierWord;
    u8 bestSnr = 0;
    u32 bestWord = centre;
    for (u32 b = 0; b < engine_.bins; ++b)
    {
        prog_.carrierWord =
            centre + static_cast<u32>(binOffset(b) * static_cast<i64>(engine_.binStep) / 256);
        const Look l = look(port, now, true);
        u8 snr = static_cast<u8>(1 + rng_() % kNoiseSnrMax);
        if (l.seen)
        {
            const Detection d = detectionOf(prog_.cohMs, engine_.sums, cn0FromStrength(l.strength));
            snr = std::max(snr, snrByte(d.mean + gauss(d.sigma)));
        }
        port.report(SatRpt::kCoarseBinId,
                    Words(1).put(SatRpt::kCoarseSnr, snr).put(SatRpt::kCoarseBin, b).words());
        if (snr > bestSnr)
        {
            bestSnr = snr;
            bestWord = prog_.carrierWord;
        }
    }
    prog_.carrierWord = bestWord;
    if (bestSnr < kStrongSnr)
    {
        port.report(SatRpt::kEventId, {SatRpt::kCoarseEnded});
        mode_ = kIdle;
        return;
    }
    // The code NCO follows the carrier's Doppler at 5.115 MHz.
    prog_.highRate = true;
    prog_.codeWord = codeWordFor(port, ncoDopplerHz(port, prog_.carrierWord));
    prog_.cohMs = std::max<u8>(engine_.cohMs, 1);
    sumsPerReport_ = static_cast<u16>(kStepMs / prog_.cohMs);
    code_.start(now, prog_.codeWord);
    SeenSignal s;
    if (truth_.seen(prn_, now, s))
    {
        code_.step(now, -codeOffsetSamples(s, now));
    }
    selfTrigger(port, nextCodeEpoch(port), kRange1);
}

// The replica's first whole millisecond after now.
TickTime SatChannelModel::nextCodeEpoch(ChannelPort& port) const
{
    const TickTime now = port.clock().tickAt(port.nowChipNs());
    return code_.when(std::ceil(code_.samplesAt(now) / samplesPerMs()) * samplesPerMs());
}

// A trigger on the tick of a code epoch: the replica restarts there, and the step it begins
// ends one dwell of replica code later (the subcoherent step at the next trigger).
void SatChannelModel::selfTrigger(ChannelPort& port, TickTime epoch, BinStep next)
{
    const u64 tick = wholeTick(epoch);
    code_.start(static_cast<TickTime>(tick), prog_.codeWord);
    binStep_ = next;
    next_ = port.at(port.clock().tickChipNs(tick + SatRpt::kTriggerPipelineTicks),
                    [this, &port, tick, next]
                    {
                        sendTriggerReport(port, tick, kMode3Values, false, 0);
                        const long double ms = next == kSubcoherent ? kSubcoherentMs : kStepMs;
                        const TickTime end = code_.when(ms * samplesPerMs());
                        next_ = port.at(port.clock().tickChipNs(wholeTick(end)),
                                        [this, &port, end] { binStepDone(port, end); });
                    });
}

void SatChannelModel::binStepDone(ChannelPort& port, TickTime epoch)
{
    switch (binStep_)
    {
    case kRange1:
        sendDwell(port, epoch, SatRpt::kM1Range1);
        selfTrigger(port, nextCodeEpoch(port), kSubcoherent);
        return;
    case kSubcoherent:
        selfTrigger(port, nextCodeEpoch(port), kRange2);
        return;
    case kRange2:
        sendDwell(port, epoch, SatRpt::kM1Range2);
        selfTrigger(port, nextCodeEpoch(port), kBinMode3);
        return;
    case kBinMode3:
        sendBinMode3(port, code_.when(0));
        port.report(SatRpt::kEventId, {SatRpt::kSearchDone});
        port.restartNumbering();
        mode_ = kIdle;
        return;
    case kCoarse:
        return;
    }
}

// Mode 3 describes the trigger's epoch: the correlation vector, the bit phases twice (peak
// ratio and 16-bit bins), the coarse frequency correction and the M3 report, in 1 ms sums.
void SatChannelModel::sendBinMode3(ChannelPort& port, TickTime epoch)
{
    prog_.cohMs = 1;
    const Look l = look(port, epoch, true);
    const double cn0 = cn0FromStrength(l.strength);
    const std::vector<u32> values =
        taps(l.seen ? l.offset : 1e6L, cn0, -static_cast<int>(kMode3Values / 2), kMode3Values);
    Words vec(kMode3Values / 2);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        vec.put(Field{static_cast<u8>(i / 2), static_cast<u8>(16 * (i % 2)), 16},
                packMagnitude(values[i]));
    }
    port.report(SatRpt::kVectorId, vec.words());

    const std::vector<double> energy = bitPhaseEnergy(l, kStepMs);
    const double top = std::max(1.0, *std::max_element(energy.begin(), energy.end()));
    Words ratio(energy.size());
    Words bins(energy.size());
    for (std::size_t k = 0; k < energy.size(); ++k)
    {
        const Field word{static_cast<u8>(k), 0, 32};
        ratio.put(word, static_cast<u32>(std::min(energy[k], 4294967295.0)));
        bins.put(word, static_cast<u32>(energy[k] / top * kBitBinsTop));
    }
    port.report(SatRpt::kPeakRatioId, ratio.words());
    const double hz = l.seen ? frequencyErrorHz(port, l.signal) : 0.0;
    port.report(SatRpt::kCoarseMaxId,
                {static_cast<u32>(static_cast<i32>(std::lround(hz / 1000.0 * kTwo25)))});
    sendM3(port, l, kMode3Samples);
    port.report(SatRpt::kBitBinsId, bins.words());
}

} // namespace VnChipSim
