// The standard members: the landed stores reach the instance and each other.
#include "EngineHost.h"

#include <cmath>

#include "support/engine/MeasSetBuilder.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "support/navdata/vnpe_xeocrypt.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/instance/vnpe_std_members.h"
#include "vnwaasmsg.h"

using namespace VnTest;

namespace
{
// SetUp starts a periodic request and keeps the loaded instance with its standard members. A
// failed ASSERT there ends the test before the body.
class VnPeStdMembersTest : public EngineHostTest
{
protected:
    // kWeek is the RINEX file's week. kLms is the chip millisecond count given to the time
    // manager.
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

// A chip start sets the current lms but does not make time valid, and it requests no reset.
TEST_F(VnPeStdMembersTest, ChipStartReachesTheTimeManager)
{
    pe->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    EXPECT_EQ(pe->Members().time->GetCurrentLms(), kLms);
    EXPECT_FALSE(pe->Members().time->IsTimeValid());
    EXPECT_FALSE(pe->IsResetRequested());
}

// Time is set to (eph.toe*16 - 600) seconds of week, given in ms. The encoder gets the week mod
// 1024 and eph.toe*16/6 + 1.
TEST_F(VnPeStdMembersTest, SubframesFromTheChipRebuildAnEphemerisTheRebuildCanCarry)
{
    const std::vector<VnChipSim::NavRecord> all =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_FALSE(all.empty());
    const VnAsstEph eph = VnPeTest::RinexToAsst(all.front());
    VnPeTimeManager* time = dynamic_cast<VnPeTimeManager*>(pe->Members().time);
    ASSERT_NE(time, nullptr);
    time->SetCurentAsicLms(kLms);
    time->SetCurentAsicLms(kLms, kWeek, (eph.toe * 16 - 600) * 1000u, 1000000);

    VnAsstEph back{};
    // No ephemeris exists for the satellite until its subframes arrive.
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
    // A real date returns true. Month 13 makes SetUtcTime return false without forwarding.
    VnUtcTime utc = {2025, 3, 1, 12, 0, 0, 0, 0, 1000};
    EXPECT_TRUE(pe->SetUtcTime(utc, 1));
    utc.month = 13; // not a date: nothing to forward
    EXPECT_FALSE(pe->SetUtcTime(utc, 1));
}
} // namespace

namespace
{
// Stores() casts the assistance member to VnPeAsstMgr to reach its individual stores.
class VnPeStdStoresTest : public VnPeStdMembersTest
{
protected:
    VnPeAsstMgr& Stores() { return *dynamic_cast<VnPeAsstMgr*>(pe->Members().asst); }

    static VnMeWaasMsg Message(u16 sv, u8 type)
    {
        // Builds a message for sv with type; type also goes into bits 18 upward of word 0.
        VnMeWaasMsg msg{};
        msg.svId = sv;
        msg.type = type;
        msg.msg[0] = 0x53u << 24 | static_cast<u32>(type) << 18;
        msg.msg[1] = 5u << 29 >> 3; // URA 5 at bits 35..38
        return msg;
    }
};

TEST_F(VnPeStdStoresTest, LoadingLeavesTheBuiltInAlmanacAndPagesReplaceIt)
{
    // The chip's start reads the stored data; with GPS time unknown every built-in entry is
    // kept as stale.
    EXPECT_TRUE(Stores().m_alm.Stale().IsEmpty());
    // With time unknown, 31 built-in almanac entries become stale. GetAsstAlm then returns false
    // for entry 1.
    pe->AsicStarted(kLms, 7, 0, 0x5A, 0, 0.0, 0.0, 0);
    EXPECT_EQ(Stores().m_alm.Stale().Count(), 31u);
    VnAsstAlm back{};
    EXPECT_FALSE(pe->GetAsstAlm(1, back));

    const std::vector<VnChipSim::NavRecord> all =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_FALSE(all.empty());
    VnAsstAlm alm{};
    alm.svIndex = static_cast<u8>(all.front().prn - 1);
    alm.e = 12345;
    alm.toa = 128;
    // 5153.6 × 2048 = 10554572.8, truncated to 10554572, which the page must carry back exactly.
    alm.sqrtA = static_cast<u32>(5153.6 * 2048);
    u32 page25[10];
    u32 page[10];
    VnPeTest::Page25DataWords(51, alm.toa, 36, 1, page25);
    // The page's satellite number is svIndex + 1, the RINEX prn, while GetAsstAlm takes svIndex.
    VnPeTest::AlmPageDataWords(alm, alm.svIndex + 1u, page);
    pe->SetDataSubFrame(VnPeTest::EncodeSubframe(4, 5, 4005, page25));
    pe->SetDataSubFrame(VnPeTest::EncodeSubframe(4, 5, 4010, page));
    ASSERT_TRUE(pe->GetAsstAlm(alm.svIndex, back));
    EXPECT_EQ(back.e, alm.e);
    EXPECT_EQ(back.sqrtA, alm.sqrtA);
}

// The range-aid generator needs the stored ephemeris, a host reference position and known time
// before ComputeEntry succeeds.
TEST_F(VnPeStdStoresTest, RangeAidingTimesSignalsAndForgetsDeletedEphemerides)
{
    const std::vector<VnChipSim::NavRecord> all =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_FALSE(all.empty());
    const VnChipSim::NavRecord& r = all.front();
    VnPeAsstMgr& asst = Stores();
    ASSERT_NE(asst.m_rangeAid, nullptr);
    ASSERT_TRUE(asst.m_eph.SetAsstEph(VnPeTest::RinexToAsst(r), 1));
    VnAsstPos pos = {35.160875, 139.613837, 70.15, 30.0, 50.0};
    asst.m_refPos.SetRefPos(pos, VNPE_REFPOS_HOST, nullptr);
    VnPeTimeManager* time = dynamic_cast<VnPeTimeManager*>(pe->Members().time);
    ASSERT_NE(time, nullptr);
    time->SetCurentAsicLms(kLms);
    // Here r.toe is used directly in seconds, while the converted eph.toe is multiplied by 16
    // elsewhere in this file.
    time->SetCurentAsicLms(kLms, kWeek, static_cast<u32>(r.toe) * 1000u, 1000000);
    ASSERT_TRUE(asst.m_rangeAid->ComputeEntry(r.prn, kLms, VNPE_SAT_FROM_EPH));

    // The time manager takes the satellite's transit time from the generator's entry.
    const f64 delay = asst.m_rangeAid->GetEntry(r.prn)->codeDelay;
    u32 unc = 0;
    // TransitMs is the rounded negated codeDelay in ms. A codeDelay of -0.0712 s, for example,
    // gives 71.
    EXPECT_EQ(time->TransitMs(static_cast<u16>(r.prn), kLms, &unc),
              static_cast<u32>(std::lround(-delay * 1000.0)));
    // Deleting the ephemeris drops the satellite; without an almanac nothing replaces it.
    asst.m_eph.DeleteEph(r.prn);
    EXPECT_EQ(asst.m_rangeAid->GetEntry(r.prn), nullptr);
    // The generator entry is gone, and TransitMs then returns 77.
    EXPECT_EQ(time->TransitMs(static_cast<u16>(r.prn), kLms, &unc), 77u);
}

// Without a reference position, a type 12 message is not counted and sets no window. A type 9 geo
// ephemeris is stored regardless.
TEST_F(VnPeStdStoresTest, SbasMessagesNeedAPositionExceptGeoEphemerides)
{
    pe->SetWaasData(Message(40, 12));
    pe->SetWaasData(Message(41, 9));
    EXPECT_EQ(Stores().m_waas.GetNetworkTime().received, 0u);
    EXPECT_NE(Stores().m_waas.GetGeoEph(41), nullptr);
    EXPECT_FALSE(Stores().m_waas.IsWindowSet());

    VnAsstPos pos = {35.16, 139.61, 70.0, 100.0, 50.0};
    Stores().m_refPos.SetRefPos(pos, 0, nullptr);
    // After SetRefPos, the same type 12 message counts once and sets the window.
    pe->SetWaasData(Message(40, 12));
    EXPECT_EQ(Stores().m_waas.GetNetworkTime().received, 1u);
    EXPECT_TRUE(Stores().m_waas.IsWindowSet());
}
} // namespace

namespace
{
// The set reaches both the time manager and the measurement table. The single subframe 1 is then
// timed by the satellite's CL|STL entry with rxTime 0.072, which alone makes time valid.
TEST_F(VnPeStdMembersTest, MeasurementSetsReachTheTableThatTimesTheSubframes)
{
    const std::vector<VnChipSim::NavRecord> all =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_FALSE(all.empty());
    const VnAsstEph eph = VnPeTest::RinexToAsst(all.front());
    VnTest::MeasSetBuilder set(kLms);
    set.Sat(static_cast<u16>(eph.svIndex + 1)).Flags(VN_MEAS_CL | VN_MEAS_STL).RxTime(0.072);
    pe->SetSIGMeasuement(set.Get());
    EXPECT_EQ(pe->Members().time->GetCurrentLms(), kLms);
    EXPECT_FALSE(pe->Members().time->IsTimeValid());

    // A subframe 1, timed by the satellite's received time in the set.
    VnNavSubFrame frame[3];
    VnPeTest::EncodeEph(eph, kWeek % 1024, eph.toe * 16 / 6 + 1, frame);
    pe->SetDataSubFrame(frame[0]);
    EXPECT_TRUE(pe->Members().time->IsTimeValid());
}
} // namespace

namespace
{
// The host's predicted-orbit read through the assistance store's reader, with the installation
// key set by the configure callback.
class VnPeStdXeoTest : public VnPeStdStoresTest
{
protected:
    static constexpr u32 kSow = 345600;

    // xeoKey is set before the base SetUp starts the request, so the configure callback already
    // has the key.
    void SetUp() override
    {
        calls.xeoKey = VnPeTest::XeoBlobKey();
        VnPeStdStoresTest::SetUp();
        const std::vector<VnChipSim::NavRecord> all =
            VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        orbit = VnPeTest::RinexToAsst(all.front());
        orbit.predicted = 1;
        VnPeTimeManager* time = dynamic_cast<VnPeTimeManager*>(pe->Members().time);
        ASSERT_NE(time, nullptr);
        time->SetCurentAsicLms(kLms);
        time->SetCurentAsicLms(kLms, kWeek, kSow * 1000u, 1000000);
    }

    VnAsstEph orbit{};
};

TEST_F(VnPeStdXeoTest, EncipheredFileReachesTheEphemerisStore)
{
    const std::string fileKey = VnPeTest::XeoFromHex("00112233445566778899aabbccddeeff");
    // at = 1316 × 604800 + 345600 = 796262400, the file entry's time key.
    const u32 at = kWeek * 604800u + kSow;
    calls.xeoFile = VnPeTest::XeoKeyedFile(
        {{at, VnPeTest::XeoDesCbc(fileKey, VnPeTest::XeoFullSet({orbit}, 1))}},
        VnPeTest::XeoSign(fileKey));
    // ReadXeo returns the bytes taken, here the whole file.
    EXPECT_EQ(pe->ReadXeo(), calls.xeoFile.size());
    EXPECT_TRUE(Stores().m_eph.IsPresent(orbit.svIndex + 1u));
    EXPECT_TRUE(Stores().m_xeo.HasFileId());
    EXPECT_TRUE(host.logged(" XEO reading complete.\n"));
    EXPECT_FALSE(host.logged("XEO error"));

    // A second read of nothing takes nothing and keeps what the first gave.
    calls.xeoFile.clear();
    // An empty file takes 0 bytes but still counts as a second read. The stored orbit survives.
    EXPECT_EQ(pe->ReadXeo(), 0u);
    EXPECT_EQ(calls.xeoReads, 2);
    EXPECT_TRUE(Stores().m_eph.IsPresent(orbit.svIndex + 1u));
}
} // namespace
