// Engine settings: defaults, frequency plans, dump lines and the settings record.
#include "support/engine/FakeHost.h"

#include <cstring>

#include "vnposeng/settings/vnpe_settings.h"

using namespace VnTest;

namespace
{
class VnSettingsTest : public EngineTest
{
protected:
    std::string dump()
    {
        host.clearLog();
        settings.Dump();
        std::string all;
        for (const auto& t : host.logTexts())
        {
            all += t.substr(9); // without the "$000000I " prefix
        }
        return all;
    }
    VnSettingsImpl settings;
};

TEST_F(VnSettingsTest, DefaultsAreThoseOfPlanZero)
{
    EXPECT_EQ(settings.m_rfType, 1u);
    EXPECT_EQ(settings.m_oscHz, 10000000u);
    EXPECT_DOUBLE_EQ(settings.m_oscUnc, 2e-6);
    EXPECT_EQ(settings.m_refHz, 10000000u);
    EXPECT_EQ(settings.m_refPresent, 0);
    EXPECT_EQ(settings.m_sbasMode, 2u);
    EXPECT_EQ(settings.m_cntinParam, 2000);
    EXPECT_EQ(settings.m_features.LowWord(), 1u);
    EXPECT_EQ(settings.m_nvWritePeriodMs, 0u);
    u8 enable;
    u32 v[4];
    settings.GetFarStartSettings(enable, v[0], v[1], v[2], v[3]);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(v[0], 10800u);
    EXPECT_EQ(v[3], 2u);
}

struct PlanCase
{
    u32 plan;
    const char* line;
};

class VnSettingsPlanTest : public VnSettingsTest, public ::testing::WithParamInterface<PlanCase>
{
};

TEST_P(VnSettingsPlanTest, PlanSetsClocksAndDumpLine)
{
    logger.enableAll();
    settings.SetFreqPlan(GetParam().plan);
    EXPECT_NE(dump().find(GetParam().line), std::string::npos) << dump();
}

INSTANTIATE_TEST_SUITE_P(
    Plans, VnSettingsPlanTest,
    ::testing::Values(
        PlanCase{22, "VN_RF_TYPE(1) VN_FREQ_PLAN(22) - 16800,2000,100,G,26000,TCXO, 0 dB\n"},
        // Without a reference clock the previous reference frequency stays.
        PlanCase{5, "VN_RF_TYPE(1) VN_FREQ_PLAN(5) - 16200,2000,100,-,10000,TCXO, 0 dB\n"},
        PlanCase{37, "VN_FREQ_PLAN(37) - 16800,300,300,G,10000,TCXO, 0 dB\n"},
        PlanCase{38, "VN_FREQ_PLAN(38) - 10000,2000,500,G,10000,TCXO, 0 dB\n"},
        PlanCase{6, "VN_FREQ_PLAN(6) - 16367,2000,100,-,10000,TCXO, 0 dB\n"}));

TEST_F(VnSettingsTest, PlanWithoutReferenceKeepsThePreviousReferenceFrequency)
{
    settings.SetFreqPlan(22);
    settings.SetFreqPlan(5);
    EXPECT_EQ(settings.m_refHz, 26000000u);
    EXPECT_EQ(settings.m_refPresent, 0);
    EXPECT_DOUBLE_EQ(settings.m_refUnc, 1e-7);
}

TEST_F(VnSettingsTest, UnknownPlanAssertsAndKeepsClocks)
{
    EXPECT_VN_ASSERT(settings.SetFreqPlan(39));
    EXPECT_EQ(settings.m_oscHz, 10000000u);
}

TEST_F(VnSettingsTest, DumpShowsMasksHlvnFeaturesAndSbas)
{
    logger.enableAll();
    settings.SetLogFacMask(0x81);
    settings.SetRfType(VN_RF_DUNE7_HLVN);
    settings.SetHlvnRFSettings(0x1234, 3, 26000000);
    settings.SetFeature4(1);
    settings.SetFeature8(1);
    settings.SetRfAtt(VN_RF_ATT_6DB);
    const std::string text = dump();
    EXPECT_NE(text.find("SetLogFacMask(0x00000081)\nSetLogPriMask(0x000000FF)\n"),
              std::string::npos);
    EXPECT_NE(text.find("VN_RF_TYPE(5) VN_FREQ_PLAN(0) - 10000,2000,100,-,10000,TCXO, 6 dB\n"),
              std::string::npos);
    EXPECT_NE(text.find("RF wild base(0x00001234)\nRF clock div(3)\nRF ref freq(26000000)\n"),
              std::string::npos);
    EXPECT_NE(text.find("FeatureSet 00 02 03 \n"), std::string::npos);
    EXPECT_NE(text.find("SBAS high\n"), std::string::npos);

    settings.SetRfType(VN_RF_KESTREL);
    EXPECT_EQ(dump().find("RF wild base"), std::string::npos);
}

TEST_F(VnSettingsTest, HlvnReferenceDumpIsTheSameWhateverTheWidthOfLong)
{
    logger.enableAll();
    settings.SetRfType(VN_RF_KESTREL_HLVN);
    settings.SetHlvnRFSettings(0, 1, 0x80000000u);
    EXPECT_NE(dump().find("RF ref freq(-2147483648)\n"), std::string::npos);
}

TEST_F(VnSettingsTest, RecordCarriesPlanFlagsAndFeatureEight)
{
    logger.enableAll();
    settings.SetFreqPlan(22);
    settings.SetFeature8(1);
    settings.m_flagB = 0;
    host.clearLog();
    settings.WriteRecord();
    ASSERT_EQ(host.logTexts().size(), 1u);
    VnSlogDecoder decoder;
    VnSlogRecord* record = decoder.FeedLine(host.logTexts()[0].c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_ST));
    EXPECT_EQ(record->Version(), 3);

    VnSettingsImpl read;
    read.ReadRecord(*record);
    EXPECT_EQ(read.m_freqPlan, 22u);
    EXPECT_EQ(read.m_oscHz, 10000000u); // the plan's table is not applied
    EXPECT_EQ(read.m_flagA, 1);
    EXPECT_EQ(read.m_flagB, 0);
    EXPECT_TRUE(read.m_features.IsMember(3));
}

TEST_F(VnSettingsTest, PredictedOrbitKeyIsHeldButNeitherDumpedNorRecorded)
{
    EXPECT_EQ(settings.XeoKey(), nullptr);
    logger.enableAll();
    std::string before = dump();
    host.clearLog();
    settings.WriteRecord();
    std::vector<std::string> record = host.logTexts();
    const u8 key[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    const u8 iv[8] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8};
    settings.SetXeoKey(key, iv);
    ASSERT_NE(settings.XeoKey(), nullptr);
    EXPECT_EQ(std::memcmp(settings.XeoKey(), key, 8), 0);
    EXPECT_EQ(std::memcmp(settings.XeoKey() + 8, iv, 8), 0);
    EXPECT_EQ(dump(), before);
    host.clearLog();
    settings.WriteRecord();
    EXPECT_EQ(host.logTexts(), record);
}

TEST_F(VnSettingsTest, RecordVersionOneSetsOnlyThePlanAndVersionFourAsserts)
{
    VnSlogRecord v1(VN_SLOG_ST, 1);
    v1.PutI32(7);
    settings.m_flagA = 0;
    settings.ReadRecord(v1);
    EXPECT_EQ(settings.m_freqPlan, 7u);
    EXPECT_EQ(settings.m_flagA, 0);
    EXPECT_FALSE(settings.m_features.IsMember(3));

    VnSlogRecord v4(VN_SLOG_ST, 4);
    v4.PutI32(1);
    EXPECT_VN_ASSERT(settings.ReadRecord(v4));
}

TEST_F(VnSettingsTest, ShortRecordIsDroppedWhole)
{
    VnSlogRecord v3(VN_SLOG_ST, 3);
    v3.PutI32(9);
    v3.PutI32(0);
    settings.ReadRecord(v3);
    EXPECT_EQ(settings.m_freqPlan, 0u);
    EXPECT_EQ(settings.m_flagA, 1);
}
} // namespace
