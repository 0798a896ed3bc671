// Scripted exchanges: the engine's builders make each request of the bring-up and of the time
// services, the chip answers, and the answers are read with the engine's decoders and checked
// against what the chip's clocks say.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ChipSimFixture.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_regpkt.h"

namespace
{

using ChipSimTestKit::Frame;
using VnChipSim::kNsPerMs;

// Channel bytes of register answers and of global answers, as framesOf matches them.
const u8 kReg = 0x40;
const u8 kGlobal = 0x6F;
// The chip's ticks per second: tick counts are divided by it to get seconds.
const u32 kFs = 16367667;

// Each helper ends with send(), so the chip has handled the bytes by the time the test reads
// frames; TearDown then checks that the link stayed free of errors.
class ChipSimExchange : public ChipSimTestKit::ChipSimTest
{
protected:
    void readRegister(u8 id, u16 words = 1)
    {
        VnMeCmdPkt(id, VN_CMD_CLASS_REG, words, &asicIf).FinishShort(0);
        send();
    }
    void writeRegister(u8 id, const std::vector<u32>& words)
    {
        VnMeRegPkt reg(id, static_cast<u16>(words.size()), &asicIf);
        for (u16 i = 0; i < words.size(); ++i)
        {
            reg.SetWord(i, words[i]);
        }
        reg.SendOnChan0();
        send();
    }
    void startHeartbeat()
    {
        HeartbeatCmd(4, &asicIf).SendOnChan0();
        send();
    }
    // The patch as the bring-up loads it: pieces of at most 100 bytes, then the guard.
    void download(const std::vector<u8>& image)
    {
        // An image of 744 bytes goes as seven pieces of 100 at offsets 0 to 600 and a last piece
        // of 44 at offset 700, all before one guard command.
        for (std::size_t at = 0; at < image.size(); at += 100)
        {
            const u16 n = static_cast<u16>(std::min<std::size_t>(100, image.size() - at));
            DataDownloadCmd(static_cast<u16>(at), n, image.data() + at, &asicIf).SendOnChan0();
        }
        PatchGuardCmd(1, &asicIf).SendOnChan0();
        send();
    }

    void TearDown() override
    {
        if (!cleanLink)
        {
            return;
        }
        // The engine's numbering and framing never upset the chip.
        EXPECT_EQ(chip.stats().sequenceErrors, 0u);
        EXPECT_EQ(chip.stats().crcErrors, 0u);
        EXPECT_EQ(chip.stats().malformed, 0u);
    }

    // Cleared by a test that damages or drops frames on purpose, so TearDown skips its zero-error
    // checks.
    bool cleanLink = true;
};

TEST_F(ChipSimExchange, IdentificationQueryIsAnsweredWithTenBytes)
{
    // Raw bytes go straight to the port, without the engine's builders; bytes 5 to 8 of the answer
    // are read little-endian as one word.
    std::vector<u8> query(16, 0x80);
    query.insert(query.end(), {0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC});
    port.write(query);
    ASSERT_EQ(raw.size(), 10u);
    EXPECT_EQ(raw[5] | raw[6] << 8 | raw[7] << 16 | static_cast<u32>(raw[8]) << 24, 0x200D87F1u);
}

TEST_F(ChipSimExchange, LinkSyncThenIdentificationPacket)
{
    VnMeCmdPkt(0, 0, VnMeCmdPkt::kMaxWords, &asicIf).SendSyncSequence();
    readRegister(0);
    const std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].channelByte, kReg);
    EXPECT_EQ(f[0].id, 0);
    EXPECT_EQ(f[0].sequence, 0); // the first frame after power-on
    EXPECT_EQ(f[0].words, std::vector<u32>{0x200D87F1u});
    EXPECT_EQ(chip.stats().syncRuns, 1u);
    EXPECT_EQ(chip.stats().linkMarkers, 1u);
}

TEST_F(ChipSimExchange, RtcStatusReadIsFollowedByTheTimeImage)
{
    const u32 image[4] = {123456, 2200, 0x00AB0000, 777};
    // Writes the image from position 0; the next read of register 12 brings its own answer and
    // then the image as a second, global frame.
    TimeSetCmd(0, 4, image, &asicIf).SendOnChan0();
    send();
    readRegister(12);
    const std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].id, 12);
    EXPECT_EQ(f[0].words[0] >> 24 & 1, 0u); // the RTC runs
    EXPECT_EQ(f[1].channelByte, kGlobal);
    EXPECT_EQ(f[1].id, 23); // the engine stores it from position 0x2F17 - 0x2F17
    EXPECT_EQ(f[1].words, std::vector<u32>(image, image + 4));
}

TEST_F(ChipSimExchange, TimeSetFromALaterPositionWrapsRoundTheImage)
{
    const u32 words[4] = {1, 2, 3, 4};
    // Starting at position 2, word k goes to (2 + k) mod 4: 1 to 2, 2 to 3, 3 to 0, 4 to 1, giving
    // {3, 4, 1, 2}.
    TimeSetCmd(2, 4, words, &asicIf).SendOnChan0();
    send();
    EXPECT_EQ(chip.timeImage(), (std::array<u32, 4>{3, 4, 1, 2}));
}

TEST_F(ChipSimExchange, RomChecksumThenPatchChecksumOverTheBytesReceived)
{
    // Without arguments the command gets a fixed word; the second one, given a start and a length,
    // covers the downloaded bytes.
    PatchChecksumCmd(&asicIf).SendOnChan0();
    send();
    std::vector<u8> image(744);
    for (std::size_t i = 0; i < image.size(); ++i)
    {
        image[i] = static_cast<u8>(i * 37 + 11);
    }
    download(image);
    EXPECT_TRUE(chip.patchActive());
    PatchChecksumCmd(0, static_cast<u16>(image.size()), &asicIf).SendOnChan0();
    send();

    u32 sum = 0;
    for (u8 b : image)
    {
        sum += b;
    }
    // The low 24 bits hold the byte sum and the top byte holds the CRC-8; 744 bytes of at most 255
    // each sum to at most 189720, under 2^24, so the mask keeps the whole sum.
    const u32 expected =
        (sum & 0xFFFFFF) | static_cast<u32>(VnMeCrc8().UpdateBytes(image.data(), 744)) << 24;
    const std::vector<Frame> f = framesOf(kGlobal, 21);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].words, std::vector<u32>{0xD041CC64u});
    EXPECT_EQ(f[1].words, std::vector<u32>{expected});
    EXPECT_EQ(f[1].sequence, f[0].sequence + 1);
}

TEST_F(ChipSimExchange, ControllerResetsByImageAndByCommandButNotByAWrongGuard)
{
    // Guard 0, a single 101-byte download and guard 1 together count as one controller reset and
    // leave no patch active.
    PatchGuardCmd(0, &asicIf).SendOnChan0();
    const std::vector<u8> init(101, 0x42);
    DataDownloadCmd(0, 101, init.data(), &asicIf).SendOnChan0();
    PatchGuardCmd(1, &asicIf).SendOnChan0();
    send();
    EXPECT_EQ(chip.stats().controllerResets, 1u);
    EXPECT_FALSE(chip.patchActive());

    EcpuResetCmd(&asicIf).SendOnChan0();
    send();
    EXPECT_EQ(chip.stats().controllerResets, 2u);

    // A one-word global command of id 34 sent with Send(0): the chip rejects it, and the reset
    // count stays at 2.
    VnMeCmdPkt bad(34, VN_CMD_CLASS_GLOBAL, 1, &asicIf);
    bad.SetField(0x12345678, 0, 0, 0xFFFFFFFFu);
    bad.Send(0);
    send();
    EXPECT_EQ(chip.stats().controllerResets, 2u);
    EXPECT_EQ(chip.stats().rejected, 1u);
}

TEST_F(ChipSimExchange, StandbyStopsTheChipUntilTheNextFrame)
{
    startHeartbeat();
    runMs(1000);
    StandbyCmd(&asicIf).SendOnChan0();
    send();
    EXPECT_TRUE(chip.inStandby());
    // In standby the 3000 ms bring no heartbeat beyond the one at 1000 ms; the register read then
    // wakes the chip and is answered.
    runMs(3000);
    EXPECT_EQ(framesOf(kGlobal, 11).size(), 1u);
    readRegister(0);
    EXPECT_FALSE(chip.inStandby());
    EXPECT_EQ(framesOf(kReg, 0).size(), 1u);
}

TEST_F(ChipSimExchange, HeartbeatsEverySecondWithTickAndRtc)
{
    startHeartbeat();
    runMs(5000);
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 5u);
    for (std::size_t i = 0; i < hb.size(); ++i)
    {
        SCOPED_TRACE(i);
        const VnMeRspPacket p = view(hb[i]);
        EXPECT_EQ(p.GetHbWord1(), 1000 * (i + 1));
        EXPECT_EQ(hb[i].sequence, i); // 0 after power-on, then counting
        // The heartbeat time, as the engine reads it, is the latching tick's time.
        const f64 t = p.GetHbWord1() / 1000.0 + p.GetHbByte19() / (256.0 * kFs);
        EXPECT_NEAR(t, static_cast<f64>(p.GetHbWord0()) / kFs, 1.0 / (256.0 * kFs));
        EXPECT_DOUBLE_EQ(p.GetHbTime(), i + 1.0); // the RTC started with the chip
    }
}

TEST_F(ChipSimExchange, HeartbeatPhaseFollowsTheCommand)
{
    startHeartbeat();
    runMs(1500);
    // With phase 456, the first 1500 ms give one heartbeat, at 1000; the next two land at 2456 and
    // 3456, inside the 3500 ms run.
    HeartbeatCmd(4, 456, 0, &asicIf).SendOnChan0();
    send();
    runMs(2000);
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 3u);
    EXPECT_EQ(view(hb[1]).GetHbWord1(), 2456u);
    EXPECT_EQ(view(hb[2]).GetHbWord1(), 3456u);
}

// The millisecond count wraps 2.5 s after power-on: heartbeats stay a second apart in time, their
// counts a second apart on the counter's circle.
class ChipSimNearWrap : public ChipSimTestKit::ChipSimTest
{
protected:
    static VnChipSim::ChipConfig NearWrap()
    {
        VnChipSim::ChipConfig c;
        // The count reaches 0xFFFFFFFF after 2500 ms and wraps to 0 one millisecond later.
        c.clock.startMs = 0xFFFFFFFFu - 2500u;
        return c;
    }
    ChipSimNearWrap() : ChipSimTest(NearWrap()) {}
};

TEST_F(ChipSimNearWrap, HeartbeatsRunASecondApartAcrossTheCountsWrap)
{
    HeartbeatCmd(4, &asicIf).SendOnChan0();
    send();
    runMs(6000);
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 6u);
    for (std::size_t i = 1; i < hb.size(); ++i)
    {
        SCOPED_TRACE(i);
        const VnMeRspPacket a = view(hb[i - 1]), b = view(hb[i]);
        // Unsigned subtraction keeps the gap across the wrap: from 2^32 - 500 to 500 the u32
        // difference is 1000.
        EXPECT_EQ(b.GetHbWord1() - a.GetHbWord1(), 1000u);
        EXPECT_NEAR(static_cast<f64>(b.GetHbWord0() - a.GetHbWord0()) / kFs, 1.0, 1e-6);
    }
}

TEST_F(ChipSimExchange, HeartbeatPollReadsTheStatusByte)
{
    readRegister(6);
    const std::vector<Frame> f = framesOf(kReg, 6);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(view(f[0]).GetByte(2) & 63, 0);
}

TEST_F(ChipSimExchange, ReferenceTimeCaptureStampsTheChipTime)
{
    runMs(1234);
    // Capture 16 is answered at once, stamped 1234 ms with bit 31 of word 3 set; capture 1 in the
    // next test waits for a pulse and has that bit clear.
    CaptureCmd(16, &asicIf).SendOnChan0();
    send();
    const std::vector<Frame> f = framesOf(kReg, 12);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].words.size(), 5u);
    const VnMeRspPacket p = view(f[0]);
    EXPECT_EQ(p.GetW3Bit31(), 1);
    EXPECT_NEAR(p.GetTimeStamp(), 1234.0, 1e-6);
    // GetRefTimeRate takes its rate from cfg, so the reference clock is set first; the tolerance
    // is 256 ticks at that rate.
    cfg.SetRefClock(16367667);
    EXPECT_NEAR(p.GetRefTimeRate(&cfg), 1.234, 256.0 / 16367667);
}

TEST_F(ChipSimExchange, SyncInCaptureComesAtTheNextPulse)
{
    runMs(300);
    CaptureCmd(1, &asicIf).SendOnChan0();
    send();
    EXPECT_TRUE(frames().empty());
    // There is no answer at 300 ms; the 1000 ms stamp shows the capture came at the pulse, not at
    // the command.
    runMs(1000);
    const std::vector<Frame> f = framesOf(kReg, 12);
    ASSERT_EQ(f.size(), 1u);
    const VnMeRspPacket p = view(f[0]);
    EXPECT_EQ(p.GetW3Bit31(), 0);
    EXPECT_NEAR(p.GetTimeStamp(), 1000.0, 1e-6);
}

TEST_F(ChipSimExchange, PpsEdgesCapturedAndAdjusted)
{
    const u32 period = kFs; // one second of ticks
    PpsCmd(period, &asicIf).SendOnChan0();
    send();
    // Start at kFs / 2 ticks, half a second in, with period kFs: edges at 0.5, 1.5 and 2.5 s fall
    // inside 2600 ms, giving three frames.
    writeRegister(28, {kFs / 2, 0xFF01}); // start half a second in, enabled
    runMs(2600);
    std::vector<Frame> f = framesOf(kReg, 28);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].words[0], kFs / 2);
    EXPECT_EQ(f[1].words[0], kFs / 2 + period);
    EXPECT_EQ(f[2].words[0], kFs / 2 + 2 * period);

    // -1000 cast to u32 is 4294966296; the edge due at 3.5 s comes 1000 ticks early, at kFs / 2 +
    // 3 * kFs - 1000.
    PpsCmd(static_cast<u32>(-1000), period, &asicIf).SendOnChan0(); // next edge 1000 ticks early
    send();
    runMs(1000);
    f = framesOf(kReg, 28);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[3].words[0], kFs / 2 + 3 * period - 1000);

    writeRegister(28, {0, 0xFF00}); // disabled
    runMs(3000);
    EXPECT_EQ(framesOf(kReg, 28).size(), 4u);
}

TEST_F(ChipSimExchange, PpsStartTickIsTheCountersNextShowingOfIt)
{
    runMs(1000);
    PpsCmd(kFs, &asicIf).SendOnChan0();
    send();
    // After 1000 ms the counter is near kFs, past kFs / 2, and reaches it again only after the
    // 32-bit wrap, about 2^32 / kFs ≈ 262 s away, far beyond the 10 s run.
    writeRegister(28, {kFs / 2, 1}); // already past: it comes round after the 32-bit wrap
    runMs(10000);
    EXPECT_TRUE(framesOf(kReg, 28).empty());
}

TEST_F(ChipSimExchange, CntinCountShowsTheOscillatorOffset)
{
    // A second chip, with its oscillator 500 ppb fast and on its own port, gets the engine's last
    // write, the count request.
    VnChipSim::ChipConfig config;
    config.clock.oscillatorPpb = 500;
    VnChipSim::Chip fast(config);
    std::vector<u8> out;
    VnChipSim::InProcessPort fastPort(fast,
                                      [&](const u8* b, i16 n) { out.insert(out.end(), b, b + n); });
    CntinCmd(26000000, &asicIf).SendOnChan0();
    fastPort.write(lastWrite());
    fastPort.runForMs(999);
    EXPECT_TRUE(out.empty());
    fastPort.runForMs(1);
    const std::vector<Frame> f = ChipSimTestKit::splitFrames(out);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].channelByte, kReg);
    EXPECT_EQ(f[0].id, 9);
    const VnMeRspPacket p = view(f[0]);
    // The ratio times 26000000 over kFs, minus one, gives the offset, expected to be 500e-9 within
    // one tick's resolution.
    const f64 offset = p.GetWordRatio() * 26000000.0 / kFs - 1.0;
    EXPECT_NEAR(offset, 500e-9, 1.0 / kFs); // a count resolves one tick
}

TEST_F(ChipSimExchange, IdleCommandRestartsTheChannelsNumbering)
{
    // Two requests on channel 3 and one on channel 11: both of channel 3's answers come numbered
    // 0, and channel 11's answer comes on channel byte 0x6C.
    IdleChanCmd(&asicIf).SendAwaitResponse(3);
    IdleChanCmd(&asicIf).SendAwaitResponse(3);
    IdleChanCmd(&asicIf).SendAwaitResponse(11);
    send();
    const std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].channelByte, 0x64);
    // The channel-idle status: event 5 of id 255, which the engine's router names 0x2205.
    EXPECT_EQ(f[0].id, 255);
    EXPECT_EQ(f[0].words, std::vector<u32>{5});
    EXPECT_EQ(f[0].sequence, 0);
    EXPECT_EQ(f[1].sequence, 0);
    EXPECT_EQ(f[2].channelByte, 0x6C);
}

TEST_F(ChipSimExchange, ChipNumberingSkipsZeroAfterTheWrap)
{
    startHeartbeat();
    runMs(258000);
    const std::vector<Frame> hb = framesOf(kGlobal, 11);
    ASSERT_EQ(hb.size(), 258u);
    EXPECT_EQ(hb[0].sequence, 0);
    EXPECT_EQ(hb[255].sequence, 255);
    EXPECT_EQ(hb[256].sequence, 1);
    EXPECT_EQ(hb[257].sequence, 2);
}

TEST_F(ChipSimExchange, DamagedAndMisnumberedFramesAreReportedBack)
{
    SysCmd01(1, &asicIf).SendOnChan0(); // index 15, sequence 0
    SysCmd01(2, &asicIf).SendOnChan0(); // 1: lost on the way
    SysCmd01(3, &asicIf).SendOnChan0(); // 2
    // Frame 1 is never written and one bit of frame 2's byte 8 is flipped, so its CRC fails; frame
    // 3 then arrives after the gap.
    std::string damaged = host.chipWrites()[2];
    damaged[8] ^= 0x01;
    port.write(reinterpret_cast<const u8*>(host.chipWrites()[0].data()),
               host.chipWrites()[0].size());
    port.write(reinterpret_cast<const u8*>(damaged.data()), damaged.size());
    SysCmd01(4, &asicIf).SendOnChan0(); // 3, after the lost 1 and the damaged 2
    port.write(reinterpret_cast<const u8*>(host.chipWrites()[3].data()),
               host.chipWrites()[3].size());

    const std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), 2u);
    // Two reports follow: one on channel byte 0x60, and a global status of id 255 whose middle
    // byte holds 1, the sequence the chip waited for, and whose top byte holds 3, the one that
    // came.
    EXPECT_EQ(f[0].channelByte, 0x60);
    EXPECT_EQ(f[0].id, 0xFD);
    EXPECT_EQ(f[0].words, std::vector<u32>{0x016F});
    EXPECT_EQ(f[1].channelByte, kGlobal);
    EXPECT_EQ(f[1].id, 255);
    EXPECT_EQ(f[1].words[0] & 0xFFFF, 6u); // code 0x2206 to the engine
    EXPECT_EQ(f[1].words[0] >> 16 & 0xFF, 1u);
    EXPECT_EQ(f[1].words[0] >> 24, 3u);
    EXPECT_EQ(chip.stats().crcErrors, 1u);
    EXPECT_EQ(chip.stats().sequenceErrors, 1u);
    cleanLink = false;
}

} // namespace
