// The simulator's own codec: its CRC-8 against the engine's table and the worked values, its
// reader on frames the engine's sender made (split at every byte), short frames, the sync
// sequence, the identification query, and what it does with damage.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ChipSimFixture.h"
#include "tools/chipsim/chipsim_crc8.h"
#include "tools/chipsim/chipsim_frame.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"

namespace
{

using VnChipSim::Inbound;
using Bytes = std::vector<u8>;

// The fixture records the engine's writes as strings; this turns one into bytes so it can be
// compared with a byte list or fed to the reader.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Records what the reader found, as text, in order.
struct Recorder : VnChipSim::InboundSink
{
    void onInbound(const Inbound& in) override { seen.push_back(in); }
    void onBadCrc(u8 channelByte, u8 id) override { badCrc.push_back({channelByte, id}); }
    void onMalformed() override { ++malformed; }
    void onNoise() override { ++noise; }

    // Each decoded item is kept whole, so a test can check its kind, channel byte, id and words;
    // damage is only counted, except a failed checksum, which keeps the channel byte and id it
    // named.
    std::vector<Inbound> seen;
    std::vector<std::pair<u8, u8>> badCrc;
    int malformed = 0;
    int noise = 0;
};

TEST(ChipSimCrc8, MatchesTheWorkedValuesAndTheEnginesTable)
{
    const u8 one = 0x01;
    const u8 two = 0x02;
    EXPECT_EQ(VnChipSim::crc8(&one, 1), 0x4D);
    EXPECT_EQ(VnChipSim::crc8(&two, 1), 0x9A);

    // A fixed seed gives the same 200 inputs on every run, so a mismatch reported by run number
    // can be reproduced.
    std::mt19937 random(7);
    for (int run = 0; run < 200; ++run)
    {
        // run % 40 gives lengths 0 to 39, so the empty input is compared too, at runs 0, 40, 80
        // and so on.
        Bytes data(run % 40);
        for (u8& b : data)
        {
            b = static_cast<u8>(random());
        }
        VnMeCrc8 engine;
        ASSERT_EQ(VnChipSim::crc8(data.data(), data.size()),
                  engine.UpdateBytes(data.data(), static_cast<u32>(data.size())))
            << "run " << run;
    }
}

TEST(ChipSimFrame, ChipFramesHaveTheWorkedLayout)
{
    Bytes out;
    // The word goes out low byte first, 0x04030201 as 01 02 03 04, and the checksum covers all ten
    // bytes before it, the FE start byte included.
    VnChipSim::appendFrame(out, 0x40, 0x00, 0x00, {0x04030201});
    ASSERT_EQ(out.size(), 12u);
    const Bytes head(out.begin(), out.begin() + 10);
    EXPECT_EQ(head, (Bytes{0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(out[10], VnMeCrc8().UpdateBytes(out.data(), 10));
    EXPECT_EQ(out[11], 0xFC);

    // The chip's own frames take from 1 to 40 words; 41 words or none throw instead of writing a
    // frame.
    EXPECT_THROW(VnChipSim::appendFrame(out, 0x40, 0, 0, std::vector<u32>(41)), std::length_error);
    EXPECT_THROW(VnChipSim::appendFrame(out, 0x40, 0, 0, {}), std::length_error);
}

TEST(ChipSimFrame, IdentificationAnswerCarriesTheIdInBytesFiveToEight)
{
    Bytes out;
    // This answer carries no checksum byte: the id 0x200D87F1 goes out low byte first as F1 87 0D
    // 20, between the C0 00 header and the FC end byte.
    VnChipSim::appendIdAnswer(out, 0x200D87F1);
    EXPECT_EQ(out, (Bytes{0xFE, 0x00, 0xFD, 0xC0, 0x00, 0xF1, 0x87, 0x0D, 0x20, 0xFC}));
}

TEST(ChipSimFrame, SequenceIndexOfChannelBytes)
{
    EXPECT_EQ(VnChipSim::sequenceIndex(0x66), 6);  // class 0x21 on channel 5
    EXPECT_EQ(VnChipSim::sequenceIndex(0x6F), 15); // class 0x2F
    EXPECT_EQ(VnChipSim::sequenceIndex(0x70), 0);  // class 0x30: bits 4 and 5 both set
    EXPECT_EQ(VnChipSim::sequenceIndex(0x78), 0);  // class 0x38
    EXPECT_EQ(VnChipSim::sequenceIndex(0x40), 0);
}

class ChipSimReader : public ChipSimTestKit::ChipSimTest
{
protected:
    // Each test reads this right after sending, so it is the frame just built by the engine's
    // sender.
    Bytes lastWrite() const { return bytesOf(host.chipWrites().back()); }
};

TEST_F(ChipSimReader, ReadsEngineFramesSplitAtEveryByte)
{
    ClockCfgCmd(&asicIf).SendOnChan0(); // five words
    const Bytes frame = lastWrite();
    // The cut runs to the frame's size inclusive, so a first feed of nothing and a second feed of
    // nothing are both tried.
    for (std::size_t cut = 0; cut <= frame.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        Recorder r;
        VnChipSim::FrameReader reader(r);
        reader.feed(frame.data(), cut);
        reader.feed(frame.data() + cut, frame.size() - cut);
        ASSERT_EQ(r.seen.size(), 1u);
        EXPECT_EQ(r.seen[0].kind, Inbound::kFrame);
        EXPECT_EQ(r.seen[0].channelByte, 0x6F);
        EXPECT_EQ(r.seen[0].id, 8);
        EXPECT_EQ(r.seen[0].words.size(), 5u);
        EXPECT_EQ(r.seen[0].words[4], ClockCfgCmd(&asicIf).GetWord(4));
        EXPECT_EQ(r.malformed + r.noise, 0);
    }
}

TEST_F(ChipSimReader, ReadsTheLargestEngineFrame)
{
    std::vector<u8> bytes(VnMeCmdPkt::kMaxWords * 4 - 4, 0x5A);
    DataDownloadCmd(0, static_cast<u16>(bytes.size()), bytes.data(), &asicIf).SendOnChan0();
    const Bytes frame = lastWrite();
    // 500 bytes are 123 words of four bytes plus six header bytes and the checksum and end bytes,
    // the layout checked above.
    ASSERT_EQ(frame.size(), 500u);
    Recorder r;
    VnChipSim::FrameReader reader(r);
    reader.feed(frame.data(), frame.size());
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].words.size(), 123u);
}

TEST_F(ChipSimReader, ReadsShortFramesWithTheWordCountTheyAskFor)
{
    VnMeCmdPkt(12, 0, 3, &asicIf).FinishShort(0);
    const Bytes frame = lastWrite();
    ASSERT_EQ(frame.size(), 8u);
    Recorder r;
    VnChipSim::FrameReader reader(r);
    reader.feed(frame.data(), frame.size());
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].kind, Inbound::kShortFrame);
    EXPECT_EQ(r.seen[0].channelByte, 0x40);
    EXPECT_EQ(r.seen[0].id, 12);
    // The short frame carries no words, only the count asked for: the 3 passed to the packet comes
    // back as length byte 2.
    EXPECT_EQ(r.seen[0].lengthByte, 2);
}

TEST_F(ChipSimReader, ReadsTheSyncSequenceAsARunAndTheLinkMarker)
{
    VnMeCmdPkt(0, 0, VnMeCmdPkt::kMaxWords, &asicIf).SendSyncSequence();
    const Bytes sync = lastWrite();
    ASSERT_EQ(sync.size(), 36u);
    Recorder r;
    VnChipSim::FrameReader reader(r);
    for (u8 b : sync)
    {
        reader.feed(&b, 1);
    }
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].kind, Inbound::kSyncRun);
    EXPECT_EQ(r.seen[1].kind, Inbound::kLinkMarker);
    EXPECT_EQ(r.malformed + r.noise, 0);
    EXPECT_TRUE(r.badCrc.empty());
}

TEST(ChipSimFrameReader, ReadsTheIdentificationQuery)
{
    // It begins with FF where a frame begins with FE, and has no checksum; the sixteen 0x80 bytes
    // before it read as a sync run first.
    Bytes query(16, 0x80);
    query.insert(query.end(), {0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC});
    Recorder r;
    VnChipSim::FrameReader reader(r);
    reader.feed(query.data(), query.size());
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].kind, Inbound::kSyncRun);
    EXPECT_EQ(r.seen[1].kind, Inbound::kIdQuery);
}

TEST_F(ChipSimReader, ReportsDamageAndReadsOnAfterIt)
{
    SysCmd01(30000, &asicIf).SendOnChan0();
    const Bytes good = lastWrite();
    Bytes badCrc = good;
    // Flipping bit 4 of the checksum byte, second to last, leaves the frame's shape intact, so
    // only the CRC check fails.
    badCrc[badCrc.size() - 2] ^= 0x10;
    Bytes badMark = good;
    // Clearing the FD marker at byte 2 breaks the header instead, which is reported as malformed
    // rather than as a bad checksum.
    badMark[2] = 0x00;

    Bytes line = {0x00, 0x80, 0x13, 0x37}; // fill, a short sync run, two stray bytes
    line.insert(line.end(), badCrc.begin(), badCrc.end());
    line.insert(line.end(), badMark.begin(), badMark.end());
    line.insert(line.end(), good.begin(), good.end());

    Recorder r;
    VnChipSim::FrameReader reader(r);
    reader.feed(line.data(), line.size());
    // The stray bytes, then the broken frame's bytes after its start byte, read again.
    int strayInBroken = 0;
    for (std::size_t i = 1; i < badMark.size(); ++i)
    {
        // 0x00 and 0x80 are not counted, since fill and sync bytes are not noise, as the line's
        // leading 00 and 80 show.
        strayInBroken += badMark[i] != 0x00 && badMark[i] != 0x80;
    }
    EXPECT_EQ(r.noise, 2 + strayInBroken);
    EXPECT_EQ(r.malformed, 1);
    ASSERT_EQ(r.badCrc.size(), 1u);
    EXPECT_EQ(r.badCrc[0], (std::pair<u8, u8>{0x6F, 1}));
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].words, std::vector<u32>{30000});
}

TEST(ChipSimFrameReader, ALengthBeyondTheHostsLargestFrameIsMalformed)
{
    // A length byte of 123 asks for one word more than the 123-word frame read above, so the
    // header is refused as soon as it is read.
    const Bytes line = {0xFE, 123, 0xFD};
    Recorder r;
    VnChipSim::FrameReader reader(r);
    reader.feed(line.data(), line.size());
    EXPECT_EQ(r.malformed, 1);
    EXPECT_EQ(r.noise, 2); // 123 and FD, read again as stray bytes
}

} // namespace
