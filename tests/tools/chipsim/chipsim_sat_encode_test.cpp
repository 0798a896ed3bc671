// The satellite channel's number formats read back with the engine's decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"

namespace
{

using namespace VnChipSim;

// Runs values through the simulator's satellite-report encoders and reads them back with the
// engine's packet getters, checking that each round trip stays within the format's resolution.
// view wraps a word vector in a packet so that any getter can be pointed at encoded words.
// Magnitudes, correlation vectors, timing, data bits and power are each checked on their own,
// including zero, odd counts, negative phases and values past 32 bits.
VnMeRspPacket view(const std::vector<u32>& words)
{
    VnMeRspPacket p;
    p.Set(0x210E, static_cast<u16>(words.size()), 1, words.data());
    return p;
}

TEST(SatEncode, MagnitudesUnpackWithinTheMantissasResolution)
{
    for (const u32 v : {0u, 1u, 2047u, 65536u, 123456u, 0x80000000u, 0xFFFFFFFFu})
    {
        const u32 back = VnMeRspPacket::UnpackMagnitude(packMagnitude(v));
        EXPECT_LE(back, v);
        // The loss may be at most v >> 10: for 123456 the read-back may be up to 120 below.
        EXPECT_LE(v - back, v >> 10) << v;
    }
}

TEST(SatEncode, AnOddVectorFillsTheLowHalfOfItsLastWord)
{
    const std::vector<u32> values = {100, 200000, 300000, 4000, 5};
    // Five values pack two to a word into three words, starting at word 5, so eight words are
    // needed.
    Words w(5 + 3);
    putVector(w, 5, values);
    u32 out[VnMeRspPacket::kMaxWords * 2] = {};
    EXPECT_EQ(view(w.words()).GetCorVec(5, 5, out), 3u);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_NEAR(out[i], values[i], values[i] / 1024.0 + 1) << i; // an 11-bit mantissa
    }
}

TEST(SatEncode, TimingReadsBackTheInstantAndThePhase)
{
    struct Case
    {
        long double at;
        long double phase;
    };
    for (const Case c : {Case{1000.0L, 0.0L}, Case{1000.3L, 12.25L}, Case{1000.999L, 70000.5L},
                         Case{4294967296.75L, -3.5L}})
    {
        Words w(2);
        putTiming(w, encodeTiming(c.at, c.phase));
        const VnMeRspPacket p = view(w.words());
        // The report holds a 32-bit tick, so the whole wraps in c.at are added back: one wrap of
        // 4294967296 for the last case.
        const long double tick = static_cast<long double>(p.GetRptTime()) +
                                 std::floor(c.at / 4294967296.0L) * 4294967296.0L;
        EXPECT_NEAR(static_cast<double>(tick - p.GetTimeFrac() / 256.0L - c.at), 0.0, 1.0 / 512);
        // The phase is compared modulo 65536, so -3.5 is expected to read as 65532.5.
        long double phase = std::fmod(c.phase, 65536.0L);
        phase += phase < 0 ? 65536.0L : 0;
        EXPECT_NEAR(p.GetPhaseInt() + p.GetPhaseFrac() / 256.0, static_cast<double>(phase),
                    1.0 / 256);
    }
}

TEST(SatEncode, BitsReadBackFirstBitFirst)
{
    std::vector<u8> bits;
    for (int i = 0; i < 50; ++i)
    {
        bits.push_back(static_cast<u8>((i * 7 + 3) % 5 < 2));
    }
    const std::vector<u32> words = packBits(bits);
    ASSERT_EQ(words.size(), 2u);
    u32 out[4] = {};
    ASSERT_EQ(view(words).GetDataBits(0, 50, out), 2u);
    for (int i = 0; i < 50; ++i)
    {
        // Bit i sits at bit 31 - i % 32 of word i / 32, so 50 bits fill two words.
        EXPECT_EQ(out[i / 32] >> (31 - i % 32) & 1, bits[i]) << i;
    }
}

TEST(SatEncode, PowerKeepsEightBitsAndSaturatesAbove32Bits)
{
    for (const long double v : {0.0L, 200.0L, 123456789.0L, 4294967295.0L, 1e12L})
    {
        const PowerCode c = encodePower(v);
        const int shift = c.expAdd + static_cast<int>(SatRpt::kPowerExpBase) - c.expSub;
        ASSERT_GE(shift, 0);
        const long double back = static_cast<long double>(c.mantissa) * std::ldexp(1.0L, shift);
        // Values above 2^32 - 1, such as 1e12, must saturate to 4294967295.
        const long double expected = std::min(v, 4294967295.0L);
        EXPECT_LE(back, expected);
        EXPECT_GE(back, expected * (1 - 1.0L / 128) - 1) << static_cast<double>(v);
    }
}

} // namespace
