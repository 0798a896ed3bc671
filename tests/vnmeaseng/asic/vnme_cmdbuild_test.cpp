// Command builders: the payload words of every command as they leave for the chip, the
// multi-part commands' header moves, and the builders' assertions.
#include <string>
#include <vector>

#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

namespace
{

using Sent = VnTest::SentFrame;

class CmdBuildTest : public VnTest::ChipCmdTest
{
};

const u8 kChan = 2; // per-channel commands go out on chip channel 2: 0x61 + 2
const u8 kChanByte = 0x63;
const u8 kGlobalByte = 0x6F; // global commands on channel 0

// Each case gives a name, a call that builds and sends one command through the fixture's
// interface, then the command id, channel byte and payload words the sent frame must carry;
// expectFrames runs and checks them all.
TEST_F(CmdBuildTest, PayloadWordsOfEveryBuilder)
{
    // These three arrays are captured by reference in the [&] cases, so they must stay alive until
    // expectFrames has run every case.
    const u8 bytes5[5] = {1, 2, 3, 4, 5};
    const u32 three[3] = {7, 8, 9};
    const u32 time2[2] = {5, 6};
    const std::vector<VnTest::CmdCase> cases = {
        {"IdleChan",
         [](VnMeAsicIf* a) { IdleChanCmd(a).SendAwaitResponse(kChan); },
         0,
         kChanByte,
         {0}},
        {"SysCmd01",
         [](VnMeAsicIf* a) { SysCmd01(30000, a).SendOnChan0(); },
         1,
         kGlobalByte,
         {30000}},
        {"HeartbeatBringUp",
         [](VnMeAsicIf* a) { HeartbeatCmd(5, a).SendOnChan0(); },
         2,
         kGlobalByte,
         {0x00FFFF05u}},
        {"Heartbeat",
         [](VnMeAsicIf* a) { HeartbeatCmd(3, 0x1234, 0x3F, a).SendOnChan0(); },
         2,
         kGlobalByte,
         {0x3F123403u}},
        {"BinSrchSbas33",
         [](VnMeAsicIf* a) {
             // The 32-bit value goes out as the first payload word and the packed fields follow in
             // the second; the GPS case below shows 32 alone landing in bits 16-23 as 0x00200000.
             BinSrchCmd({33, 1, 0xA, 0x5, 0xDEADBEEFu}, a).SendAwaitResponse(kChan);
         },
         3,
         kChanByte,
         {0xDEADBEEFu, 0xA5C10000u}},
        {"BinSrchGps32",
         [](VnMeAsicIf* a) {
             BinSrchCmd({32, 0, 0, 0, 0}, a).SendAwaitResponse(kChan);
         },
         3,
         kChanByte,
         {0, 0x00200000u}},
        {"HssSetup",
         [](VnMeAsicIf* a) {
             HssSetupCmd({0x13, 0xABC, 2, 0x101, 7}, a).Send(kChan);
         },
         5,
         kChanByte,
         {0x0402ABC2u, 7}},
        {"Bit1dSetup",
         [](VnMeAsicIf* a) {
             // The low byte 0xB1 is (5 << 5) | 0x11, 0x7FF and 0xAB fill the upper three bytes,
             // 0x5678 and 0x1234 share the second word high then low, and 9 stands alone in the
             // third.
             Bit1dSetupCmd({5, 0x11, 0x7FF, 0xAB, 0x1234, 0x5678, 9}, a).SendAwaitResponse(kChan);
         },
         6,
         kChanByte,
         {0x07FFABB1u, 0x56781234u, 9}},
        {"TrkStart",
         [](VnMeAsicIf* a) { TrkStartCmd(1, 2, 0x1F, a).Send(kChan); },
         7,
         kChanByte,
         {0xF, 1, 0x20000002u}},
        // Type-1 plan: fs 72 MHz, IF -1020001.17 Hz.
        {"ClockCfgType1",
         [](VnMeAsicIf* a) { ClockCfgCmd(a).SendOnChan0(); },
         8,
         kGlobalByte,
         {0xFC5F9280u, 0x0746508Eu, 0x122FC963u, 0x72410400u, 0xFFFFC5BFu}},
        {"ClockCfgRecord",
         [](VnMeAsicIf* a)
         {
             // The record spelled out gives the same five words as the type-1 plan: its fifth
             // field goes first, then the seventh and sixth, then a packed word with 29249
             // (0x7241) in the top half and 4 in bits 8-15, and the fourth field last.
             ClockCfgCmd({4, 29249, 0, 0xFFFFC5BFu, 0xFC5F9280u, 0x122FC963u, 0x0746508Eu}, a)
                 .SendOnChan0();
         },
         8,
         kGlobalByte,
         {0xFC5F9280u, 0x0746508Eu, 0x122FC963u, 0x72410400u, 0xFFFFC5BFu}},
        {"FreqStepMinusOne",
         [](VnMeAsicIf* a) { FreqStepCmd(1, -1.0f, a).Send(kChan); },
         10,
         kChanByte,
         {0x01FF0000u}},
        {"FreqStepHalf",
         [](VnMeAsicIf* a) { FreqStepCmd(2, 0.5f, a).Send(kChan); },
         10,
         kChanByte,
         {0x02008000u}},
        {"Nco",
         [](VnMeAsicIf* a) { NcoCmd(1, 0x7F, 0x12345678u, a).Send(kChan); },
         11,
         kChanByte,
         {0x12345678u, 0xFF}},
        {"NcoFromRate",
         [](VnMeAsicIf* a) { NcoCmd(100.0f, a).Send(kChan); },
         11,
         kChanByte,
         {0xFC5F180Cu, 5}},
        {"NcoFromZeroRate",
         [](VnMeAsicIf* a) { NcoCmd(0.0f, a).Send(kChan); },
         11,
         kChanByte,
         {4234121856u, 5}},
        {"ChanFlags", [](VnMeAsicIf* a) { ChanFlagsCmd(5, 0, a).Send(kChan); }, 13, kChanByte, {1}},
        {"EcpuParam",
         [](VnMeAsicIf* a)
         {
             // The first word is 0xAB << 8 | 5; words two to four each take one of 0x1F, 0x01,
             // 0x02 as the top byte, with the flags 1, 0, 1 adding 0x20 to it (0x3F, 0x01, 0x22),
             // and carry the 0x1n, 0x3n and 0x2n bytes in bits 16-23, 8-15 and 0-7.
             VnMeEcpuParamRow row = {
                 {0xAB, 5, 0x1F, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x30, 0x31, 0x32},
                 {1, 0, 1},
                 0x1234,
                 0x5678};
             EcpuParamCmd(row, a).SendOnChan0();
         },
         14,
         kGlobalByte,
         {0xAB05u, 0x3F103020u, 0x01113121u, 0x22123222u, 0x56781234u}},
        {"CcrSetupRecord",
         [](VnMeAsicIf* a)
         {
             // The optional word 0x99999999 goes first and the header last; its top byte 0xCE is
             // nibble 0xC with 6 in bits 24-26 and the 1 in bit 27.
             VnMeCcrSetupRec rec = {0xC, 0x34, 6, 0, 0x99999999u, 1, 0, 0x5555};
             CcrSetupCmd(rec, a).SendAwaitResponse(kChan);
         },
         15,
         kChanByte,
         {0x99999999u, 0xCE345555u}},
        {"Bit2dSetup",
         [](VnMeAsicIf* a) { Bit2dSetupCmd(0xFFFF, 0x1F, 7, 0x7F, 1, -2, a).Send(kChan); },
         16,
         kChanByte,
         {0xFFFFFFFFu, 0xFFFFFFFEu}},
        {"ChanCmd17", [](VnMeAsicIf* a) { ChanCmd17(0x77, a).Send(kChan); }, 17, kChanByte, {0x77}},
        {"Group",
         [](VnMeAsicIf* a) { GroupCmd(0xC00080u, a).SendOnChan0(); },
         18,
         kGlobalByte,
         {0xC00080u}},
        {"Reacq", [](VnMeAsicIf* a) { ReacqCmd(0xBEEF, a).Send(kChan); }, 19, kChanByte, {0xBEEF}},
        {"PmmSetupKeepsTheCount",
         [](VnMeAsicIf* a) {
             // Of the six record fields, the leading 7 shows up in none of the three payload
             // words.
             PmmSetupCmd({7, 0x1F, 0xFFFF, 0xE, 0x1111, 0x2222}, a).SendAwaitResponse(kChan);
         },
         20,
         kChanByte,
         {0x001FFFFFu, 0x22221111u, 0xE}},
        {"PatchGuardOn",
         [](VnMeAsicIf* a) { PatchGuardCmd(1, a).SendOnChan0(); },
         22,
         kGlobalByte,
         {VN_ME_GUARD_WORD}},
        {"PatchGuardOff",
         [](VnMeAsicIf* a) { PatchGuardCmd(0, a).SendOnChan0(); },
         22,
         kGlobalByte,
         {0}},
        {"DataDownloadFiveBytes",
         [&](VnMeAsicIf* a) { DataDownloadCmd(7, 5, bytes5, a).SendOnChan0(); },
         23,
         kGlobalByte,
         {(VN_ME_DOWNLOAD_TAG << 16) | 7u, 0x04030201u, 0x05}},
        {"PatchChecksum",
         [](VnMeAsicIf* a) { PatchChecksumCmd(a).SendOnChan0(); },
         24,
         kGlobalByte,
         {0}},
        {"PatchChecksumRange",
         [](VnMeAsicIf* a) { PatchChecksumCmd(0x1234, 0xABCD, a).SendOnChan0(); },
         24,
         kGlobalByte,
         {0xABCD1234u}},
        {"DataTimeSv32",
         [](VnMeAsicIf* a) { DataTimeCmd(1, 1.5, 32, a).Send(kChan); },
         25,
         kChanByte,
         {0x40, 1500}},
        {"DataTimeWithWord",
         [](VnMeAsicIf* a) { DataTimeCmd(0, 0.0015, 5, 0xABCDEF01u, a).Send(kChan); },
         25,
         kChanByte,
         {0x02000085u, 0xABCDEF01u, 1}},
        // Type 1: 15 MHz controller reference over a 40 MHz controller clock.
        {"EcpuClock",
         [](VnMeAsicIf* a) { EcpuClockCmd(1, a).SendOnChan0(); },
         26,
         kGlobalByte,
         {0x60000001u}},
        {"Standby",
         [](VnMeAsicIf* a) { StandbyCmd(a).SendOnChan0(); },
         27,
         kGlobalByte,
         {VN_ME_GUARD_WORD}},
        {"ChanCmd28", [](VnMeAsicIf* a) { ChanCmd28(1, a).Send(0); }, 28, 0x61, {1}},
        {"TriggerWholeMs",
         [](VnMeAsicIf* a) { TriggerCmd(1.5, 0, a).SendTimed(kChan); },
         29,
         kChanByte,
         {1500, 0x20000000u}},
        {"TriggerFraction",
         [](VnMeAsicIf* a) { TriggerCmd(0.0015, 0, a).SendTimed(kChan); },
         29,
         kChanByte,
         {1, 0x20020000u}},
        {"TriggerMode1",
         [](VnMeAsicIf* a) { TriggerCmd(1.0, 1, a).SendTimed(kChan); },
         29,
         kChanByte,
         {1000, 0x60000000u}},
        {"TriggerMode3",
         [](VnMeAsicIf* a) { TriggerCmd(2.0, 3, a).SendTimed(kChan); },
         29,
         kChanByte,
         {2000, 0}},
        {"TriggerBitAligned",
         [](VnMeAsicIf* a) { TriggerCmd(0.0015, 7, 2, a).SendTimed(kChan); },
         29,
         kChanByte,
         {1, 0xA01DFFFFu}},
        {"Pps", [](VnMeAsicIf* a) { PpsCmd(9, a).Send(kChan); }, 31, kChanByte, {9}},
        {"PpsPair", [](VnMeAsicIf* a) { PpsCmd(1, 2, a).Send(kChan); }, 31, kChanByte, {1, 2}},
        {"ChanByte",
         [](VnMeAsicIf* a) { ChanByteCmd(0xAB, a).Send(kChan); },
         32,
         kChanByte,
         {0xAB}},
        {"ChanCmd33Words",
         [&](VnMeAsicIf* a) { ChanCmd33(3, three, a).Send(kChan); },
         33,
         kChanByte,
         {7, 8, 9}},
        {"EcpuReset",
         [](VnMeAsicIf* a) { EcpuResetCmd(a).SendOnChan0(); },
         34,
         kGlobalByte,
         {VN_ME_GUARD_WORD}},
        {"TimeSetIndex2",
         [&](VnMeAsicIf* a) { TimeSetCmd(6, 2, time2, a).SendOnChan0(); },
         40,
         kGlobalByte,
         {5, 6, 0, 0}},
        {"SysCmd42",
         [](VnMeAsicIf* a) { SysCmd42(0, 4, a).SendOnChan0(); },
         42,
         kGlobalByte,
         {0x300}},
        {"Capture", [](VnMeAsicIf* a) { CaptureCmd(1, a).SendOnChan0(); }, 43, kGlobalByte, {1}},
        {"Cntin",
         [](VnMeAsicIf* a) { CntinCmd(26000000, a).SendOnChan0(); },
         45,
         kGlobalByte,
         {26000000}},
        {"ChanParamFull",
         [](VnMeAsicIf* a) { ChanParamCmd(32, 1, 1, 0x1FFFFFF, a).Send(kChan); },
         46,
         kChanByte,
         {0xFFFFFFFFu}},
        {"ChanParamOne",
         [](VnMeAsicIf* a) { ChanParamCmd(1, 0, 0, 5, a).Send(kChan); },
         46,
         kChanByte,
         {5}},
        {"CorVecReadDirectFast",
         [](VnMeAsicIf* a) { CorVecReadCmd(200, 1, 1, 2, 10, a).SendRead(kChan); },
         47,
         kChanByte,
         {0x0A032383u}},
        {"CorVecReadDirect",
         [](VnMeAsicIf* a) { CorVecReadCmd(200, 1, 0, 0, 0, a).SendRead(kChan); },
         47,
         kChanByte,
         {0x00030201u}},
        {"CorVecReadOffset",
         [](VnMeAsicIf* a) { CorVecReadCmd(200, 0, 0, 0, 0, a).SendRead(kChan); },
         47,
         kChanByte,
         {100u << 9}},
        {"DataBurst", [](VnMeAsicIf* a) { DataBurstCmd(5, a).Send(kChan); }, 49, kChanByte, {1}},
        {"RfModeType1", [](VnMeAsicIf* a) { RfModeCmd(a).SendOnChan0(); }, 50, kGlobalByte, {0}},
    };
    // Frequency steps are 24-bit two's complement in units of 1/65536 under the first argument's
    // top byte: -1.0 gives 0xFF0000 and 0.5 gives 0x008000. The Nco word 0xFF is (1 << 7) | 0x7F,
    // and at a rate of zero the NCO word is 4234121856, the plan's first clock word 0xFC5F9280 in
    // decimal, which 100 Hz lowers by 31348. Downloads pack their bytes low byte first behind the
    // tag word and zero-fill the last word; timed commands turn seconds into whole milliseconds
    // (1.5 gives 1500) and 0.0015 leaves its half millisecond as 0x20000 in the second word.
    // EcpuClock's 15/40 x 65536 = 24576 = 0x6000 sits in the top half with the switch in bit 0.
    // TimeSet pads two values to four words, and the offset form of CorVecRead halves 200 to 100
    // at bit 9.
    expectFrames(cases);
}

TEST_F(CmdBuildTest, TrackingSetupGoesOutWithNineWordsAndTheHeaderLast)
{
    VnMeTrkSetupRec rec = {};
    rec.b0 = 5, rec.b1 = 3, rec.b2 = 2, rec.b3 = 0x1F, rec.b4 = 1, rec.b5 = 1;
    rec.h6 = 0xABC, rec.b8 = 0x7E;
    rec.h10 = 0x1111, rec.h12 = 0x2222, rec.h14 = 0x3333, rec.h16 = 0x4444, rec.h18 = 0x5555;
    rec.b20 = 0x10, rec.d24 = 0xCAFEBABEu;
    rec.b28 = 1, rec.b29 = 0, rec.b30 = 1, rec.b31 = 0, rec.b32 = 1, rec.b33 = 1;
    rec.b34 = 0x15, rec.b35 = 0x0A;
    rec.d36 = 0x1ABCDEF, rec.d40 = 0x40404040u, rec.d44 = 0x44444444u;
    rec.h48 = 0x4848, rec.h50 = 0x5050;
    TrkSetupCmd cmd(rec, &asicIf);
    EXPECT_EQ(cmd.GetPartIndex(), 8);
    cmd.SendSetup(kChan);
    const Sent s = last();
    EXPECT_EQ(s.id, 12);
    // The header 0xEABC7EBF comes last; the others, in order, are d36 cut to 0x7ABCDEF-style low
    // bits with 0x7F on top, h50:h48, d24, h12:h10, h18:h16, d40, d44, and the word with h14 in
    // its top half.
    const std::vector<u32> expected = {0xEABC7EBFu, 0x7FABCDEFu, 0x50504848u,
                                       0xCAFEBABEu, 0x22221111u, 0x55554444u,
                                       0x40404040u, 0x44444444u, 0x3333F52Au};
    EXPECT_EQ(s.words, expected);
}

TEST_F(CmdBuildTest, CcrSetupHeaderMovesWhenTheOptionalWordArrives)
{
    CcrSetupCmd cmd(&asicIf);
    // With one word the header is word 0: nibble 0xA, 5 | 8 = 0xD in bits 24-27, 0xFF with bit 23
    // cleared gives 0x7F, and 0xBEEF below, making 0xAD7FBEEF.
    cmd.SetByte16(0xFF);
    cmd.SetBit23(0); // the flag set last decides bit 23
    cmd.SetNibble28(0xA);
    cmd.SetBits24(5);
    cmd.SetBit27(1);
    cmd.SetLow16(0xBEEF);
    EXPECT_EQ(cmd.GetWordCount(), 1);
    EXPECT_EQ(cmd.GetWord(0), 0xAD7FBEEFu);

    // The first append pushes the header to word 1 and puts the optional word at word 0, so
    // setters still reach the header wherever it sits.
    cmd.AppendWord(0x11111111u);
    cmd.AppendWord(0x22222222u); // later calls only overwrite the optional word
    cmd.SetLow16(0x1234);
    EXPECT_EQ(cmd.GetWordCount(), 2);
    EXPECT_EQ(cmd.GetWord(0), 0x22222222u);
    EXPECT_EQ(cmd.GetWord(1), 0xAD7F1234u);

    CcrSetupCmd bytes(&asicIf);
    bytes.SetLow16(0x1234);
    // Entry i fills byte i of word 0 with a 7-bit value and its flag in bit 7: entry 2 gives 0x7F
    // | 0x80 = 0xFF, entry 0 gives 0x85 cut to 0x05 with flag 0.
    bytes.SetByteEntry(2, 0x7F, 1);
    bytes.SetByteEntry(0, 0x85, 0); // 7-bit value
    EXPECT_EQ(bytes.GetWordCount(), 2);
    EXPECT_EQ(bytes.GetWord(0), 0x00FF0005u);
    EXPECT_EQ(bytes.GetWord(1), 0x1234u);
}

TEST_F(CmdBuildTest, Bit2dSignedStepIsSignExtendedFromBit24)
{
    Bit2dSetupCmd cmd(&asicIf);
    // Bit 24 set makes the value negative, so it fills bits 24-31 as 0xFF000000; in the next call
    // bit 25 lies outside the 25 bits and is dropped, leaving 1.
    cmd.SetSigned25(0x01000000);
    EXPECT_EQ(cmd.GetWord(1), 0xFF000000u);
    cmd.SetSigned25(0x02000001);
    EXPECT_EQ(cmd.GetWord(1), 1u);
    cmd.SetBit31(2); // bit 0 of the argument
    EXPECT_EQ(cmd.GetWord(0), 0u);
}

TEST_F(CmdBuildTest, EcpuClockRatioThatDoesNotFitClearsTheSwitch)
{
    // 15 MHz over 1 MHz times 65536 is 983040, which needs 20 bits; the word comes out 0, with the
    // switch bit cleared too.
    cfg.m_fEcpuClockHz = 1e6f; // 15 MHz / 1 MHz x 65536 needs 20 bits
    EcpuClockCmd cmd(1, &asicIf);
    EXPECT_EQ(cmd.GetWord(0), 0u);

    // A default VnMeAsicCfg carries no clock plan: asking for the switch asserts, while type 0
    // builds a zero word without looking.
    VnMeAsicCfg none;
    VnMeAsicIf noPlan(&sender, &router, &none);
    EXPECT_VN_ASSERT(EcpuClockCmd(1, &noPlan));
    EXPECT_EQ(EcpuClockCmd(0, &noPlan).GetWord(0), 0u); // no switch asked: nothing checked
}

TEST_F(CmdBuildTest, ClockCfgWithoutAPlanSendsZeros)
{
    VnMeAsicCfg none;
    VnMeAsicIf noPlan(&sender, &router, &none);
    ClockCfgCmd cmd(&noPlan);
    // With no plan the builder still yields all five words, each zero.
    for (u16 i = 0; i < 5; ++i)
    {
        EXPECT_EQ(cmd.GetWord(i), 0u);
    }
}

TEST_F(CmdBuildTest, BuilderAssertions)
{
    // Modes above 3 and mode 2 through this form assert, as do satellite numbers 0 and 33 for
    // DataTime and five values for TimeSet.
    EXPECT_VN_ASSERT(TriggerCmd(1.0, 2, &asicIf)); // mode 2 needs the bit-aligned form
    EXPECT_VN_ASSERT(TriggerCmd(1.0, 4, &asicIf));
    EXPECT_VN_ASSERT(DataTimeCmd(0, 1.0, 0, &asicIf));
    EXPECT_VN_ASSERT(DataTimeCmd(0, 1.0, 33, &asicIf));
    const u32 five[5] = {1, 2, 3, 4, 5};
    EXPECT_VN_ASSERT(TimeSetCmd(0, 5, five, &asicIf));
    // The buffer holds kMaxWords words of bytes, enough for kMaxBytes plus one; kMaxBytes alone
    // fills exactly kMaxWords words including the tag word.
    const u8 big[VnMeCmd::kMaxWords * 4] = {};
    EXPECT_VN_ASSERT(DataDownloadCmd(0, DataDownloadCmd::kMaxBytes + 1, big, &asicIf));
    EXPECT_VN_ASSERT(ChanCmd33(0, five, &asicIf));
    EXPECT_EQ(DataDownloadCmd(0, DataDownloadCmd::kMaxBytes, big, &asicIf).GetWordCount(),
              VnMeCmd::kMaxWords);
    // The sender's buffer is free again after each of them.
    SysCmd01(1, &asicIf).SendOnChan0();
    EXPECT_FALSE(sender.IsBusy());
}

} // namespace
