// The standard members: the landed stores reach the instance and each other.
#include "EngineHost.h"

#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"

using namespace VnTest;

namespace
{
class VnPeStdMembersTest : public EngineHostTest
{
protected:
    static constexpr u32 kWeek = 1316;
    static constexpr u32 kLms = 1000000;

    void SetUp() override
    {
        ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
        pe = static_cast<VnEngineImplStd*>(engine)->GetPosEng();
        ASSERT_NE(pe, nullptr);
    }

    VnPosEng* pe = nullptr;
};

TEST_F(VnPeStdMembersTest, ChipStartReachesTheTimeManager)
{
    pe->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    EXPECT_EQ(pe->Members().time->GetCurrentLms(), kLms);
    EXPECT_FALSE(pe->Members().time->IsTimeValid());
    EXPECT_FALSE(pe->IsResetRequested());
}

TEST_F(VnPeStdMembersTest, SubframesFromTheChipRebuildAnEphemerisTheRebuildCanCarry)
{
    const std::vector<VnPeTest::RinexEph> all =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_FALSE(all.empty());
    const VnAsstEph eph = VnPeTest::RinexToAsst(all.front());
    VnPeTimeManager* time = dynamic_cast<VnPeTimeManager*>(pe->Members().time);
    ASSERT_NE(time, nullptr);
    time->SetCurentAsicLms(kLms);
    time->SetCurentAsicLms(kLms, kWeek, (eph.toe * 16 - 600) * 1000u, 1000000);

    VnAsstEph back{};
    EXPECT_FALSE(pe->GetAsstEph(eph.svIndex, back));
    VnNavSubFrame frame[3];
    VnPeTest::EncodeEph(eph, kWeek % 1024, eph.toe * 16 / 6 + 1, frame);
    for (const VnNavSubFrame& sf : frame)
    {
        pe->SetDataSubFrame(sf);
    }
    ASSERT_TRUE(pe->GetAsstEph(eph.svIndex, back));
    EXPECT_EQ(back.toe, eph.toe);
    EXPECT_EQ(back.svIndex, eph.svIndex);
}

TEST_F(VnPeStdMembersTest, UtcTimeIsConvertedBeforeItIsForwarded)
{
    VnUtcTime utc = {2025, 3, 1, 12, 0, 0, 0, 0, 1000};
    EXPECT_TRUE(pe->SetUtcTime(utc, 1));
    utc.month = 13; // not a date: nothing to forward
    EXPECT_FALSE(pe->SetUtcTime(utc, 1));
}
} // namespace
