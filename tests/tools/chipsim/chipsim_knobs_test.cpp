// Each fault the simulator offers does what it says, seen from the engine's side of the link:
// silences, a wrong identity, wrong and repeated checksums, the RTC off or restarted, a phase
// jump, late PPS captures, noise, damaged frames and frames split at random.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ChipSimFixture.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_regpkt.h"

namespace
{

using ChipSimTestKit::Frame;

const u8 kReg = 0x40;
// Global-channel answers arrive under this channel byte: heartbeats as id 11, checksums as id 21
// and the time image as id 23.
const u8 kGlobal = 0x6F;
// The sample rate in Hz given to the PPS command; a quarter of it, kFs / 4, is the tick count of
// the 250 ms late capture.
const u32 kFs = 16367667;

class ChipSimKnobs : public ChipSimTestKit::ChipSimTest
{
protected:
    void query()
    {
        // Sixteen sync bytes, then the identification query, written straight to the chip's port
        // and not through the engine's command builder.
        std::vector<u8> q(16, 0x80);
        q.insert(q.end(), {0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC});
        port.write(q);
    }
    void readRegister(u8 id, u16 words = 1)
    {
        // A short frame asks for the given number of words; the answer comes back on kReg under
        // the same id.
        VnMeCmdPkt(id, VN_CMD_CLASS_REG, words, &asicIf).FinishShort(0);
        send();
    }
    void startHeartbeat()
    {
        // From then on each second of chip time yields one heartbeat, id 11 on kGlobal, as the
        // counts in the tests below show.
        HeartbeatCmd(4, &asicIf).SendOnChan0();
        send();
    }
    std::vector<u32> checksumAnswers()
    {
        std::vector<u32> sums;
        for (const Frame& f : framesOf(kGlobal, 21))
        {
            // The first word of each id-21 answer, in the order they arrived.
            sums.push_back(f.words[0]);
        }
        return sums;
    }
};

TEST_F(ChipSimKnobs, ASilentQueryGetsNoAnswer)
{
    chip.knobs().silentQuery = true;
    query();
    EXPECT_TRUE(raw.empty());
    // The query is still counted, so silence here means no answer, not an unread query.
    EXPECT_EQ(chip.stats().queries, 1u);
}

TEST_F(ChipSimKnobs, ASilentLinkSendsNothingButStillListens)
{
    chip.line().silent = true;
    query();
    readRegister(0);
    startHeartbeat();
    runMs(3000);
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(chip.stats().shortFrames, 1u);
    // The short frame was counted and the heartbeat started, so a silent line only stops output,
    // not input.
    EXPECT_TRUE(chip.heartbeatRunning());
}

TEST_F(ChipSimKnobs, SilentHeartbeatsStopOnlyHeartbeats)
{
    startHeartbeat();
    chip.knobs().silentHeartbeats = true;
    runMs(3000);
    readRegister(6);
    EXPECT_TRUE(framesOf(kGlobal, 11).empty());
    EXPECT_EQ(framesOf(kReg, 6).size(), 1u);
    chip.knobs().silentHeartbeats = false;
    runMs(1000);
    // Only one heartbeat follows the 1000 ms, so those held back while silent were dropped, not
    // queued.
    EXPECT_EQ(framesOf(kGlobal, 11).size(), 1u);
}

TEST_F(ChipSimKnobs, AWrongIdentityIsReportedEverywhere)
{
    chip.knobs().reportedId = 0x200C87F1;
    query();
    ASSERT_EQ(raw.size(), 10u);
    // raw[8] is widened before the shift by 24, since an int would overflow for a top byte of 0x80
    // or more.
    EXPECT_EQ(raw[5] | raw[6] << 8 | raw[7] << 16 | static_cast<u32>(raw[8]) << 24, 0x200C87F1u);
    raw.clear();
    readRegister(0);
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_EQ(frames()[0].words, std::vector<u32>{0x200C87F1u});
}

TEST_F(ChipSimKnobs, ChecksumFaults)
{
    const std::vector<u8> patch = {1, 2, 3, 4, 5, 6, 7};
    // The patch checksum packs the byte sum, 28 here, into the low bits and the CRC-8 of the seven
    // bytes into the top byte.
    const u32 good = (1 + 2 + 3 + 4 + 5 + 6 + 7) |
                     static_cast<u32>(VnMeCrc8().UpdateBytes(patch.data(), 7)) << 24;
    struct Row
    {
        const char* name;
        std::function<void(VnChipSim::Knobs&)> set;
        std::vector<u32> answers; // the ROM checksum's, then the patch checksum's
    };
    const std::vector<Row> rows = {
        {"none", [](VnChipSim::Knobs&) {}, {0xD041CC64u, good}},
        {"wrong ROM", [](VnChipSim::Knobs& k) { k.wrongRomChecksum = true; }, {~0xD041CC64u, good}},
        {"wrong patch",
         [](VnChipSim::Knobs& k) { k.wrongPatchSum = true; },
         {0xD041CC64u, good + 1}},
        {"repeated patch",
         [](VnChipSim::Knobs& k) { k.repeatPatchSum = true; },
         {0xD041CC64u, good, good}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        raw.clear();
        // Clearing raw and resetting the knobs keeps one row's fault and answers out of the next
        // row.
        chip.knobs() = VnChipSim::Knobs();
        row.set(chip.knobs());
        PatchChecksumCmd(&asicIf).SendOnChan0();
        DataDownloadCmd(0, 7, patch.data(), &asicIf).SendOnChan0();
        PatchChecksumCmd(0, 7, &asicIf).SendOnChan0();
        send();
        EXPECT_EQ(checksumAnswers(), row.answers);
    }
}

TEST_F(ChipSimKnobs, RtcOffShowsInTheRegisterAndTheHeartbeat)
{
    chip.setTimeImage({1, 2, 3, 4});
    chip.knobs().rtcOff = true;
    readRegister(12);
    startHeartbeat();
    runMs(1000);
    const std::vector<Frame> rtc = framesOf(kReg, 12);
    ASSERT_EQ(rtc.size(), 1u);
    // Bit 24 of register 12's word is set while the RTC is off.
    EXPECT_EQ(rtc[0].words[0] >> 24 & 1, 1u);
    EXPECT_TRUE(framesOf(kGlobal, 23).empty()); // no time image without the RTC
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_EQ(view(hb[0]).GetHbTime(), 0.0);
}

TEST_F(ChipSimKnobs, ARestartedRtcCountsFromZeroAndLosesTheImage)
{
    chip.setTimeImage({1, 2, 3, 4});
    startHeartbeat();
    runMs(2500);
    chip.restartRtc();
    runMs(1000);
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 3u);
    EXPECT_DOUBLE_EQ(view(hb[1]).GetHbTime(), 2.0);
    // Heartbeats come at 1, 2 and 3 s, and the restart at 2.5 s, so the third reads 3.0 - 2.5 =
    // 0.5 s.
    EXPECT_DOUBLE_EQ(view(hb[2]).GetHbTime(), 0.5);
    EXPECT_EQ(chip.timeImage(), (std::array<u32, 4>{}));
}

TEST_F(ChipSimKnobs, APhaseJumpMovesTheHeartbeats)
{
    startHeartbeat();
    runMs(1500);
    chip.jumpHeartbeatPhase(19);
    runMs(1000);
    chip.jumpHeartbeatPhase(-40);
    runMs(1000);
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 3u);
    EXPECT_EQ(view(hb[0]).GetHbWord1(), 1000u);
    EXPECT_EQ(view(hb[1]).GetHbWord1(), 2019u);
    // At 3 s both jumps apply: 3000 + 19 - 40 = 2979.
    EXPECT_EQ(view(hb[2]).GetHbWord1(), 2979u);
}

TEST_F(ChipSimKnobs, LatePpsCapturesReportALaterTick)
{
    chip.knobs().ppsLateMs = 250;
    PpsCmd(kFs, &asicIf).SendOnChan0();
    VnMeRegPkt start(28, 2, &asicIf);
    start.SetWord(0, 1000);
    start.SetWord(1, 0xFF01);
    start.SendOnChan0();
    send();
    runMs(100);
    const std::vector<Frame> f = framesOf(kReg, 28);
    ASSERT_EQ(f.size(), 1u);
    // The capture is 250 ms late, so the reported tick is kFs / 4 past the 1000 written into word
    // 0.
    EXPECT_EQ(f[0].words[0], 1000 + kFs / 4);
}

// The engine's own receiver counts what reaches it: these faults cost exactly what they say.
class ChipSimLine : public ChipSimKnobs
{
protected:
    ChipSimLine() { router.Enable(); }
    void received(const u8* bytes, i16 count) override
    {
        ChipSimKnobs::received(bytes, count);
        // Passing the bytes to the engine's router too lets its statistics count what arrived.
        router.ParseChipData(bytes, count); // no link-ready packet here: counted, not delivered
    }
    const VnMePfmData& seen() const { return stats.GetPfmData(); }
};

TEST_F(ChipSimLine, NoiseCostsOneMalformedBytePerStrayByte)
{
    chip.line().noiseEvery = 2;
    chip.line().noiseBytes = 3;
    startHeartbeat();
    runMs(10000);
    EXPECT_EQ(seen().packetsReceived, 10u);
    // Ten heartbeats in 10 s, every second one with three stray bytes, make five bursts and 15
    // malformed bytes.
    EXPECT_EQ(seen().malformed, 5u * 3u);
    EXPECT_EQ(seen().rxCrcErrors, 0u);
}

TEST_F(ChipSimLine, CorruptedFramesFailTheirCrc)
{
    chip.line().corruptFrames = 2;
    startHeartbeat();
    runMs(5000);
    EXPECT_EQ(seen().rxCrcErrors, 2u);
    // All five heartbeats are counted as received, but only the three undamaged ones remain as
    // frames.
    EXPECT_EQ(seen().packetsReceived, 5u);
    EXPECT_EQ(frames().size(), 3u);
}

TEST_F(ChipSimLine, FramesSplitAtRandomAllArrive)
{
    port.splitAtRandom(42);
    startHeartbeat();
    for (int i = 0; i < 20; ++i)
    {
        readRegister(30, 40); // 168-byte answers: more than one slice each
        runMs(1000);
    }
    // 40 packets are the 20 register answers plus one heartbeat a second for 20 s.
    EXPECT_EQ(seen().packetsReceived, 40u);
    EXPECT_EQ(seen().malformed, 0u);
    EXPECT_EQ(seen().rxCrcErrors, 0u);
    bool uneven = false;
    for (i16 n : slices)
    {
        EXPECT_LE(n, 160);
        // Unsplit, an answer of 6 + 40 x 4 + 2 = 168 bytes arrives as 160 and 8, and a heartbeat
        // as 28, so any other size shows a random cut.
        uneven = uneven || (n != 160 && n != 8 && n != 28);
    }
    EXPECT_TRUE(uneven);
}

TEST_F(ChipSimLine, WithoutSplittingSlicesAreAtMost160Bytes)
{
    readRegister(30, 40);
    EXPECT_EQ(slices, (std::vector<i16>{160, 8}));
    EXPECT_EQ(seen().packetsReceived, 1u);
}

} // namespace
