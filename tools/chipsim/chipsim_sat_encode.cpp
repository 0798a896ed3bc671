/*
 * Turns a satellite channel's values into the bit formats its reports carry, and writes them into
 * report words through the shared field layouts. Magnitudes and powers keep only their leading
 * bits plus the shift that normalised them, and fractions keep an exponent and a byte. Timing
 * splits an instant into the next whole tick and a byte of fraction. The functions keep no state,
 * so they can be called in any order.
 */
#include "tools/chipsim/chipsim_sat_encode.h"

#include <algorithm>
#include <cmath>

#include "tools/chipsim/chipsim_sat_layouts.h"

namespace VnChipSim
{

namespace
{
const u32 kMantissaShift = 21; // the packed mantissa sits at the top 11 bits before the shift
const u32 kShiftBits = 5;
const u32 kMaxShift = 31;
const u32 kMantissaBits = 8; // of the track report's power
const long double kWordMax = 4294967295.0L;
const long double kFracSteps = 256.0L;
const long double kPhaseWrap = 65536.0L;
const u32 kBitsPerWord = 32;
const long double kFracMax = 255.0L; // an unsigned byte
} // namespace

u16 packMagnitude(u32 value)
{
    if (value == 0)
    {
        return 0;
    }
    u32 shift = 0;
    while (shift < kMaxShift && !(value & (1u << (kMaxShift - shift))))
    {
        ++shift;
    }
    // The shift counts the zeros above the top set bit, which moves that bit to bit 31; only 11
    // bits survive. For 2^20 the shift is 11 and the mantissa 1024, which unpacks exactly.
    const u32 mantissa = (value << shift) >> kMantissaShift;
    return static_cast<u16>(mantissa << kShiftBits | shift);
}

u32 unpackMagnitude(u16 code)
{
    return (static_cast<u32>(code >> kShiftBits) << kMantissaShift) >> (code & kMaxShift);
}

u16 packFraction(double f)
{
    const u16 kSign = 0x800;
    const int kFineExp = 7;           // the exponent of the smallest magnitudes
    const double kFineStep = 32768.0; // their mantissa's unit is 2^-15
    const double kHalfSteps = 512.0;  // the others': 2^-9 over a half
    const double kMantMax = 255.0;
    const double a = std::min(std::fabs(f), 1.0 - 1.0 / kHalfSteps);
    const u16 sign = f < 0 ? kSign : 0;
    int e = 0;
    while (e < kFineExp && a * std::ldexp(1.0, e) < 0.5)
    {
        ++e;
    }
    // The loop doubles a until it lies in [0.5, 1). For f = 0.3, e = 1 and m = (0.6 - 0.5) x 512,
    // which rounds to 51 and decodes as about 0.2998.
    const double m = e == kFineExp ? a * kFineStep : (a * std::ldexp(1.0, e) - 0.5) * kHalfSteps;
    return static_cast<u16>(sign | e << 8 | static_cast<u16>(std::min(kMantMax, std::round(m))));
}

void putVector(Words& w, u8 firstWord, const std::vector<u32>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const Field half{static_cast<u8>(firstWord + i / 2), static_cast<u8>(16 * (i % 2)), 16};
        w.put(half, packMagnitude(values[i]));
    }
}

// The largest exponent keeps the most mantissa bits: shift = 7 + 24 - subtrahend.
PowerCode encodePower(long double value)
{
    const long double v = value < 0 ? 0 : (value > kWordMax ? kWordMax : value);
    u64 whole = static_cast<u64>(v);
    u32 shift = 0;
    while (whole >> (shift + kMantissaBits))
    {
        ++shift;
    }
    const u32 maxAdd = (1u << SatRpt::kExpAdd.width) - 1;
    PowerCode c;
    c.mantissa = static_cast<u8>(whole >> shift);
    c.expAdd = static_cast<u8>(maxAdd);
    // With a 3-bit addend of 7, the subtrahend is 31 - shift, from 31 down to 7, and fits its 5
    // bits. For 1000 the shift is 2, the mantissa 250, and the subtrahend 29.
    c.expSub = static_cast<u8>(maxAdd + SatRpt::kPowerExpBase - shift);
    return c;
}

TimingCode encodeTiming(TickTime at, long double phaseCycles)
{
    TimingCode t;
    const u64 tick = static_cast<u64>(std::ceil(at));
    t.tick = static_cast<u32>(tick);
    // For at = 100.25 the tick is 101 and timeFrac is 192. The clamp catches a distance that
    // rounds up to a whole tick, and the 24-bit mask catches a phase that rounds up to the wrap.
    const long double before = std::round((static_cast<long double>(tick) - at) * kFracSteps);
    t.timeFrac = static_cast<u8>(std::min(kFracMax, before));
    long double p = std::fmod(phaseCycles, kPhaseWrap);
    if (p < 0)
    {
        p += kPhaseWrap;
    }
    const u32 steps = static_cast<u32>(std::floor(p * kFracSteps)) & 0xFFFFFFu;
    t.phaseInt = static_cast<u16>(steps >> 8);
    t.phaseFrac = static_cast<u8>(steps);
    return t;
}

void putTiming(Words& w, const TimingCode& t)
{
    w.put(SatRpt::kTick, t.tick)
        .put(SatRpt::kTimeFrac, t.timeFrac)
        .put(SatRpt::kPhaseInt, t.phaseInt)
        .put(SatRpt::kPhaseFrac, t.phaseFrac);
}

std::vector<u32> packBits(const std::vector<u8>& bits)
{
    std::vector<u32> words((bits.size() + kBitsPerWord - 1) / kBitsPerWord, 0);
    const std::size_t lastStart = (words.empty() ? 0 : words.size() - 1) * kBitsPerWord;
    const std::size_t lastCount = bits.size() - lastStart;
    for (std::size_t i = 0; i < bits.size(); ++i)
    {
        const std::size_t inWord = i % kBitsPerWord;
        const std::size_t top = i < lastStart ? kBitsPerWord : lastCount;
        // Only the last word is right-aligned. With 40 bits, bit 32 goes to bit 7 of the second
        // word. With no bits, no words are returned.
        words[i / kBitsPerWord] |= static_cast<u32>(bits[i] & 1) << (top - 1 - inWord);
    }
    return words;
}

} // namespace VnChipSim
