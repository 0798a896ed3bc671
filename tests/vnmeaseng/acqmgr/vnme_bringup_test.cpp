// The chip bring-up against the chip simulator: every RF type from reset to the running chip,
// the clocks it reports, and each fault ending as a dead chip without stopping the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "support/engine/MeasEngHarness.h"
#include "vnmeaseng/acqmgr/vnme_ecpuimages.h"
#include "vnmeaseng/asic/vnme_crc8.h"

namespace
{

using VnTest::MeasEngHarness;

const u8 kReg = 0x40;
const u8 kGlobal = 0x6F;
const u8 kIdPatchGuard = 22;
const u8 kIdDownload = 23;
const u8 kIdChecksum = 24;
const u8 kIdEcpuReset = 34;
const u8 kIdHeartbeat = 2;
const u8 kIdSysCmd01 = 1;
const u8 kIdCapture = 43;
const u8 kIdRfMode = 50;
const u8 kRptHeartbeat = 11;
const u8 kRptChecksum = 21;
const u32 kRomA0 = 0x4240C4C1;
const u32 kRomFerry = 0x153FDA8A;

// A time image the chip's battery kept: words 0, 1, the byte C and the RTC time, with its check.
std::array<u32, 4> TimeImage(u32 w0, u16 w1, u8 c, f64 seconds)
{
    const f64 x = seconds * 4096.0;
    const u32 w3 = static_cast<u32>(x / 256.0);
    const u32 r = static_cast<u32>(x - w3 * 256.0) & 255u;
    std::array<u32, 4> w = {w0, w1, ((r << 8) | c) << 16, w3};
    const u8 crc = VnMeCrc8().UpdateWords(w.data(), 4);
    w[2] |= static_cast<u32>(static_cast<u8>(~crc)) << 8;
    return w;
}

// The expected patch checksum: the byte sum with the CRC-8 of the bytes on top.
u32 PatchSum(const u8* b, u16 n)
{
    u32 sum = 0;
    for (u16 i = 0; i < n; ++i)
    {
        sum += b[i];
    }
    return (sum & 0x00FFFFFFu) | static_cast<u32>(VnMeCrc8().UpdateBytes(b, n)) << 24;
}

class BringUp : public VnTest::EngineTest
{
protected:
    void SetUp() override { logger.enableAll(); }

    // Index of the first journal entry at or after from with the channel byte and id.
    static int indexOf(const MeasEngHarness& h, u8 channelByte, u8 id, int from = 0)
    {
        const auto& j = h.journal();
        for (size_t i = static_cast<size_t>(from); i < j.size(); ++i)
        {
            if (j[i].channelByte == channelByte && j[i].id == id &&
                j[i].kind != VnChipSim::Inbound::kSyncRun &&
                j[i].kind != VnChipSim::Inbound::kLinkMarker)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // A dead chip, reported once, and the engine still running.
    void expectDeadOnly(const MeasEngHarness& h)
    {
        EXPECT_EQ(h.pe.dead, 1u);
        EXPECT_TRUE(h.pe.started.empty());
        EXPECT_TRUE(host.stopReasons().empty());
        EXPECT_TRUE(host.logged("ASIC dead!!! \n"));
    }
};

struct TypeCase
{
    u32 rfType;
    int resetId;   // controller reset frame: 22 (image), 34 (reset command), -1 (none)
    size_t pieces; // patch download pieces
    size_t idles;  // idle commands with a response pending
    bool rfMode;   // RF mode command after the identification
};

class BringUpTypes : public BringUp, public ::testing::WithParamInterface<TypeCase>
{
};

TEST_P(BringUpTypes, ReachesTheRunningChipWithItsFramesInOrder)
{
    const TypeCase& c = GetParam();
    MeasEngHarness h(host, MeasEngHarness::ChipFor(c.rfType));
    h.configure(c.rfType);
    ASSERT_TRUE(h.me->TurnAsicOn());
    ASSERT_TRUE(h.runUntilReady(5000));
    h.runForMs(3000);

    ASSERT_EQ(h.pe.started.size(), 1u);
    EXPECT_EQ(h.pe.dead, 0u);
    EXPECT_TRUE(host.stopReasons().empty());
    EXPECT_EQ(h.pe.started[0].rtcValid, 0); // the chip's image is empty

    const bool patch = c.pieces > 0;
    const int reset = c.resetId < 0 ? 0 : indexOf(h, kGlobal, static_cast<u8>(c.resetId));
    const int query = indexOf(h, kReg, 0, reset);
    const int reg12 = indexOf(h, kReg, 12, query + 1);
    const int core = indexOf(h, kReg, 4, reg12);
    const int hb = indexOf(h, kGlobal, kIdHeartbeat, core);
    const int sys = indexOf(h, kGlobal, kIdSysCmd01, hb);
    ASSERT_GE(reset, 0);
    EXPECT_LT(reset, query);
    EXPECT_LT(query, reg12);
    EXPECT_LT(reg12, core);
    EXPECT_LT(core, hb);
    EXPECT_LT(hb, sys);
    EXPECT_EQ(h.framesOf(kGlobal, kIdSysCmd01).at(0).words, std::vector<u32>{30000});
    EXPECT_EQ(h.framesOf(kGlobal, 14).size(), 8u); // controller parameter rows
    EXPECT_EQ(h.framesOf(kGlobal, kIdRfMode).size(), c.rfMode ? 1u : 0u);
    EXPECT_EQ(indexOf(h, kGlobal, kIdEcpuReset) >= 0, c.resetId == kIdEcpuReset);
    EXPECT_EQ(h.chip.stats().syncRuns > 0, patch);

    size_t idles = 0;
    for (u8 ch = 0; ch < 12; ++ch)
    {
        idles += h.framesOf(static_cast<u8>(0x61 + ch), 0).size();
    }
    EXPECT_EQ(idles, c.idles);

    // The patch: pieces of at most 100 bytes after the ROM checksum, then the guard and the
    // checksum request over the patch's size.
    const auto downloads = h.framesOf(kGlobal, kIdDownload);
    const size_t imagePieces = c.resetId == kIdPatchGuard ? 1 : 0; // the reset image
    ASSERT_EQ(downloads.size(), imagePieces + c.pieces);
    if (patch)
    {
        EXPECT_EQ(downloads.back().words.size(), 1u + (VN_ME_PATCH_A1_SIZE + 3) / 4);
        const auto sums = h.framesOf(kGlobal, kIdChecksum);
        ASSERT_EQ(sums.size(), 2u); // the ROM's, then the patch's
        EXPECT_EQ(sums[1].words, std::vector<u32>{static_cast<u32>(VN_ME_PATCH_A1_SIZE) << 16});
        EXPECT_TRUE(h.chip.patchActive());
        EXPECT_TRUE(host.logged("INIT_STAGE M: Received Patch checksum"));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, BringUpTypes,
                         ::testing::Values(TypeCase{1, kIdPatchGuard, 1, 0, false},
                                           TypeCase{2, kIdPatchGuard, 1, 12, false},
                                           TypeCase{3, kIdEcpuReset, 0, 0, true},
                                           TypeCase{5, -1, 1, 0, true},
                                           TypeCase{6, -1, 1, 0, true}));

TEST_F(BringUp, RevisionA0PatchGoesOutInPiecesOf100Bytes)
{
    VnChipSim::ChipConfig chip = MeasEngHarness::ChipFor(2);
    chip.romChecksum = kRomA0;
    MeasEngHarness h(host, chip);
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));

    auto pieces = h.framesOf(kGlobal, kIdDownload);
    pieces.erase(pieces.begin()); // the controller's reset image
    ASSERT_EQ(pieces.size(), 8u);
    for (size_t k = 0; k < pieces.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(pieces[k].words[0] & 0xFFFF, 100u * k); // target offset
        EXPECT_EQ(pieces[k].words.size(), k < 7 ? 26u : 12u);
    }
    EXPECT_EQ(h.me->AcqMgr().AsicInit().GetRevision(), 1u);
    EXPECT_EQ(h.pe.dead, 0u);
}

TEST_F(BringUp, StartReportsHeartbeatCaptureAndRate)
{
    MeasEngHarness h(host, MeasEngHarness::ChipFor(2));
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    ASSERT_EQ(h.pe.started.size(), 1u);
    const auto& s = h.pe.started[0];
    EXPECT_EQ(s.asicMs, 1000u); // the completing heartbeat's millisecond count
    EXPECT_EQ(s.rateValid, 1);
    EXPECT_GT(s.captureMs, 0.0);
    EXPECT_LT(s.captureMs, 1000.0);
    EXPECT_NEAR(s.rate, s.captureMs / 1000.0, 0.01); // the reference count in seconds
    EXPECT_EQ(h.framesOf(kGlobal, kIdCapture).at(0).words, std::vector<u32>{16});
}

TEST_F(BringUp, ValidImageCarriesIntoItsHighWord)
{
    VnChipSim::ChipConfig chip = MeasEngHarness::ChipFor(2);
    chip.rtcStartCounts = 100 * 4096; // the RTC reads 100 s at power-on
    MeasEngHarness h(host, chip);
    const u32 low = 0xFFFFFFFFu - 20000;
    h.chip.setTimeImage(TimeImage(low, 7, 0x5A, 50.0)); // kept at 50 s
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    ASSERT_EQ(h.pe.started.size(), 1u);
    const auto& s = h.pe.started[0];
    EXPECT_EQ(s.rtcValid, 1);
    EXPECT_EQ(s.rtc, 0x5A);
    EXPECT_EQ(s.counterHigh, 8); // the 51 s since the image carried out of the low word
    const u32 elapsed = s.counterLow - low;
    EXPECT_GE(elapsed, 50000u);
    EXPECT_LE(elapsed, 52000u);
}

TEST_F(BringUp, RtcBelowItsImageIsNotValid)
{
    VnChipSim::ChipConfig chip = MeasEngHarness::ChipFor(2);
    chip.rtcStartCounts = 100 * 4096;
    MeasEngHarness h(host, chip);
    h.chip.setTimeImage(TimeImage(1000, 1, 3, 500.0)); // the RTC restarted since
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    ASSERT_EQ(h.pe.started.size(), 1u);
    EXPECT_EQ(h.pe.started[0].rtcValid, 0);
    EXPECT_EQ(h.pe.started[0].counterLow, 0u);
    EXPECT_TRUE(host.logged("NVRAM data is INVALID"));
}

TEST_F(BringUp, RtcOffRewritesItsControlAndCapturesNothing)
{
    MeasEngHarness h(host, MeasEngHarness::ChipFor(2));
    h.chip.knobs().rtcOff = true;
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    EXPECT_TRUE(host.logged("RTC is off, no High Speed RTC available"));
    EXPECT_TRUE(h.framesOf(kGlobal, kIdCapture).empty());
    const auto writes = h.framesOf(kReg, 12);
    ASSERT_EQ(writes.size(), 3u); // the read, then the two writes
    const u32 v = 1u << 24;       // what the chip read back
    const u32 v1 = (v & ~0xC7FFu) | 0x2800u;
    EXPECT_EQ(writes[1].words, std::vector<u32>{v1});
    EXPECT_EQ(writes[2].words, std::vector<u32>{(v1 & ~0x800u) | 0x1000u});
    ASSERT_EQ(h.pe.started.size(), 1u);
    EXPECT_EQ(h.pe.started[0].rateValid, 0);
    EXPECT_EQ(h.pe.started[0].rate, 0.0);
}

// A chip whose answers the test writes itself.
class ScriptedBringUp : public BringUp
{
protected:
    static VnChipSim::ChipConfig Silent(u32 rfType) { return MeasEngHarness::ChipFor(rfType); }
    // Through the link step into "on" with the identification answered there.
    void toIdentified(MeasEngHarness& h, u32 rfType)
    {
        h.chip.line().silent = true;
        h.configure(rfType);
        h.me->TurnAsicOn();
        h.runForMs(300);
        h.inject(kReg, 0, {MeasEngHarness::ChipIdFor(rfType)});
        h.runForMs(250);
        ASSERT_TRUE(host.logged("INIT_STAGE B"));
        h.inject(kReg, 0, {MeasEngHarness::ChipIdFor(rfType)});
        ASSERT_TRUE(host.logged("INIT_STAGE F"));
    }
    static std::vector<u32> Heartbeat(u32 ms) { return {ms * 16368u, ms, 0, 0, 0}; }
};

TEST_F(ScriptedBringUp, HeartbeatWhileTheCaptureIsPendingIsIgnored)
{
    MeasEngHarness h(host, Silent(3));
    toIdentified(h, 3);
    h.inject(kReg, 12, {0}); // the RTC runs: its capture is asked for
    h.inject(kGlobal, kRptHeartbeat, Heartbeat(1000));
    EXPECT_TRUE(host.logged("Ignore HB : T=T V=F R=F ROM=F\n"));
    EXPECT_TRUE(h.pe.started.empty());
    h.runForMs(2100); // no capture: the answer timeout ends it
    EXPECT_TRUE(host.logged("INIT_STAGE Error .. timed out waiting for response from ASIC\n"));
    expectDeadOnly(h);
}

TEST_F(ScriptedBringUp, LatePatchChecksumIsStillChecked)
{
    for (const bool good : {true, false})
    {
        SCOPED_TRACE(good);
        host.clearLog();
        MeasEngHarness h(host, Silent(2));
        toIdentified(h, 2);
        h.inject(kReg, 12, {1u << 24}); // RTC off: nothing to capture
        h.inject(kGlobal, kRptChecksum, {0xD041CC64});
        h.runForMs(20); // the patch checksum is asked for
        ASSERT_EQ(h.framesOf(kGlobal, kIdChecksum).size(), 2u);
        h.inject(kGlobal, kRptHeartbeat, Heartbeat(1000));
        h.runForMs(1);
        ASSERT_TRUE(h.me->AcqMgr().IsReady()); // complete before the patch checksum came
        ASSERT_EQ(h.pe.started.size(), 1u);

        u8 image[VN_ME_PATCH_A1_SIZE];
        VnMePatchA1(2, image);
        const u32 sum = PatchSum(image, VN_ME_PATCH_A1_SIZE);
        h.inject(kGlobal, kRptChecksum, {good ? sum : sum + 1});
        h.runForMs(1);
        EXPECT_EQ(h.pe.dead, good ? 0u : 1u);
        EXPECT_TRUE(host.stopReasons().empty());
        // Once answered, a further checksum changes nothing.
        h.inject(kGlobal, kRptChecksum, {sum});
        h.runForMs(1);
        EXPECT_EQ(h.pe.dead, good ? 0u : 1u);
        if (good)
        {
            EXPECT_TRUE(host.logged("INIT_STAGE M: Ignoring unrequested patch checksum"));
        }
    }
}

TEST_F(ScriptedBringUp, ChecksumWithoutAPatchIsIgnored)
{
    MeasEngHarness h(host, Silent(3));
    toIdentified(h, 3); // type 3 takes no patch
    h.inject(kGlobal, kRptChecksum, {0x12345678});
    EXPECT_TRUE(host.logged("INIT_STAGE M: Ignoring unrequested patch checksum = (12345678)"));
    h.inject(kReg, 12, {1u << 24});
    h.inject(kGlobal, kRptHeartbeat, Heartbeat(1000));
    h.runForMs(1);
    EXPECT_EQ(h.pe.started.size(), 1u);
    EXPECT_EQ(h.pe.dead, 0u);
}

TEST_F(ScriptedBringUp, SilenceInOnIsADeadChipAfter2000Ms)
{
    MeasEngHarness h(host, Silent(2));
    h.chip.line().silent = true;
    h.configure(2);
    h.me->TurnAsicOn();
    h.runForMs(300);
    h.inject(kReg, 0, {MeasEngHarness::ChipIdFor(2)});
    const u32 on = host.timeMs() + 201; // "on" is entered 200 ms after the link-ready packet
    h.runToMs(on);
    ASSERT_TRUE(host.logged("INIT_STAGE B"));
    h.runToMs(on + 2000);
    EXPECT_EQ(h.pe.dead, 0u);
    h.runToMs(on + 2001 + 1);
    expectDeadOnly(h);
}

TEST_F(BringUp, SilentChipIsDeadAfterTheLinkWait)
{
    MeasEngHarness h(host, MeasEngHarness::ChipFor(2));
    h.chip.line().silent = true;
    h.configure(2);
    h.me->TurnAsicOn();
    // 75 + 200 + 1500 + 75 ms, each timer firing 1 ms after its time has passed.
    h.runToMs(75 + 200 + 1500 + 75 + 3);
    EXPECT_EQ(h.pe.dead, 0u);
    h.runToMs(75 + 200 + 1500 + 75 + 4);
    expectDeadOnly(h);
}

struct FaultCase
{
    const char* name;
    u32 rfType;
    std::function<void(MeasEngHarness&)> fault;
    const char* logLine;
};

class BringUpFaults : public BringUp, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(BringUpFaults, EndAsADeadChipWithoutStoppingTheEngine)
{
    const FaultCase& c = GetParam();
    VnChipSim::ChipConfig chip = MeasEngHarness::ChipFor(c.rfType == 0 ? 2 : c.rfType);
    MeasEngHarness h(host, chip);
    h.configure(c.rfType);
    c.fault(h);
    h.me->TurnAsicOn();
    h.runForMs(8000);
    EXPECT_TRUE(host.logged(c.logLine)) << c.logLine;
    expectDeadOnly(h);
    EXPECT_TRUE(h.me->AcqMgr().AsicInit().HasFailed());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BringUpFaults,
    ::testing::Values(FaultCase{"WrongId", 2,
                                [](MeasEngHarness& h) { h.chip.knobs().reportedId = 0x12345678; },
                                "ASIC mismatch = (12345678)\n"},
                      FaultCase{"UnknownType", 0, [](MeasEngHarness&) {}, "UNKNOWN ASIC\n"},
                      FaultCase{"UnknownRom", 2,
                                [](MeasEngHarness& h) { h.chip.knobs().wrongRomChecksum = true; },
                                "INIT_STAGE H: Received ECPU code ROM checksum = INVALID!\n"},
                      FaultCase{"WrongPatchSum", 2,
                                [](MeasEngHarness& h) { h.chip.knobs().wrongPatchSum = true; },
                                "INIT_STAGE M: Patch checksum mismatch"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// A reference clock the plan tables lack is a host setting: refused where it enters, the chip
// then has no type and dies at its identification.
TEST_F(BringUp, ReferenceClockWithoutPlanLeavesNoType)
{
    for (const u32 type : {2u, 6u})
    {
        SCOPED_TRACE(type);
        host.clearLog();
        MeasEngHarness h(host, MeasEngHarness::ChipFor(type));
        h.me->SetRefClockParams(12345678, 2000, 500);
        h.me->SetRfType(type);
        EXPECT_TRUE(host.logged("VnMeasEng::SetRfType: no frequency plan for"));
        EXPECT_EQ(h.me->AsicCfg().m_ulRfType, 0u);
        h.me->TurnAsicOn();
        h.runForMs(8000);
        EXPECT_TRUE(host.logged("UNKNOWN ASIC\n"));
        EXPECT_EQ(h.pe.dead, 1u);
        EXPECT_TRUE(host.stopReasons().empty());
    }
}

TEST_F(BringUp, FerryChipIsRefused)
{
    VnChipSim::ChipConfig chip = MeasEngHarness::ChipFor(2);
    chip.romChecksum = kRomFerry;
    MeasEngHarness h(host, chip);
    h.configure(2);
    h.me->TurnAsicOn();
    h.runForMs(8000);
    EXPECT_TRUE(host.logged("INIT_STAGE J: Error: FERRY chip version no longer supported."));
    expectDeadOnly(h);
}

TEST_F(BringUp, UnknownRomOfTheSynthTypesRunsAsA1)
{
    MeasEngHarness h(host, MeasEngHarness::ChipFor(5));
    h.chip.knobs().wrongRomChecksum = true;
    h.configure(5);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    EXPECT_TRUE(host.logged("INIT_STAGE H: KR5300 patch A1+ - TBD\n"));
    EXPECT_EQ(h.me->AcqMgr().AsicInit().GetRevision(), 2u);
}

TEST_F(BringUp, RepeatedPatchChecksumChangesNothing)
{
    MeasEngHarness h(host, MeasEngHarness::ChipFor(2));
    h.chip.knobs().repeatPatchSum = true;
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    h.runForMs(2000);
    EXPECT_EQ(host.loggedCount("INIT_STAGE M: Received Patch checksum"), 1u);
    EXPECT_EQ(host.loggedCount("INIT_STAGE M: Ignoring unrequested patch checksum"), 1u);
    EXPECT_EQ(h.pe.dead, 0u);
    EXPECT_EQ(h.pe.started.size(), 1u);
}

} // namespace
