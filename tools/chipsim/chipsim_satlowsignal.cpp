// Low-signal tracking on a satellite channel. The tracking set-up gives the carrier loops a
// least power of a data bit's sum; under it the loops let go: the carrier NCO holds the word the
// host programs (its range rate), the code follows that word and the host's code steps, and each
// track report carries the powers of five taps about the replica instead of a usable peak: the
// prompt, a pair a frequency offset either side of the carrier, and a pair a sample either side
// of the code. Each tap sums the report's coherent sums of a few blocks, signal and noise, from
// the C/N0: a channel whose signal is gone reports noise only.
#include <algorithm>
#include <cmath>
#include <complex>

#include "tools/chipsim/chipsim_sat_correlation.h"
#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
// The chip's low-signal mode until the host programs another: two blocks a sum, the pair 30 Hz
// off the carrier.
const u8 kDefaultBlocks = 2;
const double kDefaultOffsetHz = 30.0;
// The loops take the signal again 3 dB above the level they let it go at, so a signal at the
// level does not throw them in and out each report.
const long double kRegainRatio = 2.0L;
// The taps' powers are the sums' squares shifted 7 bits further than the track report's power:
// a block's noise is 1/128 of the noise reference.
const double kTapShift = 128.0;
const double kTwo25 = 33554432.0; // the offset's unit: 2^-25 cycle per coherent interval
const long double kWordMax = 4294967295.0L;
const u8 kNibble = 4;
const u8 kByte = 8;
const u8 kHalf = 16;

double linear(double db)
{
    return std::pow(10.0, db / 10.0);
}

// The amplitude a sum of blocks coherent blocks of cohMs keeps of a carrier some Hz off: each
// block's sinc, and the blocks' phasors turning against each other.
double blockSumGain(double hz, u8 blocks, u8 cohMs)
{
    const double x = kPi * hz * cohMs / 1000.0;
    const double turning =
        std::fabs(std::sin(x)) < 1e-12 ? blocks : std::fabs(std::sin(blocks * x) / std::sin(x));
    return turning * frequencyGain(hz, cohMs);
}
} // namespace

void SatChannelModel::resetLoops()
{
    lowSignal_ = false;
    lowBlocks_ = kDefaultBlocks;
    lowOffsetHz_ = kDefaultOffsetHz;
}

void SatChannelModel::onChanParam(const std::vector<u32>& words)
{
    lowBlocks_ = static_cast<u8>(SatCmd::kParamBlocksMinus1.get(words) + 1);
    lowOffsetHz_ = SatCmd::kParamOffset.get(words) * (kMsPerS / prog_.cohMs) / kTwo25;
}

void SatChannelModel::judgeLoops(ChannelPort& port, TickTime at, long double power, u16 sums)
{
    if (loopLevel_ == 0 || bitSums_ == 0 || sums == 0)
    {
        lowSignal_ = false;
        return;
    }
    const long double bitSumPower = power / sums * bitSums_ * bitSums_;
    if (!lowSignal_ && bitSumPower < loopLevel_)
    {
        holdCarrier(port, at);
        lowSignal_ = true;
        carrierLocked_ = false;
    }
    else if (lowSignal_ && bitSumPower > loopLevel_ * kRegainRatio)
    {
        // The loop takes the signal on from the count the NCO has reached.
        const long double count = carrierCount(port, at);
        lowSignal_ = false;
        SeenSignal s;
        if (truth_.seen(prn_, at, s))
        {
            originCarrier_ = s.carrierCycles - count;
        }
        lockCarrier(port, at);
    }
}

// Taps one sample apart share the noise of the code they overlap (correlation 1 - chips apart);
// taps an offset apart in frequency that of the samples they turn alike (the sinc of the offset
// over a sum).
SatChannelModel::TapPowers SatChannelModel::tapPowers(bool seen, const SeenSignal& s,
                                                      long double offset, double freqErrHz)
{
    const u8 blocks = std::max<u8>(1, lowBlocks_);
    const u16 sums = static_cast<u16>(periodMs() / prog_.cohMs / blocks);
    const double blockNoise = noisePerSum() / kTapShift;
    const double cohS = prog_.cohMs / static_cast<double>(kMsPerS);
    const double blockAmp = seen ? std::sqrt(blockNoise * linear(s.cn0DbHz) * cohS) : 0.0;
    const double spc = static_cast<double>(samplesPerChip());
    const double off = static_cast<double>(offset);
    const auto amp = [&](double samplesOff, double hz)
    { return blockAmp * codeGain(samplesOff / spc) * blockSumGain(hz, blocks, prog_.cohMs); };
    const double aPrompt = amp(off, freqErrHz);
    // The tap at the carrier less the offset sees the signal the offset higher, and so on.
    const double aLow = amp(off, freqErrHz + lowOffsetHz_);
    const double aHigh = amp(off, freqErrHz - lowOffsetHz_);
    const double aEarly = amp(off - 1.0, freqErrHz);
    const double aLate = amp(off + 1.0, freqErrHz);
    const double rhoCode = 1.0 - 1.0 / spc;
    const double rhoFreq = frequencyGain(lowOffsetHz_, static_cast<u8>(blocks * prog_.cohMs));
    const double sigma = std::sqrt(blocks * blockNoise / 2.0); // each of I and Q
    const auto noise = [&] { return std::complex<double>(gauss(sigma), gauss(sigma)); };
    const auto share = [&](const std::complex<double>& common, double rho)
    { return rho * common + std::sqrt(1.0 - rho * rho) * noise(); };
    TapPowers p{0, 0, 0, 0, 0};
    for (u16 k = 0; k < sums; ++k)
    {
        const std::complex<double> n = noise();
        p.prompt += std::norm(aPrompt + n);
        p.lowFreq += std::norm(aLow + share(n, rhoFreq));
        p.highFreq += std::norm(aHigh + share(n, rhoFreq));
        p.early += std::norm(aEarly + share(n, rhoCode));
        p.late += std::norm(aLate + share(n, rhoCode));
    }
    return p;
}

// The prompt as the scale, the others as fractions about it (each the scale times 1 + f).
void SatChannelModel::putPeaks(Words& w, u8 firstWord, const TapPowers& p) const
{
    const u16 scaleCode =
        packMagnitude(static_cast<u32>(std::min<long double>(kWordMax, std::max(1.0, p.prompt))));
    const double scale = unpackMagnitude(scaleCode);
    const double taps[] = {p.lowFreq, p.highFreq, p.early, p.late};
    w.put(Field{firstWord, 0, kHalf}, scaleCode);
    for (u8 k = 0; k < 4; ++k)
    {
        const u16 code = packFraction(taps[k] / scale - 1.0);
        w.put(Field{firstWord, static_cast<u8>(kHalf + kNibble * k), kNibble}, code >> kByte);
        w.put(Field{static_cast<u8>(firstWord + 1), static_cast<u8>(kByte * k), kByte},
              code & 0xFFu);
    }
}

} // namespace VnChipSim
