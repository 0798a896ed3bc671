// SBAS frame manager: messages found by preamble pair and CRC in either polarity, the report
// size rule, the type-9 answer and record "wm".

#include <gtest/gtest.h>

#include <vector>

#include "../fakes/LoggedRecord.h"
#include "RecordingPeIf.h"
#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/msmtmmgr/vnme_waasframemgr.h"

namespace
{
const u8 kSv = 35; // PRN 122
// Consecutive messages cycle through these three preambles by index modulo 3.
const u8 kPreambles[3] = {0x53, 0x9A, 0xC6};

// One 250-bit message: preamble, type, filler data from a seed, CRC-24Q.
std::vector<u8> Message(u32 index, u32 type, u32 seed)
{
    // The 8 preamble bits, the 6 type bits and the filler come to 226 bits; the 24 CRC bits then
    // bring the total to 250.
    std::vector<u8> bits;
    for (int b = 7; b >= 0; --b)
    {
        bits.push_back((kPreambles[index % 3] >> b) & 1u);
    }
    for (int b = 5; b >= 0; --b)
    {
        bits.push_back((type >> b) & 1u);
    }
    // Scrambling the seed first gives seeds 0, 1, 2 distinct filler streams from the linear
    // congruential step below.
    u32 x = seed * 2654435761u + 1;
    while (bits.size() < 226)
    {
        x = x * 1103515245u + 12345u;
        bits.push_back((x >> 16) & 1u);
    }
    u32 words[8] = {};
    for (size_t k = 0; k < bits.size(); ++k)
    {
        words[k / 32] |= static_cast<u32>(bits[k]) << (31 - k % 32);
    }
    // The CRC runs over the 226 bits packed MSB first into eight words, the same packing that
    // Report and Words use.
    u32 crc = VnMeCrc24q(words, 226);
    for (int b = 23; b >= 0; --b)
    {
        bits.push_back((crc >> b) & 1u);
    }
    return bits;
}

class WaasTest : public VnTest::EngineTest
{
protected:
    // Routes every message the manager delivers into pe.waas, where the tests inspect it.
    void SetUp() override { waas.SetPeIf(&pe); }

    // Messages 0..n-1 back to back, each of the given type.
    void Build(u32 n, u32 type = 9)
    {
        for (u32 i = 0; i < n; ++i)
        {
            std::vector<u8> m = Message(i, type, i);
            stream.insert(stream.end(), m.begin(), m.end());
        }
    }

    VnMeNavBits Report(size_t first, u32 count = 250) const
    {
        VnMeNavBits r{};
        r.svId = kSv;
        r.count = static_cast<u8>(count);
        // The time is one second per report, counted from 1000 ms; for example, first = 250 gives
        // 2000 ms, which the first test expects on message 0.
        r.timeMs = 1000u * static_cast<u32>(first / 250 + 1);
        // Bits past the end of the stream stay zero.
        for (u32 k = 0; k < count && first + k < stream.size(); ++k)
        {
            r.data[k / 32] |= static_cast<u32>(stream[first + k]) << (31 - k % 32);
        }
        return r;
    }

    // The message's words as sent (250 bits from bit 31 of word 0).
    std::vector<u32> Words(size_t first) const
    {
        std::vector<u32> w(8, 0);
        for (u32 k = 0; k < 250; ++k)
        {
            w[k / 32] |= static_cast<u32>(stream[first + k]) << (31 - k % 32);
        }
        return w;
    }

    VnMeTest::RecordingPeIf pe;
    VnMeWaasFrameMgr waas;
    std::vector<u8> stream;
};

TEST_F(WaasTest, FirstMessageArrivesWithTheSecondReport)
{
    Build(4);
    // Message 0 is complete, but it is held back until the following preamble arrives.
    EXPECT_FALSE(waas.AddBits(Report(0)));
    EXPECT_TRUE(pe.waas.empty()); // the next preamble is not in yet
    logger.enableAll();
    EXPECT_TRUE(waas.AddBits(Report(250)));
    ASSERT_EQ(pe.waas.size(), 1u);
    const VnMeWaasMsg& m = pe.waas[0];
    EXPECT_EQ(m.svId, kSv);
    EXPECT_EQ(m.type, 9);
    EXPECT_EQ(m.timeMs, 2000u);
    EXPECT_EQ(std::vector<u32>(m.msg, m.msg + 8), Words(0));
    EXPECT_NE(host.logText().find("WAASDATA Prn35:9,T,"), std::string::npos);
    EXPECT_NE(host.logText().find("Send WAASDATA PRN35:9\n"), std::string::npos);
    EXPECT_TRUE(waas.AddBits(Report(500)));
    ASSERT_EQ(pe.waas.size(), 2u);
    EXPECT_EQ(std::vector<u32>(pe.waas[1].msg, pe.waas[1].msg + 8), Words(250));
}

TEST_F(WaasTest, InvertedMessagesComeOutUpright)
{
    Build(3);
    // Each report now starts 100 bits before a message boundary; the padding is not inverted.
    const size_t offset = 100; // reports out of step with the messages
    std::vector<u8> sent = stream;
    for (u8& b : stream)
    {
        b ^= 1u;
    }
    stream.insert(stream.begin(), offset, 0);
    logger.enableAll();
    waas.AddBits(Report(0));
    waas.AddBits(Report(250));
    waas.AddBits(Report(500));
    ASSERT_EQ(pe.waas.size(), 2u);
    // Restores the upright stream so that Words gives the expected uninverted message.
    stream = sent;
    EXPECT_EQ(std::vector<u32>(pe.waas[0].msg, pe.waas[0].msg + 8), Words(0));
    // 250 bits end 26 bits into word 7, so its low 6 bits lie past the message and must be zero.
    EXPECT_EQ(pe.waas[0].msg[7] & 0x3Fu, 0u);
    // The boundary passed 108 bits into the second report: position 250 + 109.
    EXPECT_NE(host.logText().find("WAASDATA Prn35:359,T,"), std::string::npos);
}

TEST_F(WaasTest, OtherReportSizesChangeNothing)
{
    Build(3);
    logger.enableAll();
    for (u32 count : {249u, 251u})
    {
        SCOPED_TRACE(count);
        host.clearLog();
        // A report of 249 or 251 bits is ignored entirely: nothing is found, nothing is logged and
        // no bits are buffered.
        EXPECT_FALSE(waas.AddBits(Report(0, count)));
        EXPECT_FALSE(waas.Found());
        EXPECT_EQ(host.logText(), "");
    }
    waas.AddBits(Report(0));
    EXPECT_TRUE(waas.AddBits(Report(250))); // the odd reports left no bits behind
    ASSERT_EQ(pe.waas.size(), 1u);
    EXPECT_EQ(std::vector<u32>(pe.waas[0].msg, pe.waas[0].msg + 8), Words(0));
}

TEST_F(WaasTest, ACrcFailureIsPassedOver)
{
    Build(4);
    // This breaks message 0's CRC, so message 1 is the first delivered, once message 2's preamble
    // arrives in the third report.
    stream[100] ^= 1u; // inside message 0
    waas.AddBits(Report(0));
    EXPECT_FALSE(waas.AddBits(Report(250)));
    EXPECT_TRUE(pe.waas.empty());
    EXPECT_TRUE(waas.AddBits(Report(500)));
    ASSERT_EQ(pe.waas.size(), 1u);
    EXPECT_EQ(std::vector<u32>(pe.waas[0].msg, pe.waas[0].msg + 8), Words(250));
}

TEST_F(WaasTest, OnlyTypeNineAnswersReady)
{
    Build(3, 26);
    waas.AddBits(Report(0));
    // A non-type-9 message is still delivered to pe, but AddBits answers false.
    EXPECT_FALSE(waas.AddBits(Report(250)));
    EXPECT_TRUE(waas.Found());
    EXPECT_EQ(waas.MessageType(), 26);
    ASSERT_EQ(pe.waas.size(), 1u);
    EXPECT_EQ(pe.waas[0].type, 26);
}

TEST_F(WaasTest, RecordWmCarriesPrnCountAndBits)
{
    Build(1);
    logger.enableAll();
    // The record is logged for the report itself, even though a single message never completes.
    waas.AddBits(Report(0));
    std::unique_ptr<VnSlogRecord> rec = VnMeTest::lastLoggedRecord(host);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Type(), static_cast<u32>(VN_SLOG_WM));
    EXPECT_EQ(rec->Version(), 2);
    rec->SkipVersion();
    EXPECT_EQ(rec->GetU16(), 122); // PRN = id + 87
    EXPECT_EQ(rec->GetU16(), 250);
    const VnMeNavBits r = Report(0);
    // The record carries all eight data words of the report exactly as packed.
    for (u32 w : r.data)
    {
        EXPECT_EQ(rec->GetU32(), w);
    }
    EXPECT_FALSE(rec->HasReadError());
}

} // namespace
