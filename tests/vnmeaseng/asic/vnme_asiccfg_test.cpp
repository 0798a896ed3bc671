// Chip configuration: frequency plans per RF type, groups, time image, its log record, the
// work-block pools and the search-engine programming.
#include <cstring>
#include <string>
#include <vector>

#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/fakes/LoggedRecord.h"

namespace
{

class AsicCfgTest : public VnTest::EngineTest
{
protected:
    // The sender is enabled so that sent frames reach the fake host's chip-write log.
    AsicCfgTest() { sender.Enable(); }

    // Payload word i of a sent frame.
    static u32 word(const std::string& frame, int i)
    {
        // at() throws on a short frame, so a missing word fails the test instead of reading past
        // the payload.
        return VnTest::DecodeFrame(frame).words.at(static_cast<size_t>(i));
    }

    VnMeLinkStats stats;
    VnMePcktSender sender{&host, &stats};
    VnMeAsicPcktRouter router{nullptr, &stats};
    VnMeAsicCfg cfg;
    // Declared last because members start in declaration order and it takes the addresses of
    // sender, router and cfg.
    VnMeAsicIf asicIf{&sender, &router, &cfg};
};

// Values worked out from the plan formulas independently of the code.
struct PlanCase
{
    u32 rfType;
    u32 refHz;
    u32 sampleHz;
    u32 codeRateWord;
    f64 ifHz;
    u32 ncoWord;
    u32 r0;
    f32 ecpuHz;
    u8 spectralInv;
};

TEST_F(AsicCfgTest, FrequencyPlansPerRfType)
{
    const PlanCase cases[] = {
        {1, 0, 72000000, 596523236, -1020001.1737792984, 4234121856u, 67208, 4e7f, 0},
        {3, 0, 72000000, 596523236, -1020001.1737792984, 4234121856u, 460334, 4e7f, 0},
        {2, 16369000, 73227757, 586521760, -1023222.9043381349, 4234953046u, 471332, 39858148.0f,
         0},
        {6, 38400000, 74771666, 574411068, -5214998.027930271, 3995412037u, 51868023, 37385832.0f,
         1},
    };
    for (const PlanCase& c : cases)
    {
        SCOPED_TRACE(c.rfType);
        // A new configuration per case, so nothing set for an earlier type carries into the next.
        VnMeAsicCfg fresh;
        fresh.SetRefClock(c.refHz);
        // SetRfType returns false when a plan was made; the type-zero and no-divider tests show
        // true when there is none.
        EXPECT_FALSE(fresh.SetRfType(c.rfType, false));
        EXPECT_EQ(fresh.m_ulSampleClockHz, c.sampleHz);
        EXPECT_EQ(fresh.m_ulCodeRateWord, c.codeRateWord);
        EXPECT_NEAR(fresh.m_dIfHz, c.ifHz, 1e-6);
        EXPECT_EQ(fresh.m_ulCarrNcoWord, c.ncoWord);
        EXPECT_EQ(fresh.m_aulReg[0], c.r0);
        EXPECT_FLOAT_EQ(fresh.m_fEcpuClockHz, c.ecpuHz);
        EXPECT_EQ(fresh.m_ucSpectralInv, c.spectralInv);
        EXPECT_DOUBLE_EQ(fresh.m_dFreqScale, 4294967296.0 / fresh.m_dSampleClockHz);
        // The carrier scale is the frequency scale times the GPS L1 carrier of 1.57542 GHz.
        EXPECT_DOUBLE_EQ(fresh.m_dCarrNcoScale, fresh.m_dFreqScale * 1.57542e9);
        // The sample period goes back through the code-rate word: 596523236 / 2^32 / 1e7 is about
        // 1 / 72 MHz.
        EXPECT_DOUBLE_EQ(fresh.m_dSamplePeriod, c.codeRateWord / 4294967296.0 / 1e7);

        VnDspFreqPlan plan;
        fresh.GetFreqPlan(&plan);
        EXPECT_EQ(plan.m_ulCarrNcoWord, c.ncoWord);
        EXPECT_EQ(plan.m_ulRfType, c.rfType);
        EXPECT_DOUBLE_EQ(plan.m_dIfHz, fresh.m_dIfHz);
    }
}

TEST_F(AsicCfgTest, TypeDefaultsAndReferenceFollowing)
{
    cfg.SetRfType(1, false);
    EXPECT_EQ(cfg.m_ucRefFollows, 0);
    EXPECT_EQ(cfg.m_ulRefClockHz, 10000000u);
    EXPECT_EQ(cfg.m_ulEcpuRefClockHz, 15000000u);
    // Type 1 leaves the reference-following flag at 0, so a later reference clock does not change
    // the ECPU reference.
    cfg.SetRefClock(26000000); // not followed for type 1
    EXPECT_EQ(cfg.m_ulEcpuRefClockHz, 15000000u);

    VnMeAsicCfg kestrel;
    kestrel.SetRefClock(16369000);
    kestrel.SetRfType(2, true);
    EXPECT_EQ(kestrel.m_aulReg[2], 5713534u);
    EXPECT_EQ(kestrel.m_aulReg[5], 321u);
    EXPECT_EQ(kestrel.m_aulReg[1], 2648576u);
    // For type 2 the ECPU reference follows the reference clock that was set.
    EXPECT_EQ(kestrel.m_ulEcpuRefClockHz, 16369000u);

    VnMeAsicCfg hlvn; // type 6 above 26 MHz runs on half the reference
    hlvn.SetRefClock(38400000);
    hlvn.SetRfType(6, false);
    EXPECT_EQ(hlvn.m_ulRefClockHz, 19200000u);
    EXPECT_EQ(hlvn.m_ulSynthMult, 686033033u);
    EXPECT_EQ(hlvn.m_ucSampleDiv, 21);
}

TEST_F(AsicCfgTest, SynthesiserTypesUseThePushedRfSettings)
{
    // 16.384 MHz x 1536000 x 2 / 2^15 / 16 = 96 MHz sample clock, and the ECPU clock is half of
    // that.
    cfg.m_ulSynthMult = 1536000; // at most 24 bits: 2^15 units
    cfg.m_ucSampleDiv = 16;
    cfg.m_ulRfRefClockHz = 16384000;
    EXPECT_FALSE(cfg.SetRfType(5, false));
    EXPECT_EQ(cfg.m_ulRefClockHz, 16384000u);
    EXPECT_EQ(cfg.m_ulSampleClockHz, 96000000u);
    EXPECT_FLOAT_EQ(cfg.m_fEcpuClockHz, 48e6f);
    EXPECT_EQ(cfg.m_ucSpectralInv, 1);
    // Back to a plain front end: no inversion left over for the clock and mode words.
    cfg.SetRfType(1, false);
    EXPECT_EQ(cfg.m_ucSpectralInv, 0);

    // Without a divider there is no plan, and nothing divides by zero.
    VnMeAsicCfg noDiv;
    noDiv.m_ulRfRefClockHz = 16384000;
    noDiv.m_ulSynthMult = 1536;
    EXPECT_TRUE(noDiv.SetRfType(4, false));
    EXPECT_EQ(noDiv.m_ulSampleClockHz, 0u);
}

// The sample clock and the code-rate word (2^32 / fs x 1e7) are 32-bit chip words: RF settings
// that give a sample clock they cannot hold leave no plan instead of a wrapped word.
TEST_F(AsicCfgTest, SampleClocksTheChipWordsCannotHoldLeaveNoPlan)
{
    struct Case
    {
        u32 synthMult;
        u8 divider;
        bool planned;
    };
    // 16.384 MHz x multiplier x 2 / 2^15 / divider.
    const Case kCases[] = {
        {1536000, 16, true},     // 96 MHz
        {1536000, 150, true},    // 10.24 MHz
        {1536000, 160, false},   // 9.6 MHz: the code-rate word would need 33 bits
        {3140, 96, false},       // 32.7 kHz
        {0xFFFFFFFFu, 1, false}, // 8.4 GHz: beyond a 32-bit sample clock
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.synthMult);
        SCOPED_TRACE(c.divider);
        VnMeAsicCfg synth;
        synth.m_ulSynthMult = c.synthMult;
        synth.m_ucSampleDiv = c.divider;
        synth.m_ulRfRefClockHz = 16384000;
        // The return value is the inverse of whether a plan was made.
        EXPECT_EQ(synth.SetRfType(5, false), !c.planned);
        EXPECT_EQ(synth.m_ulSampleClockHz != 0, c.planned);
    }
}

TEST_F(AsicCfgTest, TypeZeroHasNoPlanAndClearsTheClocks)
{
    cfg.SetRfType(1, false);
    cfg.m_ulCntInHz = 26000000;
    // Type 0 returns true, zeroes every clock and scale, and sets reference following to 1.
    EXPECT_TRUE(cfg.SetRfType(0, false));
    EXPECT_EQ(cfg.m_ulCntInHz, 0u);
    EXPECT_EQ(cfg.m_ulRefClockHz, 0u);
    EXPECT_EQ(cfg.m_ulEcpuRefClockHz, 0u);
    EXPECT_EQ(cfg.m_ulSampleClockHz, 0u);
    EXPECT_EQ(cfg.m_dIfHz, 0.0);
    EXPECT_EQ(cfg.m_dFreqScale, 0.0);
    EXPECT_EQ(cfg.m_ucRefFollows, 1);
}

TEST_F(AsicCfgTest, ReferenceClocksOutsideTheTablesAssert)
{
    EXPECT_EQ(VnMeAsicCfg::RefClockMultiplier(15360000), 857541291u);
    EXPECT_EQ(VnMeAsicCfg::RefClockParam(15360000, 3), 176);
    EXPECT_EQ(VnMeAsicCfg::RefClockParam(19680000, 0), 68);
    // 15 MHz is in neither reference table, so the lookup asserts, as do types 6 and 2 that need
    // it.
    EXPECT_VN_ASSERT(VnMeAsicCfg::RefClockMultiplier(15000000));

    VnMeAsicCfg hlvn;
    hlvn.SetRefClock(15000000);
    EXPECT_VN_ASSERT(hlvn.SetRfType(6, false));
    VnMeAsicCfg kestrel;
    kestrel.SetRefClock(15000000);
    EXPECT_VN_ASSERT(kestrel.SetRfType(2, false));
}

TEST_F(AsicCfgTest, SetGroupStoresTwoBitsPerChannel)
{
    logger.enableAll();
    // Two bits per channel: group 2 on channel 3 is 2 << 6 = 0x80, and group 3 on channel 11 is 3
    // << 22 = 0xC00000.
    EXPECT_EQ(cfg.SetGroup(3, 2), 0x80u);
    // Setting the same group again reports kNoChange.
    EXPECT_EQ(cfg.SetGroup(3, 2), VnMeAsicCfg::kNoChange);
    EXPECT_EQ(cfg.SetGroup(11, 3), 0xC00080u);
    EXPECT_EQ(cfg.SetGroup(3, 0), 0xC00000u);
    EXPECT_NE(host.logText().find("<VnMeAsicCfg::SetGroup><CHN3> <GRP2> m_ulGroups=0x00000080"),
              std::string::npos);
    // Channel 12 is out of range and asserts.
    EXPECT_VN_ASSERT(cfg.SetGroup(12, 1));
}

// The four words as the RTC push writes them, with its check byte.
void RtcImage(u32* w, bool invalid)
{
    w[0] = 123456789;
    w[1] = 0x1234;
    w[3] = 0x00ABCDEF;
    w[2] = ((0x5Au << 8) | 0x07u) << 16;
    VnMeCrc8 crc;
    // The check byte is the complement of the CRC-8 over all four words, taken while its own byte
    // is still zero, and is placed in bits 8 to 15 of word 2.
    w[2] |= (~crc.UpdateWords(w, 4) & 255u) << 8;
    if (invalid)
    {
        // Flipping the whole check byte makes the image fail its check.
        w[2] ^= 0xFF00;
    }
}

TEST_F(AsicCfgTest, TimeImageIsValidOnlyWithTheComplementedCheckByte)
{
    u32 w[4];
    RtcImage(w, false);
    cfg.StoreTimeWords(0, 4, w);
    EXPECT_TRUE(cfg.IsTimeImageValid());
    // Seconds are word 3 times 256 plus the top byte of word 2, over 4096.
    EXPECT_DOUBLE_EQ(cfg.TimeImageSeconds(), (0x00ABCDEF * 256.0 + 0x5A) / 4096.0);

    RtcImage(w, true);
    cfg.StoreTimeWords(0, 4, w);
    EXPECT_FALSE(cfg.IsTimeImageValid());

    // Positions wrap at four; more than four words store four.
    const u32 more[6] = {10, 11, 12, 13, 14, 15};
    // Starting at position 2, the six words land at positions 2, 3, 0 and 1, and 14 and 15 are not
    // stored.
    cfg.StoreTimeWords(2, 6, more);
    EXPECT_EQ(cfg.m_aulTimeImage[2], 10u);
    EXPECT_EQ(cfg.m_aulTimeImage[1], 13u);

    cfg.Reset(1);
    EXPECT_EQ(cfg.m_aulTimeImage[2], 0u);
    // Reset(1) clears the image and sets the after-image field to 2.
    EXPECT_EQ(cfg.m_ucAfterTimeImage, 2);
}

TEST_F(AsicCfgTest, TrackingPoolHandsOutThreeBlocksAndTakesThemBack)
{
    void* a = cfg.AllocTrkMem();
    void* b = cfg.AllocTrkMem();
    void* c = cfg.AllocTrkMem();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(cfg.AllocTrkMem(), nullptr);
    // Every byte is the user's: filling whole blocks keeps them taken.
    std::memset(b, 0, VN_ME_TRK_BLOCK_BYTES);
    std::memset(a, 0xFF, VN_ME_TRK_BLOCK_BYTES);
    std::memset(c, 0, VN_ME_TRK_BLOCK_BYTES);
    EXPECT_EQ(cfg.AllocTrkMem(), nullptr);

    int foreign = 0;
    // A pointer that is not one of the pool's blocks is ignored, with no assertion and no slot
    // freed.
    cfg.FreeTrkMem(&foreign);
    EXPECT_EQ(cfg.AllocTrkMem(), nullptr);
    cfg.FreeTrkMem(b);
    // The freed block is the next one handed out.
    EXPECT_EQ(cfg.AllocTrkMem(), b);

    cfg.Reset(1);
    // Reset(1) returns all tracking blocks to the pool.
    EXPECT_NE(cfg.AllocTrkMem(), nullptr);
}

TEST_F(AsicCfgTest, Bit2dPoolChecksWhatIsGivenBack)
{
    // 31 x 20 four-byte words, 2480 bytes per block, and the pool holds two of them.
    EXPECT_EQ(sizeof(VnMeBit2dMem), 31u * 20u * 4u);
    EXPECT_TRUE(cfg.HasFreeBit2dMem());
    VnMeBit2dMem* a = cfg.AllocBit2dMem();
    VnMeBit2dMem* b = cfg.AllocBit2dMem();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_FALSE(cfg.HasFreeBit2dMem());
    EXPECT_EQ(cfg.AllocBit2dMem(), nullptr);

    // Freeing null is ignored, while a double free or a foreign block asserts.
    cfg.FreeBit2dMem(nullptr);
    EXPECT_FALSE(cfg.HasFreeBit2dMem());
    cfg.FreeBit2dMem(a);
    EXPECT_TRUE(cfg.HasFreeBit2dMem());
    EXPECT_VN_ASSERT(cfg.FreeBit2dMem(a));
    VnMeBit2dMem foreign;
    EXPECT_VN_ASSERT(cfg.FreeBit2dMem(&foreign));
}

TEST_F(AsicCfgTest, SearchModeIsSentOnlyWhenItChanges)
{
    cfg.SetRfType(1, false);
    u32 g = 0, flag = 0, step = 0, count = 0;
    EXPECT_FLOAT_EQ(cfg.ProgramSrchMode(1, 5, &asicIf, &g, &flag, &step, &count), 2010.0f);
    EXPECT_EQ(g, 2u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(step, 6112091u);
    // The first call programs the chip with exactly one frame.
    ASSERT_EQ(host.chipWrites().size(), 1u);
    const std::string& f = host.chipWrites()[0];
    EXPECT_EQ(static_cast<u8>(f[3]), 0x6F);
    EXPECT_EQ(static_cast<u8>(f[4]), 4);
    const u32 expected[6] = {0x10000000u, 0x27940000u, 0x250103E7u,
                             0x005D435Bu, 0x96095DFDu, 0x09050015u};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(word(f, i), expected[i]) << i;
    }

    // The same mode and argument again send nothing; the duration is kept per mode index.
    cfg.ProgramSrchMode(1, 5, &asicIf, &g, &flag, &step, &count);
    EXPECT_EQ(host.chipWrites().size(), 1u);
    EXPECT_EQ(cfg.m_ausSrchDuration[1], 2010);

    // An argument of 0 returns 0 and clears the stored duration.
    EXPECT_EQ(cfg.ProgramSrchMode(1, 0, &asicIf, &g, &flag, &step, &count), 0.0f);
    EXPECT_EQ(cfg.m_ausSrchDuration[1], 0);
    // Mode 4 returns 0 and writes nothing.
    EXPECT_EQ(cfg.ProgramSrchMode(4, 5, &asicIf, &g, &flag, &step, &count), 0.0f);
    EXPECT_EQ(host.chipWrites().size(), 1u);
}

TEST_F(AsicCfgTest, FixedBinAndSingleGroupModes)
{
    cfg.SetRfType(1, false);
    u32 g = 0, flag = 0, step = 0, count = 0;
    EXPECT_FLOAT_EQ(cfg.ProgramSrchMode(0, 3, &asicIf, &g, &flag, &step, &count), 3010.0f);
    EXPECT_EQ(step, 4811646u);
    EXPECT_EQ(count, 1500u);
    EXPECT_EQ(word(host.chipWrites().back(), 2), 0x030105DBu);
    EXPECT_EQ(word(host.chipWrites().back(), 4), 0x76063EA9u);

    // Mode 2 reports one group where mode 1 reported two.
    EXPECT_FLOAT_EQ(cfg.ProgramSrchMode(2, 6, &asicIf, &g, &flag, &step, &count), 310.0f);
    EXPECT_EQ(g, 1u);
    EXPECT_EQ(step, 16038821u);
    EXPECT_EQ(word(host.chipWrites().back(), 0), 0x20000000u);
    EXPECT_EQ(word(host.chipWrites().back(), 2), 0x0300012Bu);
}

TEST_F(AsicCfgTest, ConfigRecordRoundTripsThroughTheLog)
{
    logger.enableAll();
    cfg.SetRefClock(16369000);
    cfg.SetRfType(2, false);
    cfg.m_aulReg[7] = 77;
    cfg.m_aulReg[8] = 88;
    cfg.SetGroup(1, 3);
    // Cleared so that the last logged record is the configuration record.
    host.clearLog();
    cfg.LogConfig();

    const auto record = VnMeTest::lastLoggedRecord(host);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_AC));

    VnMeAsicCfg back;
    ASSERT_TRUE(back.ReadConfig(record.get()));
    EXPECT_EQ(back.m_ulSampleClockHz, cfg.m_ulSampleClockHz);
    EXPECT_EQ(back.m_dIfHz, cfg.m_dIfHz);
    EXPECT_EQ(back.m_ulCarrNcoWord, cfg.m_ulCarrNcoWord);
    // Channel 1 in group 3 gives 3 << 2 = 0xC.
    EXPECT_EQ(back.m_ulGroups, 0xCu);
    EXPECT_EQ(back.m_aulReg[2], 5713534u);
    EXPECT_EQ(back.m_aulReg[7], 77u);
    EXPECT_EQ(back.m_aulReg[8], 0u); // R8 is not taken back
}

TEST_F(AsicCfgTest, ConfigRecordOfALaterVersionOrCutShortIsRefused)
{
    VnSlogRecord later(VN_SLOG_AC, 2);
    // Only version 1 records are read; a later version asserts.
    EXPECT_VN_ASSERT(cfg.ReadConfig(&later));

    VnSlogRecord shortRec(VN_SLOG_AC, 1);
    shortRec.PutU32(26000000);
    cfg.m_ulCntInHz = 5;
    // A record cut short is refused and leaves the configuration unchanged, so nothing is applied
    // in part.
    EXPECT_FALSE(cfg.ReadConfig(&shortRec));
    EXPECT_EQ(cfg.m_ulCntInHz, 5u);

    VnSlogRecord other(VN_SLOG_RS, 1);
    // A record of another type is refused without an assertion.
    EXPECT_FALSE(cfg.ReadConfig(&other));
}

} // namespace
