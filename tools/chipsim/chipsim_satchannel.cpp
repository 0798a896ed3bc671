#include "tools/chipsim/chipsim_satchannel.h"

#include <algorithm>
#include <cmath>

#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_sat_correlation.h"
#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_layouts.h"

namespace VnChipSim
{

namespace
{
const long double kNcoWrap = 4294967296.0L;
const long double kLowRateKhz = 2046.0L;  // samples per ms of a search channel
const long double kHighRateKhz = 5115.0L; // of a tracking or wide channel
const long double kHighRateHz = 5.115e6L;
const long double kLowRateHz = 2.046e6L;
const u8 kBitMs = 20; // a GPS data bit
const long double kChipsPerMs = 1023.0L;
const u8 kVectorHalf = 3;          // the track vector: 2 x 3 + 1 values around the replica
const double kCorrAt44 = 200000.0; // correlation peak at 44 dB-Hz (the chip's scale)
const double kRefCn0 = 44.0;
const double kLowMagLevel = 0.5;   // a bit sum below this many sigmas counts as low magnitude
const double kHssSigmaAt40 = 2e-5; // residual frequency noise at 40 dB-Hz (cycles/interval)
const long double kFarAway = 1e6L; // a code offset no correlator sees
const double kNoSignalDbm = -200.0;
const double kTwo25 = 33554432.0;
const double kPullInCycles = 0.5; // the loop's frequency discriminator: half a cycle a sum

// Chip ids whose front end is RF type 1 or 3.
const u32 kRf13ChipIds[] = {0x200C87F1, 0x200F87F1, 0x200E87F1};

double linear(double db)
{
    return std::pow(10.0, db / 10.0);
}
} // namespace

SatChannelModel::SatChannelModel(const ReceiverTruth& truth, u32 chipId, u32 seed)
    : truth_(truth), rng_(seed), bitRng_(~seed),
      rf13_(std::find(std::begin(kRf13ChipIds), std::end(kRf13ChipIds), chipId) !=
            std::end(kRf13ChipIds))
{
}

void SatChannelModel::onReset(ChannelPort& port)
{
    stop(port);
    prog_ = Programming();
    prn_ = 0;
}

void SatChannelModel::stop(ChannelPort&)
{
    mode_ = kIdle;
    sumsPerReport_ = 0;
    resetLoops();
    code_ = CodeReplica();
    windowsRunning_ = false;
    windows_ = Windows();
    parked_ = Parked();
    holdsSecond_ = false;
    next_ = 0; // the chip drops the channel's events with it
}

void SatChannelModel::onInput(ChannelPort& port, const ChannelInput& in)
{
    if (in.channelPacket)
    {
        if (in.id == SatCmd::kProgramId)
        {
            program(port, in.words);
        }
        return;
    }
    onCommand(port, in);
}

void SatChannelModel::program(ChannelPort& port, const std::vector<u32>& words)
{
    parked_ = Parked(); // a new programming measures one satellite until another is primed
    holdsSecond_ = false;
    prog_.cohMs = static_cast<u8>(SatCmd::kCohMinus1.get(words) + 1);
    prog_.carrierWord = SatCmd::kCarrierWord.get(words);
    prog_.codeWord = SatCmd::kCodeWord.get(words);
    prn_ = SatCmd::kSbasFlag.get(words) ? 0 : static_cast<u8>(SatCmd::kPrn.get(words));
    prog_.sums = SatCmd::kNoCount.get(words) ? 0 : SatCmd::kCountMinus1.get(words) + 1;
    // The code NCO's rate tells the channel's sample rate.
    const long double rateHz = prog_.codeWord / kNcoWrap * port.clock().config().sampleClockHz;
    prog_.highRate = rateHz > (kLowRateHz + kHighRateHz) / 2;
}

void SatChannelModel::onCommand(ChannelPort& port, const ChannelInput& in)
{
    const TickTime now = port.clock().tickAt(port.nowChipNs());
    switch (in.id)
    {
    case Cmd::kIdle:
        // The channel-idle event releases the channel's machine; the numbering starts over.
        port.cancel(next_);
        stop(port);
        port.report(Rpt::kIdleId, {Rpt::kIdleEvent});
        port.restartNumbering();
        return;
    case SatCmd::kTrackSetup:
        setMode(port, kTrack, static_cast<u16>(SatCmd::kSetupSums.get(in.words)));
        bitSums_ = static_cast<u8>(SatCmd::kSetupBitSums.get(in.words));
        loopLevel_ = unpackMagnitude(static_cast<u16>(SatCmd::kSetupLoopLevel.get(in.words)));
        return;
    case SatCmd::kChanParam:
        onChanParam(in.words);
        return;
    case SatCmd::kBinSearch:
        onBinSearch(port, in.words);
        return;
    case SatCmd::kBit1dSetup:
        setMode(port, kBit1d, static_cast<u16>(SatCmd::kBit1dSums.get(in.words)));
        return;
    case SatCmd::kBit2dSetup:
    {
        setMode(port, kBit2d, static_cast<u16>(SatCmd::kBit2dSums.get(in.words)));
        rows_ = static_cast<u8>(SatCmd::kBit2dRows.get(in.words));
        const i32 step = static_cast<i32>(SatCmd::kBit2dStep.get(in.words) << 7) >> 7;
        rowStepHz_ = step * (kMsPerS / prog_.cohMs) / kTwo25;
        return;
    }
    case SatCmd::kCcrSetup:
    {
        const Field sums{static_cast<u8>(in.words.size() - 1), SatCmd::kCcrSumsShift,
                         SatCmd::kCcrSumsWidth};
        setMode(port, kCcrSearch, static_cast<u16>(sums.get(in.words)));
        return;
    }
    case SatCmd::kTrigger:
        onTriggerCmd(port, in.words);
        return;
    case SatCmd::kReacq:
        setWindows(port, kReacq, SatCmd::kReacqPeriod.get(in.words), false);
        return;
    case SatCmd::kPmmSetup:
        setWindows(port, kDiscrete, SatCmd::kPmmPeriod.get(in.words), true);
        return;
    case SatCmd::kDataTime:
        onDataTime(port, in.words);
        return;
    case SatCmd::kNco:
        if (SatCmd::kNcoMode.get(in.words) == SatCmd::kNcoSetCarrier)
        {
            held_.count = carrierCount(port, now); // at the old word up to now
            held_.at = now;
            prog_.carrierWord = SatCmd::kNcoWord.get(in.words);
            held_.hz = ncoDopplerHz(port, prog_.carrierWord);
            if (mode_ == kTrack && code_.running())
            {
                lockCarrier(port, now);
            }
        }
        return;
    case SatCmd::kFreqStep:
        if (SatCmd::kStepKind.get(in.words) == SatCmd::kCodeStepKind && code_.running())
        {
            const u32 raw = SatCmd::kStepValue.get(in.words);
            const i32 step = static_cast<i32>(raw << 8) >> 8; // 24-bit two's complement
            // A step of v samples advances the replica (its epochs come v samples earlier).
            code_.step(now, -static_cast<long double>(step) / SatCmd::kStepScale);
        }
        return;
    default:
        return; // loop flags and the other switches change nothing the reports show
    }
}

// A set-up command chooses what the channel does from its trigger on; the chip answers it.
void SatChannelModel::setMode(ChannelPort& port, Mode mode, u16 sumsPerReport, bool answer)
{
    port.cancel(next_);
    mode_ = mode;
    sumsPerReport_ = sumsPerReport;
    searchSnr_ = 0;
    dwell_ = Dwell();
    windowsRunning_ = false;
    resetLoops(); // a low-signal track's held carrier ends with it
    if (answer)
    {
        port.report(SatRpt::kSetupAnswerId, {0});
    }
}

// ---- Trigger and epochs ----------------------------------------------------------------------

// The trigger time is on the chip's millisecond count. One already past still starts the
// channel's timeline while its first report period lies ahead: the report periods keep the
// trigger's phase (the host places them on its measurement epochs) and the trigger report goes
// out at once. One further back comes whole data bits later, keeping its place in the code and
// the bit.
void SatChannelModel::onTriggerCmd(ChannelPort& port, const std::vector<u32>& words)
{
    const ChipClock& clock = port.clock();
    const long double ms =
        static_cast<long double>(clock.msSincePowerOn(SatCmd::kTriggerMs.get(words))) +
        static_cast<long double>(SatCmd::kTriggerFrac.get(words)) / SatCmd::kTriggerFracSteps;
    const long double chipS = ms / kMsPerS;
    bitAligned_ = SatCmd::kTriggerMode.get(words) == SatCmd::kTriggerBitAligned;
    const long double nowS = static_cast<long double>(port.nowChipNs()) / kNsPerSecond;
    const long double bitS = kBitMs / kMsPerS;
    const bool firstReportAhead = chipS + periodMs() / kMsPerS > nowS;
    const long double late =
        firstReportAhead ? 0.0L : std::max(0.0L, std::ceil((nowS - chipS) / bitS));
    // Whole bits of the replica's own code later, where a replica started at the trigger with the
    // programmed rate (the satellite's Doppler in it) would be: the code stays the satellite's.
    CodeReplica fromTrigger;
    fromTrigger.start(chipS * clock.config().sampleClockHz, prog_.codeWord);
    scheduleTrigger(port, late > 0 && prog_.codeWord != 0
                              ? fromTrigger.when(late * kBitMs * samplesPerMs())
                              : (chipS + late * bitS) * clock.config().sampleClockHz);
}

// The trigger report leaves the chip the pipeline's ticks after the trigger, or at once for a
// trigger already past.
void SatChannelModel::scheduleTrigger(ChannelPort& port, TickTime at)
{
    port.cancel(next_);
    const u64 due = std::max(port.clock().tickChipNs(wholeTick(at) + SatRpt::kTriggerPipelineTicks),
                             port.nowChipNs());
    next_ = port.at(due, [this, &port, at] { trigger(port, at); });
}

// The replica starts with code phase 0 at the trigger instant; the first tick after it carries
// the phase reached, and the report names that tick plus the pipeline.
void SatChannelModel::trigger(ChannelPort& port, TickTime at)
{
    if (mode_ == kReacq || mode_ == kDiscrete)
    {
        holdSatellite(false);
        code_.start(at, prog_.codeWord);
        startWindows(port);
        return;
    }
    const u64 tick = wholeTick(at);
    code_.start(at, prog_.codeWord);
    reportOrigin_ = static_cast<TickTime>(tick + SatRpt::kTriggerPipelineTicks);
    originCarrier_ = 0;
    SeenSignal s;
    unseen_ = !truth_.seen(prn_, reportOrigin_, s);
    if (!unseen_)
    {
        originCarrier_ = s.carrierCycles;
    }
    held_ = HeldCarrier{0, reportOrigin_, ncoDopplerHz(port, prog_.carrierWord)};
    epochs_ = 0;
    dwell_ = Dwell();
    polarity_ = static_cast<u8>(rng_() & 1);
    resetLoops();
    lockCarrier(port, at);
    sendTriggerReport(port, tick, 2 * kVectorHalf + 1, true, codeFracAt(tick, 0));
    scheduleEpoch(port);
}

u8 SatChannelModel::codeFracAt(u64 tick, long double fromSamples) const
{
    const long double frac = std::round((code_.samplesAt(tick) - fromSamples) * 256.0L);
    return static_cast<u8>(std::max(0.0L, std::min(frac, 255.0L)));
}

// The trigger report: the trigger's tick plus the pipeline, the replica's rate and code
// fraction, the values each vector will hold, centred on the replica.
void SatChannelModel::sendTriggerReport(ChannelPort& port, u64 tick, u8 values, bool fracValid,
                                        u8 codeFrac, bool second)
{
    port.report(SatRpt::kTriggerId,
                Words(SatRpt::kTriggerWords)
                    .put(SatRpt::kTrigTick, static_cast<u32>(tick + SatRpt::kTriggerPipelineTicks))
                    .put(SatRpt::kTrigFracValid, fracValid)
                    .put(SatRpt::kTrigHighRate, prog_.highRate)
                    .put(SatRpt::kTrigValues, values)
                    .put(SatRpt::kTrigSecond, second)
                    .put(SatRpt::kTrigCentred, 1)
                    .put(SatRpt::kTrigCodeFrac, codeFrac)
                    .words());
}

u32 SatChannelModel::periodMs() const
{
    return sumsPerReport_ != 0 ? static_cast<u32>(sumsPerReport_) * prog_.cohMs : kDefaultPeriodMs;
}

long double SatChannelModel::samplesPerMs() const
{
    return prog_.highRate ? kHighRateKhz : kLowRateKhz;
}

long double SatChannelModel::samplesPerChip() const
{
    return samplesPerMs() / kChipsPerMs;
}

u64 SatChannelModel::wholeTick(TickTime t)
{
    return static_cast<u64>(std::ceil(t));
}

long double SatChannelModel::ncoDopplerHz(ChannelPort& port, u32 carrierWord) const
{
    const i32 counts = static_cast<i32>(port.ifCarrierWord() - carrierWord);
    return counts * static_cast<long double>(port.clock().config().sampleClockHz) / kNcoWrap;
}

u32 SatChannelModel::codeWordFor(ChannelPort& port, long double dopplerHz) const
{
    const long double fs = port.clock().config().sampleClockHz;
    const long double rate = samplesPerMs() * kMsPerS * (1.0L + dopplerHz / kL1Hz);
    return static_cast<u32>(std::llround(rate * kNcoWrap / fs));
}

// Each report falls when the replica completes another report period of code. A replica whose
// code NCO stands (a channel whose programming was lost) or a period of no time (a coherent
// time that wrapped in its byte) completes none: the channel stays silent until it is set up
// again, as the chip's would, instead of reporting every period at one instant.
void SatChannelModel::scheduleEpoch(ChannelPort& port)
{
    if (!code_.running() || periodMs() == 0)
    {
        return;
    }
    const TickTime epoch = code_.when((epochs_ + 1) * periodMs() * samplesPerMs());
    next_ = port.at(port.clock().tickChipNs(wholeTick(epoch)), [this, &port] { onEpoch(port); });
}

void SatChannelModel::onEpoch(ChannelPort& port)
{
    ++epochs_;
    const TickTime epoch = code_.when(epochs_ * periodMs() * samplesPerMs());
    switch (mode_)
    {
    case kTrack:
        sendTrack(port, epoch);
        aideCode(port, epoch);
        break;
    case kCcrSearch:
        sendDwell(port, epoch, SatRpt::kM1Found);
        if (dwellEnded())
        {
            searchDone(port);
            return;
        }
        break;
    case kCcrMode3:
        sendMode3(port);
        break;
    case kBit1d:
        sendBit1d(port, epoch);
        break;
    case kBit2d:
        sendBit2d(port, epoch);
        break;
    case kIdle:
    case kBinSearch: // its steps keep their own time
    case kReacq:     // and the windows theirs
    case kDiscrete:
        return;
    }
    scheduleEpoch(port);
}

// From the first report on, the tracking loops run the code NCO from the carrier: the code keeps
// the rate of what the carrier loop follows, the signal when locked, whatever word the host
// programmed. (Up to the first report the programmed word runs: the host times that report from
// it.)
void SatChannelModel::aideCode(ChannelPort& port, TickTime at)
{
    SeenSignal s;
    if (!truth_.seen(prn_, at, s))
    {
        return;
    }
    code_.setWord(at, codeWordFor(port, s.dopplerHz - trackFrequencyErrorHz(port, s)));
}

void SatChannelModel::lockCarrier(ChannelPort& port, TickTime at)
{
    SeenSignal s;
    carrierLocked_ = !lowSignal_ && truth_.seen(prn_, at, s) &&
                     std::fabs(frequencyErrorHz(port, s)) * prog_.cohMs / kMsPerS <= kPullInCycles;
}

double SatChannelModel::trackFrequencyErrorHz(ChannelPort& port, const SeenSignal& s) const
{
    return carrierLocked_ ? 0.0 : frequencyErrorHz(port, s);
}

// ---- Truth minus replica ---------------------------------------------------------------------

// Where the satellite's code lies against the replica's, in samples: the replica's epochs are
// whole milliseconds of its code, so the offset is the true transmit time's part of a millisecond.
long double SatChannelModel::codeOffsetSamples(const SeenSignal& s, TickTime at) const
{
    const long double replicaMs = code_.samplesAt(at) / samplesPerMs();
    long double ms = std::fmod(s.transmitTime * kMsPerS - replicaMs, 1.0L);
    if (ms >= 0.5L)
    {
        ms -= 1.0L;
    }
    if (ms < -0.5L)
    {
        ms += 1.0L;
    }
    return ms * samplesPerMs();
}

// The carrier NCO's count of the seen carrier since the trigger report: the signal's while
// continuous tracking's loops hold it, the word's own while they have let go, when there is no
// signal to follow, and in every other mode (no loop steers the NCO there: their M3 reports
// give the signal's frequency against the word).
long double SatChannelModel::carrierCount(ChannelPort& port, TickTime at) const
{
    SeenSignal s;
    if (mode_ != kTrack || lowSignal_ || unseen_ || !truth_.seen(prn_, at, s))
    {
        return held_.count + held_.hz * (at - held_.at) / port.clock().config().sampleClockHz;
    }
    return s.carrierCycles - originCarrier_;
}

// The count goes on from where it is at the word's rate.
void SatChannelModel::holdCarrier(ChannelPort& port, TickTime at)
{
    held_ = HeldCarrier{carrierCount(port, at), at, ncoDopplerHz(port, prog_.carrierWord)};
}

// A signal that goes leaves the NCO counting on at its word from the last report's count; one
// that comes back is followed from the count reached, never from where it was before the gap.
void SatChannelModel::followSignal(ChannelPort& port, TickTime at)
{
    SeenSignal s;
    const bool seen = truth_.seen(prn_, at, s);
    if (seen && unseen_ && !lowSignal_)
    {
        originCarrier_ = s.carrierCycles - carrierCount(port, at);
        unseen_ = false;
        lockCarrier(port, at);
    }
    unseen_ = !seen;
    if (!unseen_ && !lowSignal_)
    {
        holdCarrier(port, at);
    }
}

// The locked carrier loop's NCO has counted the IF and the carrier since the trigger report;
// the chip gives the count's size in the IF's sense.
long double SatChannelModel::reportedPhase(ChannelPort& port, u64 tick)
{
    followSignal(port, static_cast<TickTime>(tick));
    const i32 ifWord = static_cast<i32>(port.ifCarrierWord());
    const long double carrier = carrierCount(port, static_cast<TickTime>(tick));
    const long double cycles =
        ifWord * (static_cast<long double>(tick) - reportOrigin_) / kNcoWrap - carrier;
    return ifWord < 0 ? -cycles : cycles;
}

// Correlation values around the replica (taps one sample apart): a triangle one chip wide each
// side of the true code, with the noise of the report's integration. Tap i holds the signal
// arriving i samples after the replica's epoch: the host reads the peak's place as the arrival
// time, so code ahead of the replica (offset > 0) peaks before the centre.
std::vector<u32> SatChannelModel::vector(long double offset, double cn0, u32 count)
{
    return taps(offset, cn0, -static_cast<int>(count / 2), count);
}

std::vector<u32> SatChannelModel::taps(long double offset, double cn0, int first, u32 count)
{
    const double amplitude = kCorrAt44 * std::pow(10.0, (cn0 - kRefCn0) / 20.0);
    const double seconds = periodMs() / static_cast<double>(kMsPerS);
    const double sigma = amplitude / std::sqrt(2.0 * linear(cn0) * seconds);
    // Taps less than a chip apart share the noise of the code they overlap (correlation
    // 1 - chips apart): each tap sums a chip of white draws a sample apart.
    const std::size_t perChip = static_cast<std::size_t>(std::llround(samplesPerChip()));
    std::vector<double> white;
    for (std::size_t j = 0; j + 1 < count + perChip; ++j)
    {
        white.push_back(gauss(sigma / std::sqrt(static_cast<double>(perChip))));
    }
    std::vector<u32> values;
    for (u32 k = 0; k < count; ++k)
    {
        double noise = 0.0;
        for (std::size_t j = 0; j < perChip; ++j)
        {
            noise += white[k + j];
        }
        const double v =
            amplitude * codeGain((first + static_cast<int>(k) + offset) / samplesPerChip()) + noise;
        values.push_back(v > 0 ? static_cast<u32>(v) : 0);
    }
    return values;
}

// One bit per 20 ms of replica code from a sample count on: the bit the satellite sent when the
// middle of that stretch left it, under the lock's polarity, wrong as often as the bit's energy
// over the noise makes it (after the replica's loss).
std::vector<u8> SatChannelModel::navBits(long double fromSamples, double lossDb)
{
    const u16 count = static_cast<u16>(periodMs() / kBitMs);
    std::vector<u8> bits;
    for (u16 j = 0; j < count; ++j)
    {
        const TickTime mid = code_.when(fromSamples + (j + 0.5L) * kBitMs * samplesPerMs());
        SeenSignal s;
        u8 bit = 0;
        if (truth_.seen(prn_, mid, s))
        {
            const double ebN0 = linear(s.cn0DbHz - lossDb) * kBitMs / static_cast<double>(kMsPerS);
            const double wrong = 0.5 * std::erfc(std::sqrt(ebN0));
            bit = truth_.navBit(prn_, s.transmitTime);
            if (std::uniform_real_distribution<double>(0.0, 1.0)(bitRng_) < wrong)
            {
                bit ^= 1;
            }
        }
        bits.push_back(static_cast<u8>(bit ^ polarity_));
    }
    return bits;
}

// ---- Track report --------------------------------------------------------------------------

namespace
{
// The chip's noise power in one coherent sum, in its counts of the alternate scaling, by coherent
// length (ms, upper bounds): the front ends of RF types 1 and 3 and the others. The values are
// the engine's own noise scaling for each length (its noise reference's alternate column), so a
// report's noise sits where the engine's signal estimate expects it; they follow no law of the
// sums' lengths.
struct NoiseRow
{
    u8 upToMs;
    double ref;
};
const NoiseRow kAltNoiseRf13[] = {{1, 258128.0}, {2, 80665.0}, {5, 80665.0}, {255, 0.0}};
const NoiseRow kAltNoiseOther[] = {{1, 295233.875},     {2, 119384.203125},  {4, 58078.796875},
                                   {5, 98411.296875},   {10, 38719.203125},  {20, 22586.19921875},
                                   {40, 29039.3984375}, {255, 45172.3984375}};
const double kCorrCfgScale =
    1; // the correlator configuration's low 7 bits the tracking set-up programs
const double kLeastPower = 1e-30; // mW: -270 dBm, under the least power the report carries

template <std::size_t N> double lookUp(const NoiseRow (&rows)[N], u8 cohMs)
{
    for (const NoiseRow& r : rows)
    {
        if (cohMs <= r.upToMs)
        {
            return r.ref;
        }
    }
    return rows[N - 1].ref;
}
} // namespace

// The power a report's sums measure of a signal at a C/N0 (after the replica's losses), noise
// subtracted, as a strength: the noise of the signal's share and the noise's own, so a replica
// off the signal measures noise only (zero or a little above).
double SatChannelModel::measuredDbm(const SeenSignal& s, double cn0)
{
    const double n0 = linear(s.strengthDbm - s.cn0DbHz);
    const double signal = n0 * linear(cn0);
    const double seconds = periodMs() / static_cast<double>(kMsPerS);
    const double cohS = prog_.cohMs / static_cast<double>(kMsPerS);
    const double sigma = std::sqrt(signal * n0 / seconds + n0 * n0 / (cohS * seconds));
    return 10.0 * std::log10(std::max(kLeastPower, signal + gauss(sigma)));
}

double SatChannelModel::noisePerSum() const
{
    return rf13_ ? lookUp(kAltNoiseRf13, prog_.cohMs) : lookUp(kAltNoiseOther, prog_.cohMs);
}

// The C/N0 over one coherent sum's bandwidth.
double SatChannelModel::snrPerSum(double signalDbm) const
{
    return linear(signalDbm - kNoiseFloorDbmHz) * prog_.cohMs / static_cast<double>(kMsPerS);
}

namespace
{
// The carrier loop's phase jitter from thermal noise: the loop's noise bandwidth over the C/N0,
// with the squaring loss of its coherent sums; a loop that jitters more slips, its phase then
// anywhere in half a cycle.
const double kLoopBandHz = 10.0;
const double kMostJitterCycles = 0.5;

double phaseSigmaCycles(double cn0DbHz, double cohS)
{
    const double c = linear(cn0DbHz);
    return std::min(kMostJitterCycles,
                    std::sqrt(kLoopBandHz / c * (1.0 + 1.0 / (2.0 * cohS * c))) / (2.0 * kPi));
}

// The fraction of bits whose sum lies within kLowMagLevel sigmas of zero.
double lowMagChance(double cn0DbHz)
{
    const double mean = std::sqrt(2.0 * linear(cn0DbHz) * kBitMs / 1000.0);
    const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    return phi(kLowMagLevel - mean) - phi(-kLowMagLevel - mean);
}
} // namespace

void SatChannelModel::sendTiming(ChannelPort& port, TickTime epoch)
{
    Words w(SatRpt::kTimingWords);
    putTiming(w, encodeTiming(epoch, reportedPhase(port, wholeTick(epoch))));
    port.report(SatRpt::kTimingId, w.words());
}

void SatChannelModel::sendTrack(ChannelPort& port, TickTime epoch)
{
    const u64 tick = wholeTick(epoch);
    SeenSignal s;
    const bool seen = truth_.seen(prn_, epoch, s);
    if (!seen)
    {
        s = SeenSignal{0, 0, 0, kNoSignalDbm, cn0FromStrength(kNoSignalDbm)};
    }
    const u16 sums = static_cast<u16>(periodMs() / prog_.cohMs);
    const long double offset = seen ? codeOffsetSamples(s, epoch) : kFarAway;
    // The vector's taps take the code's share each; the carrier's share is the whole report's.
    const double freqGain = frequencyGain(trackFrequencyErrorHz(port, s), prog_.cohMs);
    const double cn0 = strengthAfter(s.cn0DbHz, codeGain(offset / samplesPerChip()) * freqGain);
    const long double power = snrPerSum(measuredDbm(s, cn0)) * noisePerSum() * sums * kCorrCfgScale;
    judgeLoops(port, epoch, power, sums);
    const PowerCode pc = encodePower(power);
    const double hssSigma = kHssSigmaAt40 * std::sqrt(linear(40.0 - cn0));
    const i32 hss = static_cast<i32>(std::lround(gauss(hssSigma) * 65536.0));
    const std::vector<u8> bits =
        navBits((epochs_ - 1) * periodMs() * samplesPerMs(), s.cn0DbHz - cn0);
    std::binomial_distribution<u32> lowMag(static_cast<u32>(bits.size()), lowMagChance(cn0));

    // A channel that sums whole data bits also reports the vector of the bit's sums, which are
    // bitSums_ coherent intervals long: a frequency error costs them more.
    std::vector<u32> bitValues;
    if (bitSums_ != 0)
    {
        const double bitGain =
            frequencyGain(trackFrequencyErrorHz(port, s), static_cast<u8>(prog_.cohMs * bitSums_));
        bitValues = vector(offset, strengthAfter(s.cn0DbHz, bitGain), 2 * kVectorHalf + 1);
    }
    const std::vector<u32> values =
        vector(offset, strengthAfter(s.cn0DbHz, freqGain), 2 * kVectorHalf + 1);
    const std::vector<u32> bitWords = packBits(bits);
    const u8 bitVectorAt = static_cast<u8>(SatRpt::kTrackVectorWord + (values.size() + 1) / 2);
    const u8 peaksAt = static_cast<u8>(bitVectorAt + (bitValues.size() + 1) / 2);
    const u8 bitsAt = static_cast<u8>(peaksAt + (lowSignal_ ? SatRpt::kPeakWords : 0));
    Words w(bitsAt + bitWords.size());
    const double phaseNoise =
        carrierLocked_ ? gauss(phaseSigmaCycles(cn0, prog_.cohMs / static_cast<double>(kMsPerS)))
                       : 0.0;
    putTiming(w, encodeTiming(epoch, reportedPhase(port, tick) + phaseNoise));
    w.put(SatRpt::kHssFreq, static_cast<u32>(std::max(-32768, std::min(32767, hss))))
        .put(SatRpt::kExpSub, pc.expSub)
        .put(SatRpt::kVecHalf, kVectorHalf)
        .put(SatRpt::kExpAdd, pc.expAdd)
        .put(SatRpt::kAltScale, 1)
        .put(SatRpt::kPllBits, 1)
        .put(SatRpt::kPowerMant, pc.mantissa)
        .put(SatRpt::kPllLowMag, std::min<u32>(lowMag(rng_), 127))
        .put(SatRpt::kFllLowMag, std::min<u32>(lowMag(rng_), 127));
    putVector(w, SatRpt::kTrackVectorWord, values);
    if (!bitValues.empty())
    {
        w.put(SatRpt::kBitVector, 1);
        putVector(w, bitVectorAt, bitValues);
    }
    if (lowSignal_)
    {
        w.put(SatRpt::kLowSignal, 1).put(SatRpt::kLowSignalBlocksMinus1, lowBlocks_ - 1u);
        putPeaks(w, peaksAt, tapPowers(seen, s, offset, trackFrequencyErrorHz(port, s)));
    }
    for (std::size_t i = 0; i < bitWords.size(); ++i)
    {
        w.put(Field{static_cast<u8>(bitsAt + i), 0, 32}, bitWords[i]);
    }
    port.report(SatRpt::kTrackId, w.words());
}

} // namespace VnChipSim
