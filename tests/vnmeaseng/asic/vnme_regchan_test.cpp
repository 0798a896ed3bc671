// Register and channel packets as they leave for the chip, and the CNTIN measurement start.
#include <string>
#include <vector>

#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/asic/vnme_chanpkt.h"
#include "vnmeaseng/asic/vnme_regpkt.h"

namespace
{

// Checks the bytes the chip receives for register packets, channel packets and SysCmd09 commands,
// and the count StartCntin sends. Each case builds a packet through the fixture's asic interface
// and sends it, and the written frame is then compared by id, channel byte and payload words.
// Setters place fields into numbered words. A setter that asserts leaves the payload unchanged and
// nothing reaches the chip. Channel packets count their sequence on channel + 1 and register
// packets on the channel itself, so the two kinds on one channel keep separate sequences.
class RegChanTest : public VnTest::ChipCmdTest
{
};

// The summation word of a channel programming: coherent ms - 1, PRN field, sums - 1 (or bit 16).
void SetSums(VnMeChanPkt& p, u16 word, u32 coherentMs, u8 prn, u32 sums)
{
    // Traced for coherent 2 ms, PRN 6 and 20 sums: 1 lands at bit 24 (0x01000000), 6 at bit 18
    // (0x180000) and 19 in the low bits, giving 0x01180013. With sums 0 the low field stays empty
    // and bit 16 is set instead.
    p.SetCountMinus1(word, coherentMs);
    p.SetPrn(word, prn);
    p.SetLength(word, sums);
}

void SetOptCounts(VnMeChanPkt& p, u16 word, u32 a, u32 b)
{
    // Both counts share their word with other setters: in the search case SetByte3 and SetBit8 add
    // to the same word afterwards, and counts of 0 leave the word at 0.
    p.SetOptCountA(word, a);
    p.SetOptCountB(word, b);
}

TEST_F(RegChanTest, PayloadWordsOfRegisterAndChannelPackets)
{
    const std::vector<VnTest::CmdCase> cases = {
        // Bring-up, type 1: R0, the code-rate word, bit 11, the code-rate word, bits 6 and 13.
        {"RegisterCoreBlock",
         [](VnMeAsicIf* a)
         {
             // Every field is expected verbatim in the payload, so words 0, 1 and 3 depend only on
             // the fixture's config. SetBit adds 0x800 to word 2, and bits 6 and 13 combine to
             // 0x2040 in word 4.
             VnMeRegPkt p(4, 5, a);
             p.SetWord(0, a->GetConfig()->m_aulReg[0]);
             p.SetWord(1, a->GetConfig()->m_ulCodeRateWord);
             p.SetBit(2, 11, 1);
             p.SetWord(3, a->GetConfig()->m_ulCodeRateWord);
             p.SetBit(4, 6, 1);
             p.SetBit(4, 13, 1);
             // SendOnChan0 gives channel byte 0x40 and Send(3) on a register packet gives 0x43:
             // register packets put the channel number itself after the 0x40 flag.
             p.SendOnChan0();
         },
         4,
         0x40,
         {67208, 596523236, 0x800, 596523236, 0x2040}},
        {"RegisterPps",
         [](VnMeAsicIf* a)
         {
             VnMeRegPkt p(28, 2, a);
             p.SetWord(0, 0x12345678u);
             p.SetBit(1, 0, 1);
             p.SetBits(1, VnMeRegPkt::kBits8_15, 255);
             p.Send(3);
         },
         28,
         0x43,
         {0x12345678u, 0xFF01}},
        // Field k written with all ones into word k: each field's bits and nothing else.
        {"RegisterFields",
         [](VnMeAsicIf* a)
         {
             // Word k takes only field k's mask, so the expected list is the mask table in field
             // order (kBits0_2 gives 0x7, kBits8_15 gives 0xFF00). Any bit written outside a field
             // would show up in its word.
             VnMeRegPkt p(8, VnMeRegPkt::kFieldCount, a);
             for (int k = 0; k < VnMeRegPkt::kFieldCount; ++k)
             {
                 p.SetBits(static_cast<u16>(k), static_cast<VnMeRegPkt::Field>(k), 0xFFFFFFFFu);
             }
             p.SendOnChan0();
         },
         8,
         0x40,
         {0x7, 0x70, 0xFF00, 0x3000, 0x7000, 0xC000, 0x70000, 0x3F0000, 0x3000000, 0x1F000000}},
        {"RegisterBitsAndSplit12",
         [](VnMeAsicIf* a)
         {
             VnMeRegPkt p(17, 3, a);
             for (u8 bit = 0; bit < 32; ++bit)
             {
                 // SetBit accepts only bits 0-14, 20 and 24; the Assertions test shows 15, 21 and
                 // 32 rejected. Word 0 ends as 0x7FFF without bit 3, plus 0x100000 and 0x1000000,
                 // which is 0x01107FF7.
                 if (bit <= 14 || bit == 20 || bit == 24)
                 {
                     p.SetBit(0, bit, 5); // a flag: non-zero stores 1
                 }
             }
             p.SetBit(0, 3, 0);
             p.SetBit(1, 24, 1);
             // 0xABC splits into low byte 0xBC at bits 16-23 and high nibble 0xA at bits 25-28
             // (0x14000000); with bit 24 that makes 0x15BC0000. Writing 0 into an all-ones word
             // clears only those 12 bits and leaves 0xE100FFFF.
             p.SetSplit12(1, 0xABC); // bit 24 between the halves is kept
             p.SetWord(2, 0xFFFFFFFFu);
             p.SetSplit12(2, 0);
             p.SendOnChan0();
         },
         17,
         0x40,
         {0x01107FF7u, 0x15BC0000u, 0xE100FFFFu}},
        // A search programming: SBAS PRN 125 (field 6), coherent 2 ms, 20 sums, Quarn mode.
        {"ChannelSearchProgramming",
         [](VnMeAsicIf* a)
         {
             VnMeChanPkt p(0, 8, a);
             p.SetWord(0, 0x620000);
             // SetBit31 and SetSbasFlag OR into the word already written, turning 0x620000 into
             // 0x80624000.
             p.SetBit31(0, 1);
             p.SetSbasFlag(0, 1);
             p.SetWord(1, 0x4000002C);
             SetSums(p, 2, 2, 6, 20);
             p.SetWord(3, 0x40001E20);
             SetOptCounts(p, 4, 2, 8);
             // The optional counts make the low part of 0x0D07C101; byte 13 adds 0x0D000000 and
             // the bit 8 flag adds 0x100.
             p.SetByte3(4, 13);
             p.SetBit8(4, 1);
             p.SetWordPair(5, 0xFC5F9280u, 0x12345678u);
             p.SetWord(7, 0x4000000D);
             // Channel packets carry channel + 1 after the 0x40 flag: channel 4 gives 0x45,
             // channel 11 gives 0x4C and channel 0 gives 0x41.
             p.Send(4);
         },
         0,
         0x45,
         {0x80624000u, 0x4000002Cu, 0x01180013u, 0x40001E20u, 0x0D07C101u, 0xFC5F9280u, 0x12345678u,
          0x4000000Du}},
        // Count 0: the length field gives way to bit 16 and the optional counts write nothing.
        {"ChannelTrackingWithoutCount",
         [](VnMeAsicIf* a)
         {
             VnMeChanPkt p(0, 10, a);
             // 20 ms puts 19 at bit 24 and PRN 31 gives 0x7C0000. Zero sums set bit 16, so word 2
             // is 0x137D0000.
             SetSums(p, 2, 20, 31, 0);
             p.SetBit13(3, 7);
             SetOptCounts(p, 4, 0, 0);
             p.SetMode3(9, 5);
             p.SetNibble8(9, 0xA);
             p.Send(11);
         },
         0,
         0x4C,
         {0, 0, 0x137D0000u, 0x2000, 0, 0, 0, 0, 0, 0x05000A00u}},
        // The further kinds: class 0x30 and 0x38 over the flag, whatever the id.
        {"ChannelKind30",
         [](VnMeAsicIf* a)
         {
             // The class 0x30 and 0x38 kinds keep the channel number unchanged: Send(3) gives
             // 0x73, and Send(2) on the 0x38 kind gives 0x7A.
             VnMeChanPkt30 p(35, 2, a);
             p.SetPrn(0, 17);
             p.SetLength(1, 0);
             p.Send(3);
         },
         35,
         0x73,
         {17u << 18, 1u << 16}},
        {"ChannelKind38",
         [](VnMeAsicIf* a)
         {
             VnMeChanPkt38 p(7, 1, a);
             p.SetCountMinus1(0, 4);
             p.Send(2);
         },
         7,
         0x7A,
         {3u << 24}},
        {"ChannelBringUp",
         [](VnMeAsicIf* a)
         {
             VnMeChanPkt p(32, 1, a);
             p.Send(0);
         },
         32,
         0x41,
         {0}},
        {"ChannelId35Unflagged",
         [](VnMeAsicIf* a)
         {
             // Ids 35 and 36 drop the 0x40 flag and keep channel + 1, giving 0x05 for channel 4;
             // id 37 keeps the flag.
             VnMeChanPkt p(35, 1, a);
             p.SetWord(0, 9);
             p.Send(4);
         },
         35,
         0x05,
         {9}},
        {"ChannelId36Unflagged",
         [](VnMeAsicIf* a) { VnMeChanPkt(36, 1, a).Send(4); },
         36,
         0x05,
         {0}},
        {"ChannelId37Flagged", [](VnMeAsicIf* a) { VnMeChanPkt(37, 1, a).Send(4); }, 37, 0x45, {0}},
        {"SysCmd09GlobalValue",
         [](VnMeAsicIf* a) { SysCmd09(VN_CMD_CLASS_GLOBAL, 0x1234u, a).SendOnChan0(); },
         9,
         0x6F,
         {0x1234}},
        {"SysCmd09ChannelAllOnes",
         [](VnMeAsicIf* a) { SysCmd09(VN_CMD_CLASS_CHAN, a).Send(2); },
         9,
         0x63,
         {0xFFFFFFFFu}},
        {"SysCmd09Halves",
         [](VnMeAsicIf* a)
         { SysCmd09(VN_CMD_CLASS_GLOBAL, u16{0xBEEF}, u16{0xCAFE}, a).SendOnChan0(); },
         9,
         0x6F,
         {0xCAFEBEEFu}},
    };
    expectFrames(cases);
}

// Ids 35 and 36 lose the packet flag but keep the channel's sequence index (channel + 1).
TEST_F(RegChanTest, UnflaggedChannelPacketsShareTheChannelsSequence)
{
    // Channel packets on channel 4 share index 5 whatever their id, so ids 35, 1 and 36 number 0,
    // 1 and 2. The register packet starts its own count at 0.
    VnMeChanPkt(35, 1, &asicIf).Send(4);
    VnMeChanPkt(1, 1, &asicIf).Send(4);
    VnMeRegPkt(3, 1, &asicIf).Send(4); // register packets count on index 4
    VnMeChanPkt(36, 1, &asicIf).Send(4);
    std::vector<u8> sequences;
    for (const std::string& f : host.chipWrites())
    {
        sequences.push_back(VnTest::DecodeFrame(f).sequence);
    }
    EXPECT_EQ(sequences, (std::vector<u8>{0, 1, 0, 2}));
}

TEST_F(RegChanTest, Assertions)
{
    // A packet of zero words, or of more than kMaxWords, asserts at construction.
    EXPECT_VN_ASSERT(VnMeRegPkt(3, 0, &asicIf));
    EXPECT_VN_ASSERT(VnMeChanPkt(1, VnMeCmd::kMaxWords + 1, &asicIf));
    VnMeRegPkt reg(3, 1, &asicIf);
    EXPECT_VN_ASSERT(reg.SetBit(0, 15, 1));
    EXPECT_VN_ASSERT(reg.SetBit(0, 21, 1));
    EXPECT_VN_ASSERT(reg.SetBit(0, 32, 1));
    // SetBits on word 1 of a one-word packet asserts; the next check confirms that the rejected
    // SetBit calls left word 0 at 0.
    EXPECT_VN_ASSERT(reg.SetBits(1, VnMeRegPkt::kBits0_2, 1));
    EXPECT_EQ(reg.GetWord(0), 0u);
    VnMeChanPkt chan(1, 2, &asicIf);
    EXPECT_VN_ASSERT(chan.SetWordPair(1, 1, 2)); // the second word is past the count
    // SysCmd09 accepts the global and channel classes used above but asserts on 0x30. No asserting
    // call sends anything, as the empty write list confirms.
    EXPECT_VN_ASSERT(SysCmd09(0x30, 1u, &asicIf));
    EXPECT_TRUE(host.chipWrites().empty());
}

struct CntinCase
{
    u32 hz;
    u16 ms;
    u32 cycles;
};

TEST_F(RegChanTest, StartCntinSendsTheCycleCount)
{
    // Cycles are hz x ms / 1000 rounded to the nearest value: 16368000 Hz over 500 ms gives
    // 8184000, and 1500 Hz over 1 ms gives 1.5, which rounds to 2. The product is formed in single
    // precision, so 16777217 becomes 16777216, and results at or past 2^32 saturate to 0xFFFFFFFF.
    const CntinCase cases[] = {
        {26000000, 1000, 26000000},
        {16368000, 500, 8184000},
        {16777217, 1000, 16777216}, // single precision
        {1500, 1, 2},               // half a cycle rounds up
        {1000001, 1, 1000},
        {0, 1000, 0},
        {4000000000u, 65535, 0xFFFFFFFFu}, // past 2^32: the largest count
        {0xFFFFFFFFu, 1000, 0xFFFFFFFFu},  // rounds to 2^32 in single precision
    };
    for (const CntinCase& c : cases)
    {
        SCOPED_TRACE(c.hz);
        cfg.m_ulCntInHz = c.hz;
        cfg.m_usCntInMs = c.ms;
        const size_t before = host.chipWrites().size();
        // Each call writes exactly one frame, with id 45 and channel byte 0x6F, the same byte a
        // global SysCmd09 on channel 0 uses.
        asicIf.StartCntin();
        ASSERT_EQ(host.chipWrites().size(), before + 1);
        const VnTest::SentFrame s = last();
        EXPECT_EQ(s.id, 45);
        EXPECT_EQ(s.channelByte, 0x6F);
        EXPECT_EQ(s.words, std::vector<u32>{c.cycles});
    }
}

} // namespace
