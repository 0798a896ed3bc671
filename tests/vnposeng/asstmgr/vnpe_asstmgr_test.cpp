// The assistance store's required-assistance record and its SBAS list view, over real stores.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnpe_almmgr_fixture.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
using VnChipSim::NavRecord;

class AsstMgrTest : public VnTest::EngineTest
{
protected:
    static constexpr u32 kWeek = 1316;
    // Time of ephemeris used for loaded ephemerides, in seconds of week; the stores keep it
    // divided by 16, so 597600 is held as 37350.
    static constexpr u32 kToe = 597600;
    // Chip millisecond count at which SetTimeAt ties GPS time and at which SetPosition's reference
    // gets stamped.
    static constexpr u32 kLms0 = 5000000;

    void SetUp() override
    {
        all = VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        // Fills the record with 0xAB so a test can tell written fields from untouched ones; a u16
        // left alone reads 0xABAB.
        std::memset(&rec, 0xAB, sizeof(rec));
        // Only the chip count is set here, with no week or time of week, so a test that never
        // calls SetTimeAt runs with unknown GPS time.
        time.SetCurentAsicLms(kLms0);
    }

    void SetTimeAt(u32 sow, u32 unc = 1000000)
    {
        time.Reset();
        time.SetCurentAsicLms(kLms0);
        // Ties kLms0 to week kWeek at sow seconds, passed in milliseconds, with an uncertainty of
        // unc microseconds (1 s by default). Reset first drops the previous tie so each call
        // starts fresh.
        time.SetCurentAsicLms(kLms0, kWeek, sow * 1000u, unc);
    }
    // An ephemeris of the file for the PRN, moved to the given toe.
    VnAsstEph EphAt(u32 prn, u32 toe)
    {
        for (const NavRecord& r : all)
        {
            if (static_cast<u32>(r.prn) == prn)
            {
                VnAsstEph e = VnPeTest::RinexToAsst(r);
                // The first file record for the PRN is reused with toe and toc replaced, both in
                // 16 s units as the store holds them.
                e.toe = toe / 16;
                e.toc = toe / 16;
                return e;
            }
        }
        ADD_FAILURE() << "no PRN " << prn;
        return VnAsstEph();
    }
    std::vector<u32> Prns() const
    {
        // A set yields each PRN once in ascending order, which the tests rely on when comparing
        // rec.prn[k] with Prns()[k].
        std::set<u32> prns;
        for (const NavRecord& r : all)
        {
            prns.insert(r.prn);
        }
        return std::vector<u32>(prns.begin(), prns.end());
    }
    void LoadEphemerides(u32 count, u32 toe)
    {
        std::vector<u32> prns = Prns();
        ASSERT_GE(prns.size(), count);
        for (u32 k = 0; k < count; ++k)
        {
            ASSERT_TRUE(asst.m_eph.SetAsstEph(EphAt(prns[k], toe), 1));
        }
    }
    void LoadAlmanacs(u32 count)
    {
        std::vector<u32> done;
        for (const NavRecord& r : all)
        {
            // Takes the first count distinct PRNs in file order; the assertion below fails if the
            // file holds fewer.
            if (done.size() < count && std::find(done.begin(), done.end(), r.prn) == done.end())
            {
                ASSERT_TRUE(asst.m_alm.SetAsstAlm(VnPeTest::AlmanacFromEph(r)));
                done.push_back(r.prn);
            }
        }
        ASSERT_EQ(done.size(), count);
    }
    void SetPosition()
    {
        VnAsstPos pos = {35.160875, 139.613837, 70.15, 30.0, 50.0};
        asst.m_refPos.SetRefPos(pos, VNPE_REFPOS_HOST, nullptr);
    }
    // Acquisition assistance for the satellites (SBAS ones as 33..51).
    void Aid(const std::vector<u32>& sats)
    {
        VnAsstAcq acq = {};
        acq.msOfWeek = time.IsTimeValid() ? 1000u : 0u;
        for (u32 sat : sats)
        {
            VnAsstAcqEntry& e = acq.entries[acq.count++];
            // PRNs 1..32 become sv indices 0..31, and SBAS numbers 33..51 are shifted by 86, so
            // SBAS 40 becomes index 126.
            e.svIndex = static_cast<i16>(sat <= 32 ? sat - 1 : sat + 86);
            e.codePhase = 1023;
            e.searchWindow = 1;
        }
        ASSERT_TRUE(gen.SetAsstAcq(acq));
    }

    std::vector<NavRecord> all;
    VnPeRqdAsstData rec;
    VnSettingsImpl settings;
    // The four engine objects reach each other through these pointers: the manager uses time and
    // gen, satPos reads the manager's ephemeris, almanac and SBAS stores, time uses gen and the
    // oscillator store, and gen reads all of them.
    VnPeAsstMgr asst{nullptr, &time, nullptr, &settings, &gen};
    VnPeSatPos satPos{&time, &asst.m_eph, &asst.m_alm, &asst.m_waas};
    VnPeTimeManager time{nullptr, &gen, &asst.m_osc};
    VnPeRangeAidGen gen{&time,       &satPos,     &asst.m_refPos, &asst.m_eph,
                        &asst.m_alm, &asst.m_osc, &asst.m_waas,   &settings};
};

// With a chip count but no GPS time the eight loaded ephemerides are not counted: every bit of
// 0x1F is set, all PRNs are asked for, position and almanac ages read as unknown, and the
// remaining fields keep the 0xAB fill.
TEST_F(AsstMgrTest, UnknownTimeAsksForEverything)
{
    LoadEphemerides(8, kToe);
    asst.GetRqdAsstData(&rec);
    EXPECT_EQ(rec.flags, 0x1Fu);
    EXPECT_EQ(rec.prnMask, 0xFFFFFFFFu);
    EXPECT_EQ(rec.ephCount, 0);
    EXPECT_EQ(rec.refPosAgeS, 0xFFFFFFFFu);
    EXPECT_EQ(rec.format, 2);
    for (i32 age : rec.almAgeS)
    {
        EXPECT_EQ(age, 0x7FFFFFFF);
    }
    // Nothing else is written.
    EXPECT_EQ(rec.newestWeek, 0xABABu);
    EXPECT_EQ(rec.prn[0], 0xAB);
    EXPECT_EQ(rec.remainingS, 0xABABu);
}

TEST_F(AsstMgrTest, SixEphemeridesAreEnough)
{
    for (u32 count : {5u, 6u})
    {
        SCOPED_TRACE(count);
        asst.m_eph.Reset();
        LoadEphemerides(count, kToe);
        SetTimeAt(kToe + 600);
        asst.GetRqdAsstData(&rec);
        EXPECT_EQ(rec.ephCount, count);
        // Flag 0x04 is set with five ephemerides and cleared with six.
        EXPECT_EQ((rec.flags & 0x04) != 0, count < 6);
        std::vector<u32> prns = Prns();
        for (u32 k = 0; k < count; ++k)
        {
            EXPECT_EQ(rec.prn[k], prns[k]);
            // Each ephemeris lasts toe + 7200 s and the clock is 600 s past toe, so 6600 s remain.
            EXPECT_EQ(rec.expiresS[k], 7200 - 600);
            // PRN n is bit n - 1; an ephemeris with time left clears its bit.
            EXPECT_EQ(rec.prnMask & (1u << (prns[k] - 1)), 0u);
        }
        EXPECT_EQ(rec.prn[count], 0xAB); // entries past N are not written
        // 1316 % 1024 = 292.
        EXPECT_EQ(rec.newestWeek, kWeek % 1024);
        // 597600 >> 4 = 37350, whose low byte is 230.
        EXPECT_EQ(rec.newestToe, (kToe >> 4) & 0xFF);
    }
}

struct ExpiryCase
{
    const char* name;
    u32 toe;
    u32 now;
    u32 uncUs;
    u32 iodc; // 757 with the fit flag: a 98-hour fit interval
    u16 expires;
    bool asked;
};

TEST_F(AsstMgrTest, RemainingSecondsDecideWhichEphemeridesAreWanted)
{
    // Remaining time is toe + 7200 s minus now, and a PRN is asked for once 60 s or less remain.
    // From toe 604000 the window runs past 604800, yet 700 s later 6500 s are reported. A 100 s
    // uncertainty gives 0 s left and a request, while 99.999999 s still gives 6600. Forty hours
    // before toe with the long fit, over 144000 s remain, saturating at 65535.
    const ExpiryCase cases[] = {
        {"61 s left", kToe, kToe + 7139, 1000000, 0, 61, false},
        {"60 s left", kToe, kToe + 7140, 1000000, 0, 60, true},
        {"across the week's end", 604000, 604700, 1000000, 0, 6500, false},
        {"100 s uncertain", kToe, kToe + 600, 100000000, 0, 0, true},
        {"99.999999 s uncertain", kToe, kToe + 600, 99999999, 0, 6600, false},
        {"long fit interval", kToe, kToe - 144000, 1000000, 757, 65535, false},
    };
    const u32 prn = Prns().front();
    for (const ExpiryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        asst.m_eph.Reset();
        VnAsstEph e = EphAt(prn, c.toe);
        // An iodc of 0 keeps the file's ephemeris as read.
        if (c.iodc)
        {
            e.iodc = c.iodc;
            e.fitInterval = 1;
        }
        ASSERT_TRUE(asst.m_eph.SetAsstEph(e, 1));
        SetTimeAt(c.now, c.uncUs);
        asst.GetRqdAsstData(&rec);
        ASSERT_EQ(rec.ephCount, 1);
        EXPECT_EQ(rec.expiresS[0], c.expires);
        EXPECT_EQ((rec.prnMask >> (prn - 1)) & 1u, c.asked ? 1u : 0u);
    }
}

TEST_F(AsstMgrTest, WithManyAidedSatellitesOnlyTheirEphemeridesAreAskedFor)
{
    // With 25 almanacs and no ephemerides, flag 0x10 is clear, every PRN is still wanted, and
    // exactly the 25 loaded PRNs get an age, each under one week.
    LoadAlmanacs(25);
    SetTimeAt(kToe + 600);
    asst.GetRqdAsstData(&rec);
    EXPECT_EQ(rec.flags & 0x10, 0u);
    EXPECT_EQ(rec.prnMask, 0xFFFFFFFFu);
    int aged = 0;
    for (i32 age : rec.almAgeS)
    {
        if (age != 0x7FFFFFFF)
        {
            ++aged;
            EXPECT_LT(age, 604800);
        }
    }
    EXPECT_EQ(aged, 25);

    // Six aided satellites leave the mask full; adding a seventh, SBAS 40, narrows it to the aided
    // GPS PRNs 1..6, which is 0x3F.
    Aid({1, 2, 3, 4, 5, 6});
    asst.GetRqdAsstData(&rec);
    EXPECT_EQ(rec.prnMask, 0xFFFFFFFFu);
    Aid({1, 2, 3, 4, 5, 6, 40}); // an SBAS satellite counts, but asks for nothing
    asst.GetRqdAsstData(&rec);
    EXPECT_EQ(rec.prnMask, 0x3Fu);

    // With fewer almanacs the aiding does not matter.
    asst.m_alm.Clear();
    // With 24 almanacs flag 0x10 returns and the full mask comes back although seven satellites
    // are still aided.
    LoadAlmanacs(24);
    asst.GetRqdAsstData(&rec);
    EXPECT_EQ(rec.flags & 0x10, 0x10u);
    EXPECT_EQ(rec.prnMask, 0xFFFFFFFFu);
}

TEST_F(AsstMgrTest, ReferencePositionAgeLimit)
{
    SetTimeAt(kToe + 600);
    asst.GetRqdAsstData(&rec);
    // With no reference position both bits of 0x03 are set.
    EXPECT_EQ(rec.flags & 0x03, 0x03u);
    SetPosition();
    for (u32 age : {3600u, 3601u})
    {
        // The position was stamped at kLms0, so moving the chip count on by age seconds gives
        // exactly that age; bit 0x02 turns on only past 3600 s.
        time.SetCurentAsicLms(kLms0 + age * 1000u);
        asst.GetRqdAsstData(&rec);
        EXPECT_EQ(rec.refPosAgeS, age);
        EXPECT_EQ((rec.flags & 0x02) != 0, age > 3600) << age;
    }
}

TEST_F(AsstMgrTest, AMissingAlmanacAloneIsNoNeed)
{
    LoadEphemerides(6, kToe);
    SetTimeAt(kToe + 600);
    SetPosition();
    asst.GetRqdAsstData(&rec);
    // Fresh ephemerides, time and position leave only 0x10 for the missing almanacs, with bit 0x01
    // clear; 25 almanacs then clear it.
    EXPECT_EQ(rec.flags, 0x10u);
    LoadAlmanacs(25);
    asst.GetRqdAsstData(&rec);
    EXPECT_EQ(rec.flags, 0u);
    asst.m_eph.DeleteEph(Prns().front());
    asst.GetRqdAsstData(&rec);
    // One ephemeris fewer leaves five, which sets 0x04 and with it 0x01.
    EXPECT_EQ(rec.flags, 0x05u);
}

TEST_F(AsstMgrTest, SbasListViewReportsChanges)
{
    VnPeVisibilityList list = {};
    // Update returns true when the view changed, writing one (prn, flags) pair per SBAS table
    // entry with the given flags; the same flags again return false and new flags true.
    EXPECT_TRUE(asst.m_waasList.Update(&list, 14));
    ASSERT_EQ(list.count, asst.m_waas.TableCount());
    EXPECT_EQ(list.pairs[0].prn, asst.m_waas.TableAt(0).satellite);
    EXPECT_EQ(list.pairs[0].flags, 14);
    EXPECT_FALSE(asst.m_waasList.Update(&list, 14));
    EXPECT_TRUE(asst.m_waasList.Update(&list, 8));
    EXPECT_EQ(list.pairs[list.count - 1].flags, 8);

    // A list that only got shorter changed too.
    VnPeWaasMgr::TableEntry shorter[2] = {asst.m_waas.TableAt(0), asst.m_waas.TableAt(1)};
    ASSERT_TRUE(asst.m_waas.SetSatTable(shorter, 2));
    EXPECT_TRUE(asst.m_waasList.Update(&list, 8));
    EXPECT_EQ(list.count, 2);
    EXPECT_FALSE(asst.m_waasList.Update(&list, 8));
    // A different satellite at a position.
    shorter[1] = asst.m_waas.TableAt(0);
    shorter[1].satellite = 45;
    ASSERT_TRUE(asst.m_waas.SetSatTable(shorter, 2));
    EXPECT_TRUE(asst.m_waasList.Update(&list, 8));
    EXPECT_EQ(list.pairs[1].prn, 45);

    // With an empty table Update returns false and sets count to 0 without writing pairs, which
    // keep the 99 put there.
    ASSERT_TRUE(asst.m_waas.SetSatTable(shorter, 0));
    list.pairs[0].prn = 99;
    EXPECT_FALSE(asst.m_waasList.Update(&list, 8));
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.pairs[0].prn, 99); // pairs untouched
}

TEST_F(AsstMgrTest, SubframesReachTheParserUnchanged)
{
    const VnAsstEph e = EphAt(Prns().front(), kToe);
    SetTimeAt(kToe - 600);
    VnNavSubFrame frame[3];
    // The subframe starting 600 s before toe carries in word 2 the count of the next 6 s subframe:
    // 597000 / 6 + 1 = 99501.
    VnPeTest::EncodeEph(e, kWeek % 1024, (kToe - 600) / 6 + 1, frame);
    for (const VnNavSubFrame& sf : frame)
    {
        VnNavSubFrame copy = sf;
        asst.SetDataSubFrame(copy);
        // Each subframe handed over must come back byte for byte as it was passed.
        EXPECT_EQ(std::memcmp(&copy, &sf, sizeof(sf)), 0);
    }
    VnAsstEph back{};
    // Once all three subframes are in, the ephemeris is readable by sv index with the same toe.
    ASSERT_TRUE(asst.GetAsstEph(e.svIndex, back));
    EXPECT_EQ(back.toe, e.toe);
}

} // namespace
