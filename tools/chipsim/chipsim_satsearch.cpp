// The satellite channel's code/carrier search: each report period a dwell's mini vector,
// registers and M1 energy; at the end of the search, a find aligns the replica on the code and
// the channel goes on in mode 3 with a packed vector and the M3 frequency report.
#include <algorithm>
#include <cmath>

#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_sat_correlation.h"
#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_sat_detection.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
const long double kCodeSamplesNormal = 2046.0L; // one code period at 2.046 MHz
const long double kHighOverLow = 5115.0L / 2046.0L;
const long double kBitMs = 20.0L; // a data bit of code
const double kNoSignalDbm = -200.0;
const u8 kStrongSnr = 7;         // the search's detection level
const u32 kNoiseSnrMax = 4;      // what a dwell without the satellite reads
const double kMiniAt44 = 1500.0; // mini-vector peak at 44 dB-Hz (12-bit values)
const double kRefCn0 = 44.0;
const double kDbPerNeper = 4.342944819;
const u8 kM3Values = 7; // the packed vector of mode 3
const u32 kM3ExpMax = 7;
const double kTwo25 = 33554432.0;
const double kM3TotalOverSignal = 2.0; // the M3 report's second power (ratio 1)
const long double kWordMax = 4294967295.0L;
const double kMaxReadSigmaDb = 3.0; // a power reading far under the noise scatters no more
const u32 kCountMax = 65536;        // register 18 holds the count less one in 16 bits

double linear(double db)
{
    return std::pow(10.0, db / 10.0);
}
} // namespace

// The carrier NCO's Doppler is the IF word less the programmed word; the search loses what
// the remaining frequency error costs over a coherent sum.
double SatChannelModel::frequencyErrorHz(ChannelPort& port, const SeenSignal& s) const
{
    return s.dopplerHz - static_cast<double>(ncoDopplerHz(port, prog_.carrierWord));
}

// A search's taps lose what lies between the code and the nearest tap; the prompt correlator of a
// discrete measurement what lies between the code and the replica.
SatChannelModel::Look SatChannelModel::look(ChannelPort& port, TickTime at, bool inCodeWindow,
                                            bool prompt)
{
    Look l{false, SeenSignal{}, 0, kNoSignalDbm};
    l.seen = truth_.seen(prn_, at, l.signal);
    if (!l.seen)
    {
        return l;
    }
    l.offset = codeOffsetSamples(l.signal, at);
    const long double away = prompt ? l.offset : l.offset - std::round(l.offset);
    const double gain = codeGain(away / samplesPerChip()) *
                        frequencyGain(frequencyErrorHz(port, l.signal), prog_.cohMs);
    const bool window =
        inCodeWindow || !prog_.highRate || std::fabs(l.offset) < SatRpt::kZoomCentre;
    if (window)
    {
        l.strength = strengthAfter(l.signal.strengthDbm, gain);
    }
    return l;
}

// Where one period saw the code (samples, in the taps' sense) and how strongly (its detection
// mean, in SNR steps): the taps within a chip of it gain the triangle's share.
void SatChannelModel::addPeak(double steps, long double offset)
{
    const long double spc = samplesPerChip();
    ++dwell_.periods;
    for (long double tap = std::ceil(offset - spc); tap <= offset + spc; ++tap)
    {
        dwell_.taps[tapKey(tap)] += steps * codeGain((tap - offset) / spc);
    }
}

// The 2.046-MHz taps wrap with the code.
i64 SatChannelModel::tapKey(long double tap) const
{
    const i64 t = static_cast<i64>(std::llround(tap));
    if (prog_.highRate)
    {
        return t;
    }
    const i64 period = static_cast<i64>(kCodeSamplesNormal);
    return (t % period + period) % period;
}

// Values at taps first, first + 1, ... (in code-offset samples) of the dwell's periods summed:
// each a triangle one chip wide each side of where the code stood then, in the mini vector's 12
// bits. The vector, the SNR and the count come from one accumulation: the peak stands over the
// noise by the dwell's detection figure (a non-coherent sum's, with its loss at low C/N0), so a
// report's SNR speaks for its vector, also when the signal faded in its last period. A peak at
// 44 dB-Hz reads kMiniAt44 whatever the integration.
std::vector<u32> SatChannelModel::miniVector(long double firstTap, std::size_t count)
{
    const double periods = static_cast<double>(dwell_.periods);
    // A coherent time that wrapped to 0 in its byte detects nothing: no vector units to scale.
    const double at44 = detectionOf(prog_.cohMs, sumsPerReport_, kRefCn0).mean;
    const double perStep = at44 > 0.0 ? kMiniAt44 / at44 : 0.0;
    std::vector<u32> values;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto found = dwell_.taps.find(tapKey(firstTap + i));
        const double sum = found == dwell_.taps.end() ? 0.0 : found->second;
        const double v = perStep * (sum / periods + std::fabs(gauss(1.0 / std::sqrt(periods))));
        values.push_back(std::min<u32>(SatRpt::kMiniMax, static_cast<u32>(v)));
    }
    return values;
}

void SatChannelModel::sendDwell(ChannelPort& port, TickTime epoch, u32 status)
{
    const Look l = look(port, epoch, false);
    const double cn0 = cn0FromStrength(l.strength);
    double reading = 0.0;
    double expected = 0.0;
    if (l.strength > kNoSignalDbm)
    {
        const Detection d = detectionOf(prog_.cohMs, sumsPerReport_, cn0);
        expected = d.mean;
        reading = d.mean + gauss(d.sigma);
    }
    // A code/carrier search sums its periods non-coherently over the whole dwell: its report
    // reads the dwell so far, so a long dwell reaches as far under the noise as its table says.
    if (mode_ != kCcrSearch)
    {
        dwell_ = Dwell();
    }
    dwell_.readings += reading;
    const u32 periods = dwell_.periods + 1;
    reading = dwell_.readings / std::sqrt(static_cast<double>(periods));
    u8 snr = static_cast<u8>(1 + rng_() % kNoiseSnrMax);
    if (l.strength > kNoSignalDbm)
    {
        snr = std::max(snr, snrByte(reading));
    }
    // The register counts from the replica; at 5.115 MHz from the middle of the window. It and
    // the taps hold where the code arrives after the replica's epoch: the offset's other sense.
    long double reg;
    long double firstTap;
    std::size_t count;
    Look at = l;
    at.offset = -l.offset;
    if (prog_.highRate)
    {
        reg = std::floor(at.offset) + SatRpt::kZoomCentre;
        firstTap = reg - SatRpt::kZoomCentre - SatRpt::kMiniZoomPeak;
        count = SatRpt::kMiniZoomValues;
    }
    else
    {
        at.offset = std::fmod(at.offset + kCodeSamplesNormal, kCodeSamplesNormal);
        reg = std::floor(at.offset);
        firstTap = reg - SatRpt::kMiniNormalPeak;
        count = SatRpt::kMiniNormalValues;
    }
    addPeak(expected, at.offset);
    std::vector<u32> values = miniVector(firstTap, count);
    Words mini((count + 1) / 2);
    for (std::size_t i = 0; i < count; ++i)
    {
        mini.put(Field{static_cast<u8>(i / 2), static_cast<u8>(16 * (i % 2)), 12}, values[i]);
    }
    port.reportPacket(SatRpt::kMiniVectorId, mini.words());
    sendRegisters(port, reg, std::min<u32>(sumsPerReport_ * periods, kCountMax));
    port.report(
        SatRpt::kM1Id,
        Words(SatRpt::kM1Words).put(SatRpt::kM1Snr, snr).put(SatRpt::kM1Status, status).words());
    searchSnr_ = snr;
    found_ = l.offset;
}

// The read-back of the carrier word, the code register and the non-coherent count.
void SatChannelModel::sendRegisters(ChannelPort& port, long double codeReg, u32 sums)
{
    port.reportPacket(SatRpt::kRegistersId,
                      Words(SatRpt::kRegisterWords)
                          .put(SatRpt::kRegCarrier, prog_.carrierWord)
                          .put(SatRpt::kRegCode, static_cast<u32>(std::max(0.0L, codeReg)))
                          .put(SatRpt::kRegCountLess1, std::max<u32>(sums, 1) - 1u)
                          .words());
}

// The search ends after the programmed count of coherent sums. A programming without a count (a
// tracking channel's, or one the line damaged) still ends where the count register does: the
// chip bounds every dwell.
bool SatChannelModel::dwellEnded() const
{
    const u64 sums = prog_.sums != 0 ? prog_.sums : kCountMax;
    return static_cast<u64>(epochs_) * periodMs() >= sums * prog_.cohMs;
}

// A find moves the replica onto the code and restarts it at 5.115 MHz from its next whole
// millisecond (whole data bit when the search was armed on a bit edge), with a trigger report;
// without one the channel waits to be released.
void SatChannelModel::searchDone(ChannelPort& port)
{
    port.report(SatRpt::kEventId, {SatRpt::kSearchDone});
    port.restartNumbering();
    if (searchSnr_ < kStrongSnr)
    {
        mode_ = kIdle;
        return;
    }
    const TickTime now = port.clock().tickAt(port.nowChipNs());
    code_.step(now, -found_);
    const long double step = bitAligned_ ? kBitMs : 1.0L;
    const long double ms = std::ceil(code_.samplesAt(now) / samplesPerMs() / step) * step;
    mode3Epoch_ = code_.when(ms * samplesPerMs());
    if (!prog_.highRate)
    {
        prog_.codeWord = static_cast<u32>(std::llround(prog_.codeWord * kHighOverLow));
        prog_.highRate = true;
    }
    mode_ = kCcrMode3;
    scheduleTrigger(port, mode3Epoch_);
}

// Mode 3 measures at the trigger's epoch.
void SatChannelModel::sendMode3(ChannelPort& port)
{
    const Look l = look(port, mode3Epoch_, true);
    sendPacked(port, l);
    sendM3(port, l, SatRpt::kM3Samples / kM3Values);
}

// The packed vector around the replica.
void SatChannelModel::sendPacked(ChannelPort& port, const Look& l)
{
    Words packed((kM3Values + 1) / 2);
    putVector(packed, 0, vector(l.seen ? l.offset : 1e6L, cn0FromStrength(l.strength), kM3Values));
    port.report(SatRpt::kPackedVectorId, packed.words());
}

// The frequency error of the carrier NCO and the powers of the strength, in the scale of the
// given samples per value.
void SatChannelModel::sendM3(ChannelPort& port, const Look& l, u32 samples)
{
    const double cn0 = cn0FromStrength(l.strength);
    const double seconds = periodMs() / static_cast<double>(kMsPerS);
    const double sigmaDb =
        std::min(kMaxReadSigmaDb, kDbPerNeper / std::sqrt(linear(cn0) * seconds));
    const double strength = l.strength + gauss(sigmaDb);
    const double hz = l.seen ? frequencyErrorHz(port, l.signal) : 0.0;
    const long double power = snrPerSum(strength) * noisePerSum() * samples;
    u32 e = 0;
    while (e < kM3ExpMax && std::ldexp(power * kM3TotalOverSignal, -static_cast<int>(e)) > kWordMax)
    {
        ++e;
    }
    const auto scaled = [e](long double v)
    { return static_cast<u32>(std::min(kWordMax, std::ldexp(v, -static_cast<int>(e)))); };
    const i32 freq = static_cast<i32>(std::lround(hz * prog_.cohMs / 1000.0 * kTwo25));
    port.report(SatRpt::kM3Id, Words(SatRpt::kM3Words)
                                   .put(SatRpt::kM3Freq, static_cast<u32>(freq))
                                   .put(SatRpt::kM3A, scaled(power))
                                   .put(SatRpt::kM3B, scaled(power * kM3TotalOverSignal))
                                   .put(SatRpt::kM3Exp, e)
                                   .put(SatRpt::kM3Flag, 1)
                                   .words());
}

} // namespace VnChipSim
