// Aiding-time filter: entries by id propagated to a time, the aided set, the system time.
#include "support/engine/FakeHost.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"

namespace
{

class AidTmTest : public VnTest::EngineTest
{
protected:
    AidTmTest()
    {
        logger.enableAll();
        clear(&aiding);
        aiding.sysTime = 100.0345;
        aiding.sysTimeUnc = 2e-6;
        aiding.timeStamp = 1010;
        VnMeAidSv& a = aiding.sv[3];
        a.svId = 7;
        a.msCount = 5000;
        a.flags = 0x41;
        a.codeOffset = 0.0734;
        a.codeOffsetUnc = 1e-5;
        a.doppler = 2e-6;
        a.dopplerUnc = 1e-8;
        a.dopplerRate = -1e-9;
        a.elevation = 35;
        aiding.sv[9] = a;
        aiding.sv[9].codeOffset = 0.01; // a second entry for the same id is never read
    }
    static void clear(VnMeSatAiding* record)
    {
        *record = VnMeSatAiding();
        for (VnMeAidSv& sv : record->sv)
        {
            sv.svId = VnMeAidSv::kUnused;
        }
    }

    VnMeSatAiding aiding;
    VnMeAidTm aidTm;
};

TEST_F(AidTmTest, NothingWithoutAidingOrWithoutTheSatellite)
{
    EXPECT_EQ(aidTm.GetAid(7, 1010), nullptr);
    aidTm.SetAiding(&aiding);
    EXPECT_EQ(aidTm.GetAid(8, 1010), nullptr);
    EXPECT_EQ(aidTm.GetAid(VnMeAidSv::kUnused, 1010), nullptr);
    const VnMeAidSv* a = aidTm.GetAid(7, 1010);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codeOffset, 0.0734); // at the stamp: the entry itself
    EXPECT_EQ(a->flags, 0x41u);
    EXPECT_EQ(a->elevation, 35);
}

TEST_F(AidTmTest, EntryIsPropagatedToTheTime)
{
    aidTm.SetAiding(&aiding);
    const VnMeAidSv* a = aidTm.GetAid(7, 3010); // 2 s on
    ASSERT_NE(a, nullptr);
    const f64 s = 2.0;
    const f64 dop = 2e-6 - 1e-9 * s;
    EXPECT_EQ(a->msCount, 7000u);
    EXPECT_DOUBLE_EQ(a->doppler, dop);
    EXPECT_DOUBLE_EQ(a->codeOffsetUnc, 1e-5 + 1e-8 * s);
    EXPECT_DOUBLE_EQ(a->codeOffset, 0.0734 + dop * s + 0.5 * -1e-9 * s * s);
    EXPECT_EQ(aiding.sv[3].codeOffset, 0.0734); // the record itself is untouched

    // 40 s on is beyond the 16-bit difference: it wraps to 25.536 s back.
    a = aidTm.GetAid(7, 41010);
    const f64 back = -25.536;
    EXPECT_EQ(a->msCount, 5000u - 25536u);
    EXPECT_DOUBLE_EQ(a->doppler, 2e-6 - 1e-9 * back);
    EXPECT_DOUBLE_EQ(a->codeOffsetUnc, 1e-5 + 1e-8 * back);
    // Only the low 16 bits of the time count.
    EXPECT_DOUBLE_EQ(aidTm.GetAid(7, 3010 + 0x10000u)->codeOffset,
                     0.0734 + dop * s + 0.5 * -1e-9 * s * s);
}

TEST_F(AidTmTest, AidedSetCollectsEveryRecordsSatellites)
{
    aidTm.SetAiding(&aiding);
    VnMeSatAiding next;
    clear(&next);
    next.sv[0].svId = 12;
    next.sv[15].svId = 40;
    next.sv[5].svId = 200; // no such satellite: not a set member
    aidTm.SetAiding(&next);
    EXPECT_EQ(aidTm.GetAidedSet().Count(), 3u);
    EXPECT_TRUE(aidTm.GetAidedSet().IsMember(7));
    EXPECT_TRUE(aidTm.GetAidedSet().IsMember(12));
    EXPECT_TRUE(aidTm.GetAidedSet().IsMember(40));
    EXPECT_EQ(aidTm.GetAid(7, 1010), nullptr); // only the latest record is read
    aidTm.SetAiding(nullptr);
    EXPECT_FALSE(aidTm.HasAiding());
    EXPECT_EQ(aidTm.GetAidedSet().Count(), 3u);
}

TEST_F(AidTmTest, SystemTimeCountsFromTheBitBoundaryOfTheStamp)
{
    aidTm.SetAiding(&aiding);
    f64 unc = 0.0;
    // Stamp 1010 is 10 ms into its bit (from 1000); the system time's bit starts at 100.02 s.
    EXPECT_NEAR(aidTm.GetAidSysTm(2000, &unc), 1.0 + 100.02, 1e-12);
    EXPECT_EQ(unc, 2e-6);
    EXPECT_NEAR(aidTm.GetAidSysTm(900, nullptr), -0.1 + 100.02, 1e-12);
    EXPECT_NE(host.logText().find("<DbgMkf> <GetAidSysTm> <TimeStamptLms=1010> "
                                  "<PeGlbSysTm=100.034500>\n"),
              std::string::npos);
    EXPECT_NE(host.logText().find("<DbgMkf> <GetAidSysTm> <TargetLms=2000> "
                                  "<FiltGlbSysTm=101.020000>\n"),
              std::string::npos);

    // Across the counter's wrap the target is a little after the stamp.
    aiding.timeStamp = 0xFFFFFFF0u; // 4294967280: its bit starts at 4294967280
    EXPECT_NEAR(aidTm.GetAidSysTm(0x10, nullptr), 0.032 + 100.02, 1e-12);
}

TEST_F(AidTmTest, SystemTimeWithoutAidingIsAnAssertion)
{
    EXPECT_VN_ASSERT(aidTm.GetAidSysTm(0, nullptr));
}

} // namespace
