// Response decoders: the reports' fields, packed values, time stamps, and short or hostile
// reports, which must be dropped without reading or writing outside their bounds.
#include <cmath>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/fakes/LoggedRecord.h"

namespace
{

// Checks how a received response packet is decoded into trigger, tracking, frequency, correlation,
// IQ, heartbeat and time-stamp values. Accessors read fields from the packet's words and refuse
// any read that needs a word the packet doesn't hold. A refused read returns a neutral value (0,
// false or -1) and adds one to the drop count. A valid read into a caller buffer too small for it
// returns 0. The fixture keeps the words in a heap vector and points the packet at them, and its
// two configs differ only in spectral inversion, which negates frequencies. A packet can be logged
// as a record and read back.
class RspFieldsTest : public VnTest::EngineTest
{
protected:
    // The packet view over exactly the given words (a heap copy: sanitizers see any overrun).
    void set(std::vector<u32> words, u32 code = 0x2103)
    {
        held = words;
        // The packet keeps a pointer into held, so held must stay unchanged while rsp is read; the
        // next set replaces both. The channel is 3, as the record round trip reads back.
        rsp.Set(code, static_cast<u16>(held.size()), 3, held.data());
    }

    std::vector<u32> held;
    VnMeRspPacket rsp;
    VnMeAsicCfg plain;
    VnMeAsicCfg inverted = []
    {
        VnMeAsicCfg c;
        c.m_ucSpectralInv = 1;
        return c;
    }();
};

TEST_F(RspFieldsTest, PackedMagnitudesAndFloats)
{
    // A magnitude is packed into one 16-bit half of a word: 0x25 unpacks to 65536, the scale later
    // tests reuse, and 0x1F unpacks to 0.
    EXPECT_EQ(VnMeRspPacket::UnpackMagnitude(2047u << 5), 2047u << 21);
    EXPECT_EQ(VnMeRspPacket::UnpackMagnitude(0x25), 65536u);
    EXPECT_EQ(VnMeRspPacket::UnpackMagnitude(0x1F), 0u);
    EXPECT_EQ(VnMeRspPacket::UnpackFloat(0x700), 0.0f);
    // Bit 11 is the sign: 0x0FF and 0x8FF give 511/512 with opposite signs.
    EXPECT_EQ(VnMeRspPacket::UnpackFloat(0x0FF), 0.998046875f);
    EXPECT_EQ(VnMeRspPacket::UnpackFloat(0x8FF), -0.998046875f);
    EXPECT_EQ(VnMeRspPacket::UnpackFloat(0x780), 128.0f / 32768.0f);
    EXPECT_EQ(VnMeRspPacket::UnpackFloat(0x200), 0.125f);
}

TEST_F(RspFieldsTest, TriggerTimingM1AndTrackingFields)
{
    set({0x11223344u, 0x1A1C0000u, 0xF9FF0000u, 0xC5800000u, 0x80010000u, 0x0005FFFBu});
    // Word 0 is read both as the trigger time and byte by byte as the M1 fields: SNR from the low
    // byte 0x44, then status 0x33 and AGC 0x22.
    EXPECT_EQ(rsp.GetTrigTime(), 0x11223344u);
    EXPECT_EQ(rsp.IsTrigHighRate(), 1);
    EXPECT_EQ(rsp.GetTrigBit20(), 1);
    EXPECT_EQ(rsp.GetTrigNibble(), 0xA);
    EXPECT_EQ(rsp.GetTrigBit28(), 1);
    EXPECT_EQ(rsp.GetTrigCodeFrac(), 0xC5); // w1 bit 18 set
    EXPECT_EQ(rsp.GetM1Snr(), 0x44);
    EXPECT_EQ(rsp.GetM1Status(), 0x33);
    EXPECT_EQ(rsp.GetM1Agc(), 0x22);
    EXPECT_EQ(rsp.GetM1PwrSum(), 0xF9FF0000u);

    // w2 = 0xF9FF0000: bits 31..27 = 1,1,1,1,1; B11 = 0xF9; bit 23 = 1; bits 21..22 = 3; B10 = 0xFF
    EXPECT_EQ(rsp.GetTrkBit31() + rsp.GetTrkBit30() + rsp.GetTrkBit29() + rsp.GetTrkBit28() +
                  rsp.GetTrkBit27(),
              5);
    EXPECT_EQ(rsp.GetTrkByte11(), 1);
    EXPECT_EQ(rsp.GetTrkBit23(), 1);
    EXPECT_EQ(rsp.GetTrkBits21(), 3);
    EXPECT_EQ(rsp.GetTrkByte10(), 31);
    EXPECT_EQ(rsp.GetTrkW3Bit31(), 1);
    EXPECT_EQ(rsp.GetTrkW3Bit23(), 1);
    EXPECT_EQ(rsp.GetFllLowMagCnt(), 0x45);
    EXPECT_EQ(rsp.GetPllLowMagCnt(), 0);
    EXPECT_EQ(rsp.GetFllPhase(), 0x0000);
    // Word 4 = 0x80010000 holds the current phase in its low half (0) and the last phase in its
    // high half (0x8001).
    EXPECT_EQ(rsp.GetLastFllPhase(), 0x8001);
    // The low half of word 5, 0xFFFB, is -5 signed. GetFllPhiDot returns its negation, 5, with the
    // plain config and -5 when spectral inversion flips it back.
    EXPECT_EQ(rsp.GetFllPhiDot2(&plain), -5);
    EXPECT_EQ(rsp.GetFllPhiDot(&plain), 5);
    EXPECT_EQ(rsp.GetFllPhiDot(&inverted), -5);

    set({0, 0xBEEF7A85u, 0, 0});
    // Word 1 = 0xBEEF7A85 splits into the integer phase from the high half, the fractional phase
    // from the next byte and the time fraction from the low byte.
    EXPECT_EQ(rsp.GetPhaseInt(), 0xBEEF);
    EXPECT_EQ(rsp.GetPhaseFrac(), 0x7A);
    EXPECT_EQ(rsp.GetTimeFrac(), 0x85);  // unsigned: 133/256 of a tick, not -123
    EXPECT_EQ(rsp.GetTrigCodeFrac(), 0); // bit 18 clear
}

TEST_F(RspFieldsTest, SpectralInversionNegatesFrequencies)
{
    set({0, 0, 0x00000001u}); // H4: low half of w2
    EXPECT_EQ(rsp.GetHssFreq(&plain), 1);
    // Inversion negates the 16-bit value, so 1 becomes 0xFFFF.
    EXPECT_EQ(rsp.GetHssFreq(&inverted), 0xFFFF);

    set({100, 3, 4, 0x102});

    VnMeHssFreqRpt r;
    ASSERT_TRUE(rsp.GetHssFreqRpt(&r, &inverted));
    // Word 0 = 100 negates to 0xFFFFFF9C. Words 1 and 2 are shifted by the exponent 2 from the low
    // byte of word 3 (3 x 4 = 12, 4 x 4 = 16), and bit 8 of word 3 gives the flag. The ratio is a
    // / (b - a) = 12 / 4 = 3.
    EXPECT_EQ(r.m_ulFreq, 0xFFFFFF9Cu);
    EXPECT_EQ(r.m_fA, 12.0f);
    EXPECT_EQ(r.m_fB, 16.0f);
    EXPECT_EQ(r.m_ucExp, 2);
    EXPECT_EQ(r.m_ucFlag, 1);
    EXPECT_EQ(r.m_fRatio, 3.0f);

    set({100, 1000, 1001, 0});
    ASSERT_TRUE(rsp.GetHssFreqRpt(&r, &plain));
    EXPECT_EQ(r.m_ulFreq, 100u);
    // 1000 / (1001 - 1000) = 1000 is capped at 255.
    EXPECT_EQ(r.m_fRatio, 255.0f);
    set({100, 5, 5, 0}); // b - a = 0: no ratio
    ASSERT_TRUE(rsp.GetHssFreqRpt(&r, &plain));
    EXPECT_EQ(r.m_fRatio, 0.0f);
}

TEST_F(RspFieldsTest, CorrelationVectors)
{
    set({0x00250000u | (2047u << 5), 0x0000003Fu, 0x00000025u});
    u32 v[8] = {};
    // Each word gives two magnitudes, low half first: v[0] comes from 2047 << 5 and v[1] from the
    // 0x0025 high half. The low half of word 1, 0x3F, gives 0.
    EXPECT_EQ(rsp.GetCorVec(0, 5, v), 3);
    EXPECT_EQ(v[0], 2047u << 21);
    EXPECT_EQ(v[1], 65536u);
    EXPECT_EQ(v[2], (1u << 21) >> 31);
    EXPECT_EQ(v[4], 65536u);
    u32 all[2 * VnMeRspPacket::kMaxWords] = {};
    EXPECT_EQ(rsp.GetPackedCorVec(all), 5);
    EXPECT_EQ(all[4], 65536u);

    u16 iq[2 * VnMeRspPacket::kMaxWords] = {};
    set({0x0ABC0123u, 0xF456F789u, 0x00010002u});
    // Each half gives a 12-bit value, low half first, so 0xF456 yields 0x456. A request for 200
    // values is limited to the 6 halves held.
    EXPECT_EQ(rsp.GetMiniCvIQ(3, iq), 3);
    EXPECT_EQ(iq[0], 0x123);
    EXPECT_EQ(iq[1], 0xABC);
    EXPECT_EQ(iq[2], 0x789);
    EXPECT_EQ(rsp.GetMiniCvIQ(200, iq), 6);
    // GetIQPairs skips word 0 and reads four values from words 1 and 2.
    EXPECT_EQ(rsp.GetIQPairs(iq), 4);
    EXPECT_EQ(iq[0], 0x789);
    EXPECT_EQ(iq[1], 0x456);
    EXPECT_EQ(iq[3], 1);

    u32 bits[2] = {};
    set({0xAAAAAAAAu, 0x000000FFu});
    // 40 bits take two words. The partial last word is left-justified, so its 8 bits 0xFF arrive
    // as 0xFF000000.
    EXPECT_EQ(rsp.GetDataBits(0, 40, bits), 2);
    EXPECT_EQ(bits[0], 0xAAAAAAAAu);
    EXPECT_EQ(bits[1], 0xFF000000u);
}

TEST_F(RspFieldsTest, CorrelationPeaks)
{
    // Scale code 0x25 (65536); nibbles 0, 7, 8, F with bytes FF, 00, FF, 80.
    set({0xF8700025u, 0x80FF00FFu, 0, 0, 0x03});
    u32 a = 0, b = 0, c = 0, d = 0;
    u8 count = 0;
    EXPECT_EQ(rsp.GetCorVecPeaks(0, &a, &b, &c, &d, &count), 65536u);
    EXPECT_EQ(d, 130944u);
    EXPECT_EQ(c, 65536u);
    EXPECT_EQ(b, 128u);
    EXPECT_EQ(a, 65280u);
    EXPECT_EQ(count, 4);

    // The largest scale with a near-one factor does not fit 32 bits: it saturates.
    set({2047u << 5, 0x000000FFu, 0, 0, 0});
    rsp.GetCorVecPeaks(0, &a, &b, &c, &d, &count);
    EXPECT_EQ(d, 0xFFFFFFFFu);
}

TEST_F(RspFieldsTest, PeakRatioAndPeakSearch)
{
    std::vector<u32> w(20, 10);
    w[13] = 500;
    w[3] = 50;
    set(w);
    VnMePeakRatio r;
    ASSERT_TRUE(rsp.GetPeakRatio(&r));
    EXPECT_EQ(r.m_ucPeakIndex, 13);
    EXPECT_EQ(r.m_ulPeak, 500u);
    // All 20 words are also copied into m_aulWords.
    EXPECT_EQ(r.m_fRatio, 10.0f); // over word 13 - 10
    EXPECT_EQ(r.m_aulWords[3], 50u);

    w.assign(20, 0);
    set(w);
    ASSERT_TRUE(rsp.GetPeakRatio(&r));
    EXPECT_EQ(r.m_ucPeakIndex, 0);
    EXPECT_EQ(r.m_fRatio, 0.0f); // divisor 0: no ratio

    VnMePeak20 p;
    w[7] = 0x10005; // the comparison uses the whole word, the value its low half
    set(w);
    ASSERT_TRUE(rsp.FindPeak20(&p));
    EXPECT_EQ(p.m_ucIndex, 7);
    EXPECT_EQ(p.m_usPeak, 5);
    // AllInOne is 1 while word 7 is the only non-zero word; putting 2 at word 9 clears it.
    EXPECT_EQ(p.m_ucAllInOne, 1);
    w[9] = 2;
    set(w);
    ASSERT_TRUE(rsp.FindPeak20(&p));
    EXPECT_EQ(p.m_ucAllInOne, 0);
}

TEST_F(RspFieldsTest, VectorReadBackStaysInsideItsBuffer)
{
    // Direct and fast: start = 55 x 3 + 35 = 200; two pairs.
    set({0x02032303u, 0x0222011Fu, 0x0444033Fu});
    // Top byte 0x02 of word 0 claims two pairs. The next two words hold them as 12-bit values in
    // their halves, written from index 200 on.
    EXPECT_EQ(rsp.GetCvStart(), 200);
    std::vector<u16> out(204, 0xEEEE);
    EXPECT_EQ(rsp.GetCvIQ(out.data(), 204), 4);
    EXPECT_EQ(out[200], 0x11F);
    EXPECT_EQ(out[201], 0x222);
    EXPECT_EQ(out[203], 0x444);

    const u32 before = rsp.GetDropCount();
    std::vector<u16> small(203, 0xEEEE);
    // A buffer of 203 has no index 203, so nothing is written. A claim of five pairs with only one
    // held is refused too, and each refusal counts as a drop.
    EXPECT_EQ(rsp.GetCvIQ(small.data(), 203), 0);
    EXPECT_EQ(small[200], 0xEEEE);
    set({0x05032303u, 0x0222011Fu}); // five pairs claimed, one held
    EXPECT_EQ(rsp.GetCvIQ(out.data(), 204), 0);
    EXPECT_EQ(rsp.GetDropCount(), before + 2);

    set({100u << 9});
    // With word 0 = 100 << 9, the start is read from bit 9 upward, giving 100.
    EXPECT_EQ(rsp.GetCvStart(), 100);
}

TEST_F(RspFieldsTest, Bit2dBinsScaleAndBounds)
{
    u32 out[8] = {};
    set({0x00141403u, 0x04030201u, 0x08070605u}); // shift 0, full rows
    EXPECT_EQ(rsp.GetBit2dCount(), 3);
    EXPECT_EQ(rsp.GetBit2dScale(), 20);
    // The low byte of word 0 is the count (3) and byte 2 is the scale (20). The bins are the bytes
    // of the following words, eight here, so a seven-slot buffer is refused.
    EXPECT_EQ(rsp.GetBit2dBins(out, 8), 8);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[7], 8u);
    EXPECT_EQ(rsp.GetBit2dBins(out, 7), 0); // would overrun: dropped

    set({0x00050003u, 0x04030201u}); // B1 = 0: shift 20; B2 = 5: first word's two bytes
    EXPECT_EQ(rsp.GetBit2dBins(out, 8), 2);
    // B1 = 0 shifts each bin left by 20, so the second byte 2 becomes 2 << 20.
    EXPECT_EQ(out[1], 2u << 20);

    set({0x0014FF03u, 0x040302FFu}); // B1 = 255: shift -235 clamps to -31
    EXPECT_EQ(rsp.GetBit2dBins(out, 8), 4);
    EXPECT_EQ(out[0], 0u);

    set({0x00140001u}); // count 1: nothing
    EXPECT_EQ(rsp.GetBit2dBins(out, 8), 0);
}

TEST_F(RspFieldsTest, HeartbeatAndReferenceTime)
{
    set({0x0C000000u, 1234, 4096, 0x87654321u, 0x7F800A09u});
    EXPECT_EQ(rsp.GetHbWord1(), 1234u);
    EXPECT_EQ(rsp.GetHbByte19(), 0x7F);
    EXPECT_DOUBLE_EQ(rsp.GetHbTime(), (4096 * 256.0 + 0x80) / 4096.0);
    u8 n[12];
    ASSERT_TRUE(rsp.GetNibbles(n));
    // Nibbles run from the low end of word 3 (0x87654321 gives 1 to 8), then the low bytes of word
    // 4 give 9, 0 and 0xA.
    EXPECT_EQ(n[0], 1);
    EXPECT_EQ(n[7], 8);
    EXPECT_EQ(n[8], 9);
    EXPECT_EQ(n[9], 0);
    EXPECT_EQ(n[10], 0xA);

    // w0 bits 26..27 = 3: 2^-18.
    VnMeAsicCfg cfg;
    cfg.SetRefClock(26000000);
    // The rate divides word 4 by the reference clock times the scale coded in bits 26-27 of word
    // 0.
    EXPECT_DOUBLE_EQ(rsp.GetRefTimeRate(&cfg), 0x7F800A09u / (26000000 * std::ldexp(1.0, -18)));
    EXPECT_EQ(rsp.GetRefTimeRate(&plain), -1.0); // no reference clock: no ratio
    EXPECT_DOUBLE_EQ(rsp.GetWordRatio(), 4096.0 / 0x0C000000u);

    set({0, 0, 7, 0, 0xFFFFFFFFu});
    EXPECT_EQ(rsp.GetRefTimeRate(&cfg), -1.0);
    // With word 0 = 0 the word ratio is 0 rather than a division by zero, and the reference rate
    // is -1 again.
    EXPECT_EQ(rsp.GetWordRatio(), 0.0);
}

TEST_F(RspFieldsTest, TimeStamps)
{
    struct
    {
        u32 w0, w1, w2, w3;
        f64 ms;
    } cases[] = {
        {0, 0, 500, 0x00012710u - 1, 501.0},                        // u 9999 + 1 rolls over
        {0, 0, 500, 0x00000000u | 2500, 500.25},                    // 0.25 ms
        {0, 0, 500, 0x00040000u | 2500, 501.25},                    // flag 2 or 4: a millisecond on
        {0x0C000000u, 0x80000000u, 7, 10, 7.0 + (0.5 + 10) / 1e4f}, // bits 26..27 carry a scale
    };
    // Word 2 holds whole milliseconds and the low 16 bits of word 3 hold ten-thousandths of a
    // millisecond: 2500 adds 0.25 ms, and 9999 in the first case rolls into a whole extra
    // millisecond, giving 501.0.
    for (const auto& c : cases)
    {
        set({c.w0, c.w1, c.w2, c.w3});
        EXPECT_NEAR(rsp.GetTimeStamp(), c.ms, 1e-6) << std::hex << c.w3;
    }
    const u32 before = rsp.GetDropCount();
    // Each of bits 3, 24, 28, 29 and 30 in word 0 makes the stamp invalid: the result is -1 with
    // one drop each.
    for (u32 bit : {3u, 24u, 28u, 29u, 30u})
    {
        set({1u << bit, 0, 500, 0});
        EXPECT_EQ(rsp.GetTimeStamp(), -1.0) << bit;
    }
    EXPECT_EQ(rsp.GetDropCount(), before + 5);
}

TEST_F(RspFieldsTest, ShortReportsAreNotDecodedFromStaleWords)
{
    std::vector<u32> buffer(8, 0xFFFFFFFFu);
    // Count 1 over an eight-word buffer of ones: any accessor that read past word 0 would see
    // 0xFFFFFFFF and return a value other than the neutral one.
    rsp.Set(0x2103, 1, 3, buffer.data()); // one word held, stale ones behind it
    logger.enableAll();
    u32 out[80];
    u16 iq[80];
    VnMeHssFreqRpt hss;
    VnMePeak20 p20;
    u8 nib[12];
    u8 count = 0;
    EXPECT_EQ(rsp.GetTrigCodeFrac(), 0);
    EXPECT_EQ(rsp.GetM1MagSum(), 0u);
    EXPECT_EQ(rsp.GetHssFreq(&plain), 0);
    EXPECT_FALSE(rsp.GetHssFreqRpt(&hss, &plain));
    EXPECT_EQ(rsp.GetCorVec(0, 5, out), 0);
    EXPECT_EQ(rsp.GetCorVecPeaks(0, out, out, out, out, &count), 0u);
    EXPECT_EQ(rsp.GetDataBits(0, 40, out), 0);
    EXPECT_FALSE(rsp.FindPeak20(&p20));
    EXPECT_FALSE(rsp.GetNibbles(nib));
    EXPECT_EQ(rsp.GetHbTime(), 0.0);
    EXPECT_EQ(rsp.GetTimeStamp(), -1.0);
    EXPECT_EQ(rsp.GetWordRatio(), 0.0);
    EXPECT_EQ(rsp.GetMiniCvIQ(10, iq), 2);
    // Each of the twelve refused reads above adds one drop. GetMiniCvIQ is limited to the two
    // halves of word 0 and is not counted as a drop.
    EXPECT_EQ(rsp.GetDropCount(), 12u);
    EXPECT_NE(host.logText().find("<RSP> dropped 0x2103"), std::string::npos);

    // A default packet holds no words, so the bulk readers return 0.
    VnMeRspPacket empty; // nothing received yet
    EXPECT_EQ(empty.GetWord0(), 0u);
    EXPECT_EQ(empty.GetWords(out), 0);
    EXPECT_EQ(empty.GetPackedCorVec(out), 0);
    EXPECT_EQ(empty.GetIQPairs(iq), 0);
    EXPECT_EQ(empty.GetMiniCvIQ(4, iq), 0);
}

TEST_F(RspFieldsTest, GeneralAccessors)
{
    set({0x12345678u, 0xCAFEF00Du}, 0x3005);
    EXPECT_EQ(rsp.GetBits(1, 16, 0xFFFF), 0xCAFEu);
    // A shift past 31 gives 0 rather than an out-of-range shift.
    EXPECT_EQ(rsp.GetBits(1, 40, 0xFFFF), 0u);
    EXPECT_EQ(rsp.GetGroupBits(), 0);
    EXPECT_EQ(rsp.GetFlagBits17(), (0x12345678u >> 17) & 15);
    u32 out[VnMeRspPacket::kMaxWords];
    EXPECT_EQ(rsp.GetWords(out), 2);
    EXPECT_EQ(out[1], 0xCAFEF00Du);
    EXPECT_TRUE(rsp.InRange(6));
    rsp.ResetRange();
    // After ResetRange the word count is 0; InRange still accepts 127 and refuses 128.
    EXPECT_EQ(rsp.GetWordCount(), 0);
    EXPECT_TRUE(rsp.InRange(127));
    EXPECT_FALSE(rsp.InRange(128));
}

TEST_F(RspFieldsTest, PacketRecordRoundTrips)
{
    logger.enableAll();
    set({1, 2, 0xFFFFFFFFu}, 0x2F0B);
    host.clearLog();
    // The record carries the code, word count, channel and words, and reading it back restores
    // each of them, including the all-ones last word.
    rsp.LogRspPacket();
    const auto record = VnMeTest::lastLoggedRecord(host);
    ASSERT_NE(record, nullptr);
    VnMeRspPacket back;
    ASSERT_TRUE(back.ReadRspRecord(record.get()));
    EXPECT_EQ(back.GetCode(), 0x2F0Bu);
    EXPECT_EQ(back.GetWordCount(), 3);
    EXPECT_EQ(back.GetChannel(), 3);
    EXPECT_EQ(back.GetTrkBit31(), 1);
    EXPECT_EQ(back.GetBits(2, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);

    VnSlogRecord tooMany(VN_SLOG_RS, 1);
    tooMany.PutU16(0x2103);
    tooMany.PutU16(41);
    tooMany.PutU8(3), tooMany.PutU8(43), tooMany.PutU8(1);
    for (int i = 0; i < 41; ++i)
    {
        tooMany.PutU32(0);
    }
    // 41 words exceed the 40-word limit, so the record is refused and the packet keeps its
    // previous content.
    EXPECT_FALSE(back.ReadRspRecord(&tooMany));
    EXPECT_EQ(back.GetCode(), 0x2F0Bu); // unchanged

    VnSlogRecord cut(VN_SLOG_RS, 1);
    cut.PutU16(0x2103), cut.PutU16(4), cut.PutU8(3), cut.PutU8(6), cut.PutU8(1);
    cut.PutU32(9);
    // A record that claims four words but holds one is refused.
    EXPECT_FALSE(back.ReadRspRecord(&cut));

    VnSlogRecord later(VN_SLOG_RS, 2);
    // A record of version 2 raises an assertion rather than a refusal.
    EXPECT_VN_ASSERT(back.ReadRspRecord(&later));
}

} // namespace
