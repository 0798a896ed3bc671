// Command framing and sending: CRC-8, exact frames, channel bytes and their sequence counters,
// the short frame, the sync sequence, buffer ownership and the disabled sender.
#include <random>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicutils.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/fakes/LoggedRecord.h"

namespace
{

using Bytes = std::vector<u8>;

// Bit by bit, as the rule states it: the table must agree for every input.
u8 referenceCrc(const Bytes& bytes)
{
    u8 crc = 0;
    for (u8 b : bytes)
    {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
        {
            // Most significant bit first with polynomial 0x4D, no reflection or final xor: byte
            // 0x01 shifts up to 0x80 after seven steps and the eighth gives 0x4D; 0x02 reaches
            // 0x4D one step earlier and ends as 0x9A.
            crc = (crc & 0x80) ? static_cast<u8>((crc << 1) ^ 0x4D) : static_cast<u8>(crc << 1);
        }
    }
    return crc;
}

TEST(VnMeCrc8Test, TableAgreesWithTheBitwiseRule)
{
    VnMeCrc8 one;
    one.Update(0x01);
    EXPECT_EQ(one.Get(), 0x4D);
    one.Reset();
    one.Update(0x02);
    EXPECT_EQ(one.Get(), 0x9A);

    // A fixed seed keeps failures repeatable; lengths run from 0 to 39, so empty input is among
    // them.
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n)
    {
        Bytes bytes(rng() % 40);
        for (u8& b : bytes)
        {
            b = static_cast<u8>(rng());
        }
        VnMeCrc8 crc;
        EXPECT_EQ(crc.UpdateBytes(bytes.data(), static_cast<u32>(bytes.size())),
                  referenceCrc(bytes));
    }
}

TEST(VnMeCrc8Test, WordsGoLowByteFirstAndEmptyInputKeepsTheState)
{
    // Each word is fed low byte first after the lone 0x5A, and an empty update with a null pointer
    // returns the state unchanged.
    const u32 words[2] = {0x04030201u, 0x88776655u};
    VnMeCrc8 byWords;
    byWords.Update(0x5A);
    byWords.UpdateWords(words, 2);
    EXPECT_EQ(byWords.Get(), referenceCrc({0x5A, 1, 2, 3, 4, 0x55, 0x66, 0x77, 0x88}));
    const u8 before = byWords.Get();
    EXPECT_EQ(byWords.UpdateBytes(nullptr, 0), before);
}

// Each test gets a sender over the fake host and link stats, enabled in SetUp, and an interface
// with only that sender; its helpers read back what the host received.
class FramingTest : public VnTest::EngineTest
{
protected:
    Bytes write(size_t i) const
    {
        const std::string& s = host.chipWrites().at(i);
        return Bytes(s.begin(), s.end());
    }
    Bytes lastWrite() const { return write(host.chipWrites().size() - 1); }

    // One packet with a payload of its words' indexes + 1, sent on a channel.
    Bytes sendPacket(u8 id, u8 classCode, u16 words, u8 flag, u8 channel, bool timed = false)
    {
        // Word i gets i + 1, so frame bytes show the payload order; an empty result means nothing
        // reached the host.
        VnMeCmdPkt p(id, classCode, words, flag, &asicIf);
        for (u16 i = 0; i < words; ++i)
        {
            p.SetField(i + 1u, i, 0, 0xFFFFFFFFu);
        }
        p.Finish(channel, timed);
        return host.chipWrites().empty() ? Bytes() : lastWrite();
    }

    VnMeLinkStats stats;
    VnMePcktSender sender{&host, &stats};
    VnMeAsicIf asicIf{&sender, nullptr, nullptr};

    void SetUp() override { sender.Enable(); }
};

TEST_F(FramingTest, OneWordPacketFramesExactly)
{
    // Frame: 0xFE start, word count - 1, 0xFD, channel byte, id, sequence, payload low byte first,
    // CRC and 0xFC end, so one word makes 6 + 4 + 2 = 12 bytes.
    VnMeCmdPkt p(0, 0x00, 1, &asicIf);
    p.SetField(0x12345678u, 0, 0, 0xFFFFFFFFu);
    p.Finish(0, false);
    EXPECT_EQ(lastWrite(),
              (Bytes{0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEC, 0xFC}));
    EXPECT_EQ(stats.GetPfmData().packetsSent, 1u);
    EXPECT_EQ(stats.GetPfmData().bytesSent, 12u);
    EXPECT_FALSE(sender.IsBusy());
}

TEST_F(FramingTest, MultiWordFrameCarriesItsWordsInOrderWithItsCrc)
{
    // 6 header bytes + 12 payload + CRC + end = 20; the CRC covers every byte before it, the 0xFE
    // start included.
    const Bytes f = sendPacket(0x21, 0x21, 3, 1, 2);
    ASSERT_EQ(f.size(), 20u);
    EXPECT_EQ(f[1], 2); // word count - 1
    EXPECT_EQ(f[4], 0x21);
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 18), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(f[18], referenceCrc(Bytes(f.begin(), f.begin() + 18)));
    EXPECT_EQ(f[19], 0xFC);
}

struct ChannelCase
{
    u8 classCode;
    u8 channel;
    u8 flag;
    u8 channelByte;
    u8 seqIndex;
};

TEST_F(FramingTest, ChannelByteIsASumAndSelectsItsSequenceCounter)
{
    // Each row fixes the channel byte the class, channel and flag must produce and the one counter
    // index that advances, e.g. class 0x21 on channel 5 with flag 1 gives 0x66 and counter 6.
    const ChannelCase cases[] = {
        {0x21, 5, 1, 0x66, 6},   {0x2F, 0, 1, 0x6F, 15},   {0x30, 2, 1, 0x72, 0},
        {0x38, 1, 0, 0x39, 0},   {0x01, 3, 0, 0x04, 4},    {0x00, 64, 1, 0x40, 0},
        {0x2F, 63, 1, 0xAE, 14}, {0x01, 0x0F, 0, 0x10, 0},
    };
    for (const ChannelCase& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "class " << int(c.classCode) << " channel " << int(c.channel));
        sender.ResetSequences();
        const Bytes f = sendPacket(9, c.classCode, 1, c.flag, c.channel);
        EXPECT_EQ(f[3], c.channelByte);
        EXPECT_EQ(f[5], 0);
        // Exactly the counter of the index moved on.
        for (u8 i = 0; i < 16; ++i)
        {
            EXPECT_EQ(sender.TakeSequence(i), i == c.seqIndex ? 1 : 0) << "index " << int(i);
        }
    }
}

TEST_F(FramingTest, SequenceCounterWrapsFrom255To0)
{
    // Sequence byte 5 is eight bits, so the 257th frame on one channel carries 0 again.
    for (int i = 0; i < 257; ++i)
    {
        sendPacket(1, 0x21, 1, 1, 2);
    }
    EXPECT_EQ(write(254)[5], 254);
    EXPECT_EQ(write(255)[5], 255);
    EXPECT_EQ(write(256)[5], 0);
}

TEST_F(FramingTest, TimedPacketStartsRoundTripOnlyOnANonZeroNibble)
{
    // Channel byte 0x70: low nibble 0, nothing to time.
    sendPacket(1, 0x2F, 1, 1, 1, true);
    // Channel byte 0x63: chip channel 2.
    sendPacket(1, 0x21, 1, 1, 2, true);
    host.advanceMs(300);
    logger.log().UpdateTime();
    for (u8 ch = 0; ch < VnMeLinkStats::kRoundTripChannels; ++ch)
    {
        stats.StopRoundTrip(ch);
    }
    const VnMePfmData& pfm = stats.GetPfmData();
    EXPECT_EQ(pfm.roundTrip[1], 1u);
    u32 total = 0;
    for (u32 bin : pfm.roundTrip)
    {
        total += bin;
    }
    EXPECT_EQ(total, 1u);
}

TEST_F(FramingTest, DisabledSenderDropsFramesAndFreesTheBuffer)
{
    // While disabled nothing is written or counted, yet the packet's buffer is released, and after
    // Enable a one-word frame is 12 bytes again.
    sender.Disable();
    sendPacket(1, 0x21, 4, 1, 2, true);
    EXPECT_TRUE(host.chipWrites().empty());
    EXPECT_EQ(stats.GetPfmData().packetsSent, 0u);
    EXPECT_EQ(stats.GetPfmData().bytesSent, 0u);
    EXPECT_FALSE(sender.IsBusy());
    sender.Enable();
    EXPECT_EQ(sendPacket(1, 0x21, 1, 1, 2).size(), 12u);
}

TEST_F(FramingTest, LargestPacketFitsAndLimitsAreAssertions)
{
    // 123 words give 6 + 492 + 2 = 500 bytes with 122 in byte 1; 124 and 0 words both assert,
    // logging a message that starts with the packet module's name.
    EXPECT_EQ(sendPacket(3, 0x2F, 123, 1, 0).size(), 500u);
    EXPECT_EQ(lastWrite()[1], 122);
    EXPECT_VN_ASSERT(VnMeCmdPkt(3, 0x2F, 124, &asicIf));
    EXPECT_VN_ASSERT(VnMeCmdPkt(3, 0x2F, 0, &asicIf));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnme_cmdpckt:", 0), 0u);
}

TEST_F(FramingTest, BuildingWhileThePreviousPacketHoldsTheBufferIsAnAssertion)
{
    // The live packet still holds the sender's buffer, so building a second one asserts in the
    // sender.
    VnMeCmdPkt first(1, 0x21, 1, &asicIf);
    EXPECT_VN_ASSERT(VnMeCmdPkt(2, 0x21, 1, &asicIf));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnme_asicpcktsndr:", 0), 0u);
}

TEST_F(FramingTest, ChannelAbove64IsAnAssertion)
{
    VnMeCmdPkt p(1, 0x21, 1, &asicIf);
    // Channel 64 is accepted by the table above; 65 asserts.
    EXPECT_VN_ASSERT(p.Finish(65, false));
}

TEST_F(FramingTest, ShortFrameIsTheHeaderWithItsCrc)
{
    // The short frame starts with 0xFF, keeps the six header bytes, CRC and end, and drops the
    // payload; it takes a sequence number, so the next full frame carries 1.
    VnMeCmdPkt p(6, 0x00, 1, &asicIf);
    p.SetField(0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu); // never sent
    p.FinishShort(0);
    EXPECT_EQ(lastWrite(), (Bytes{0xFF, 0x00, 0xFD, 0x40, 0x06, 0x00, 0x6C, 0xFC}));
    // The short frame shares the counters of full frames.
    EXPECT_EQ(sendPacket(6, 0x00, 1, 1, 0)[5], 1);
}

TEST_F(FramingTest, SyncSequenceAndZerosAreSentAsTheyAre)
{
    {
        VnMeCmdPkt p(0, 0x00, 123, &asicIf);
        p.SendSyncSequence();
    }
    const Bytes sync = lastWrite();
    Bytes expected(16, 0x80);
    const Bytes middle = {0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC};
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), 10, 0x00);
    EXPECT_EQ(sync, expected);

    {
        VnMeCmdPkt p(0, 0x00, 1, &asicIf);
        p.SetField(0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu);
        p.SendZeros(5);
    }
    EXPECT_EQ(lastWrite(), Bytes(5, 0));
    EXPECT_EQ(stats.GetPfmData().packetsSent, 2u);
    EXPECT_EQ(stats.GetPfmData().bytesSent, 41u);
    EXPECT_EQ(sender.TakeSequence(0), 0); // neither takes a sequence number
}

TEST_F(FramingTest, SetFieldReplacesOnlyTheMaskedBits)
{
    // SetField(value, word, shift, mask) returns the new word: 0x1A5 cut to 0xA5 lands in bits
    // 4-11; SetFieldN shifts by index x width + base, 2 x 4 + 8 = 16, putting 3 in bits 16-19.
    VnMeCmdPkt p(1, 0x21, 2, &asicIf);
    EXPECT_EQ(p.SetField(0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(p.SetField(0x1A5, 1, 4, 0xFF), 0xFFFFFA5Fu);     // value cut to the mask
    EXPECT_EQ(p.SetFieldN(0x3, 1, 2, 4, 8, 0xF), 0xFFF3FA5Fu); // shift 2 x 4 + 8
    EXPECT_EQ(p.GetWord(0), 0u);
    EXPECT_VN_ASSERT(p.SetField(1, 2, 0, 1));
    EXPECT_VN_ASSERT(p.SetFieldN(1, 0, 8, 4, 0, 1)); // 8 x 4 = 32
    p.Send(1);
}

TEST_F(FramingTest, SentFramesAreLoggedAsRecordsWhenRawDataIsLogged)
{
    // With raw data logged, each sent frame becomes a version-1 VN_SLOG_HA record holding a 16-bit
    // length and then the frame bytes, with nothing left unread.
    logger.enableAll();
    const Bytes f = sendPacket(4, 0x21, 1, 1, 3);
    const auto record = VnMeTest::lastLoggedRecord(host);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_HA));
    EXPECT_EQ(record->Version(), 1);
    EXPECT_EQ(record->GetU16(), f.size());
    for (u8 b : f)
    {
        EXPECT_EQ(record->GetU8(), b);
    }
    EXPECT_FALSE(record->HasReadError());
}

struct PackedCase
{
    u32 value;
    u32 code;
    u32 nearest;
};

TEST(VnMeAsicUtilsTest, PackedEncodingOfEightBitsWithThreeExponentBits)
{
    // A code above 31 holds a 3-bit exponent e and 5-bit mantissa m and decodes to (32 + m) << (e
    // - 1): 65 is e 2, m 1, giving 66, and 97 is e 3, m 1, giving 132.
    const PackedCase cases[] = {
        {20, 20, 20},       // below 32: as it is
        {40, 40, 40},       // (1 << 5) | 8
        {67, 65, 65},       // 66 and 68 tie: the truncated code stays
        {131, 96, 97},      // 128 and 132: 132 is nearer
        {4095, 255, 255},   // the top code
        {4096, 255, 255},   // saturated
        {100000, 255, 255}, // saturated
    };
    for (const PackedCase& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(VnMeAsicUtils::EncodePacked(c.value, 8, 3), c.code);
        EXPECT_EQ(VnMeAsicUtils::EncodePackedNearest(c.value, 8, 3), c.nearest);
    }
    EXPECT_EQ(VnMeAsicUtils::DecodePacked(40, 8, 3), 40u);
    EXPECT_EQ(VnMeAsicUtils::DecodePacked(65, 8, 3), 66u);
    EXPECT_EQ(VnMeAsicUtils::DecodePacked(97, 8, 3), 132u);
}

class AsicUtilsAssertTest : public VnTest::EngineTest
{
};

TEST_F(AsicUtilsAssertTest, WidthNotAboveExponentWidthIsAnAssertion)
{
    // Eight bits with three for the exponent works; a width of 3 leaves no mantissa and asserts in
    // the utilities module.
    EXPECT_VN_ASSERT(VnMeAsicUtils::EncodePacked(1, 3, 3));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnme_asicutils:", 0), 0u);
}

} // namespace
