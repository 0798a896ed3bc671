// Almanac manager: pages of subframes 4 and 5, host and NV records, the built-in almanac and
// positions compared with the real broadcast ephemerides they were made from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vnpe_almmgr_fixture.h"
#include "vnpe_asstmgr_fakes.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"

using namespace VnPeTest;

namespace
{
// Multiplies semicircle values to give radians when the test works out the expected decoded
// fields.
const f64 kPi = 3.1415926535898;
const u32 kWeek = 1316; // the RINEX file's week

// Counts matches that may overlap, because each search restarts one character after the last
// match: "aa" occurs 3 times in "aaaa".
u32 CountOf(const std::string& text, const std::string& what)
{
    u32 n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++n;
    }
    return n;
}

// Compares every field of two decoded entries exactly, source included, so an entry restored from
// an NV record must equal the one that was written.
void ExpectSameEntry(const VnPeAlm& a, const VnPeAlm& b)
{
    EXPECT_EQ(a.prn, b.prn);
    EXPECT_EQ(a.health, b.health);
    EXPECT_EQ(a.e, b.e);
    EXPECT_EQ(a.toa, b.toa);
    EXPECT_EQ(a.inclination, b.inclination);
    EXPECT_EQ(a.omegaDot, b.omegaDot);
    EXPECT_EQ(a.sqrtA, b.sqrtA);
    EXPECT_EQ(a.omega0, b.omega0);
    EXPECT_EQ(a.omega, b.omega);
    EXPECT_EQ(a.m0, b.m0);
    EXPECT_EQ(a.af0, b.af0);
    EXPECT_EQ(a.af1, b.af1);
    EXPECT_EQ(a.week, b.week);
    EXPECT_EQ(a.source, b.source);
}

// Compares the raw integer fields of two host-format almanacs exactly, to check that scaling and
// the truncating return lose no bit.
void ExpectSameAlmanac(const VnAsstAlm& a, const VnAsstAlm& b)
{
    EXPECT_EQ(a.svIndex, b.svIndex);
    EXPECT_EQ(a.e, b.e);
    EXPECT_EQ(a.toa, b.toa);
    EXPECT_EQ(a.deltaI, b.deltaI);
    EXPECT_EQ(a.omegaDot, b.omegaDot);
    EXPECT_EQ(a.sqrtA, b.sqrtA);
    EXPECT_EQ(a.omega0, b.omega0);
    EXPECT_EQ(a.omega, b.omega);
    EXPECT_EQ(a.m0, b.m0);
    EXPECT_EQ(a.af1, b.af1);
    EXPECT_EQ(a.af0, b.af0);
    EXPECT_EQ(a.week, b.week);
    EXPECT_EQ(a.health, b.health);
}
} // namespace

TEST_F(AlmMgrTest, PagesDecodeWithTheBroadcastScales)
{
    logger.enableAll();
    VnAsstAlm a = AlmanacFromEph(all.front());
    a.af0 = -1000; // both parts of the split field, negative
    a.af1 = -3;
    u32 prn = a.svIndex + 1u;
    // Page 25 carries the same toa and week 36. It is sent first so that the almanac page is taken
    // at once and not held pending.
    Send(Page25(51, a.toa, 36));
    Send(AlmPage(a));
    VnPeAlm alm = {};
    ASSERT_TRUE(mgr.GetAlm(prn, &alm));
    EXPECT_DOUBLE_EQ(alm.e, std::ldexp(a.e, -21));
    // The raw toa counts 4096 s steps: a raw toa of 36 gives 147456 s.
    EXPECT_EQ(alm.toa, a.toa * 4096u);
    // The raw delta i is added to an offset of 0.3 semicircles before the pi scaling, so a delta
    // of 0 decodes to 0.3 pi, about 0.9425 rad.
    EXPECT_DOUBLE_EQ(alm.inclination, (std::ldexp(a.deltaI, -19) + 0.3) * kPi);
    EXPECT_DOUBLE_EQ(alm.omegaDot, std::ldexp(a.omegaDot, -38) * kPi);
    EXPECT_DOUBLE_EQ(alm.sqrtA, std::ldexp(a.sqrtA, -11));
    EXPECT_DOUBLE_EQ(alm.omega0, std::ldexp(a.omega0, -23) * kPi);
    EXPECT_DOUBLE_EQ(alm.omega, std::ldexp(a.omega, -23) * kPi);
    EXPECT_DOUBLE_EQ(alm.m0, std::ldexp(a.m0, -23) * kPi);
    EXPECT_DOUBLE_EQ(alm.af0, -1000 * std::ldexp(1.0, -20));
    EXPECT_DOUBLE_EQ(alm.af1, -3 * std::ldexp(1.0, -38));
    // The week is the 8-bit value from page 25 as it stands, not a full GPS week.
    EXPECT_EQ(alm.week, 36);
    EXPECT_EQ(alm.source, static_cast<u32>(VNPE_ALM_SRC_DECODED));
    VnAsstAlm back = {};
    // GetAsstAlm takes the zero-based index, while GetAlm takes the PRN.
    ASSERT_TRUE(mgr.GetAsstAlm(prn - 1, &back));
    ExpectSameAlmanac(back, a);
    // The record goes to the log once per toa.
    u32 lines = CountOf(host.logText(), "@^@am");
    EXPECT_GT(lines, 0u);
    // A second copy of the same page, with an unchanged toa, must add no line to the log.
    Send(AlmPage(a));
    EXPECT_EQ(CountOf(host.logText(), "@^@am"), lines);
}

TEST_F(AlmMgrTest, APageWaitsForPage25WithItsToa)
{
    VnAsstAlm a = AlmanacFromEph(all[0]);
    VnAsstAlm b = AlmanacFromEph(all[1]);
    // The toa of b is one step later, so a page 25 with the toa of a releases a but not b.
    b.toa = static_cast<u8>(a.toa + 1);
    Send(AlmPage(a));
    Send(AlmPage(b));
    VnPeAlm alm = {};
    // A page waiting for its page 25 is not visible even through GetAlmAny.
    EXPECT_FALSE(mgr.GetAlmAny(a.svIndex + 1u, &alm));
    EXPECT_TRUE(mgr.Pending().IsMember(a.svIndex + 1u));
    Send(Page25(51, a.toa, 36));
    EXPECT_TRUE(mgr.GetAlm(a.svIndex + 1u, &alm));
    EXPECT_FALSE(mgr.Pending().IsMember(a.svIndex + 1u));
    // Another toa stays pending.
    EXPECT_FALSE(mgr.GetAlmAny(b.svIndex + 1u, &alm));
    EXPECT_TRUE(mgr.Pending().IsMember(b.svIndex + 1u));
}

TEST_F(AlmMgrTest, HealthOrErrorMarksRefuseAPage)
{
    VnAsstAlm a = AlmanacFromEph(all.front());
    u32 prn = a.svIndex + 1u;
    Send(Page25(51, a.toa, 36));
    VnAsstAlm sick = a;
    // Any nonzero health refuses the page.
    sick.health = 0x20;
    Send(AlmPage(sick));
    VnPeAlm alm = {};
    EXPECT_FALSE(mgr.GetAlmAny(prn, &alm));
    // Each of the data words 3 to 10 in turn carries the error mark, and every one of these pages
    // must be refused.
    for (u32 word = 3; word <= 10; ++word)
    {
        Send(AlmPage(a, 5, word));
        EXPECT_FALSE(mgr.GetAlmAny(prn, &alm)) << word;
    }
    // A page whose data ID is not 01 is not an almanac page.
    u32 data[10];
    AlmPageDataWords(a, prn, data);
    // Toggles bits 22 and 23 of word 3, so the data ID no longer reads 01.
    data[2] ^= 3u << 22;
    Send(Page(5, data));
    EXPECT_FALSE(mgr.GetAlmAny(prn, &alm));
    // The clean page is still taken afterwards, so none of the refused pages left the PRN blocked.
    Send(AlmPage(a));
    EXPECT_TRUE(mgr.GetAlm(prn, &alm));
}

TEST_F(AlmMgrTest, Page25ImagesAndRebuiltWordsEqualTheBroadcastWords)
{
    // The Page25 helper puts SV ID 63 in subframe 4 and 51 in subframe 5. The last arguments give
    // each image distinct fill bits.
    VnNavSubFrame sf4 = Page25(63, 0, 0, 11);
    VnNavSubFrame sf5 = Page25(51, 130, 36, 12);
    u32 word = 0;
    // Before any page 25 has arrived, no word of it can be rebuilt.
    EXPECT_FALSE(mgr.GetAlmSubframeWord(&word, 25, 4, 3));
    Send(sf5);
    Send(sf4);
    for (u32 w = 3; w <= 10; ++w)
    {
        ASSERT_TRUE(mgr.GetAlmSubframeWord(&word, 25, 4, w));
        // DataBits reduces the broadcast word to its data bits, which the rebuilt word must equal.
        EXPECT_EQ(word, DataBits(sf4.words[w - 1], w)) << "subframe 4 word " << w;
        ASSERT_TRUE(mgr.GetAlmSubframeWord(&word, 25, 5, w));
        EXPECT_EQ(word, DataBits(sf5.words[w - 1], w)) << "subframe 5 word " << w;
    }
    // Almanac pages: subframe 5 pages 1..24, subframe 4 pages 2..5 and 7..10.
    struct Case
    {
        u32 prn;
        u32 subframe;
        u32 page;
    };
    // PRN 26 on page 3 and PRN 30 on page 8 place PRNs 25 to 28 on subframe 4 pages 2 to 5 and
    // PRNs 29 to 32 on pages 7 to 10.
    const Case cases[] = {{3, 5, 3}, {24, 5, 24}, {26, 4, 3}, {30, 4, 8}, {32, 4, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.prn);
        // Some real record supplies the orbit. Its index is then overwritten with the PRN under
        // test.
        VnAsstAlm a = AlmanacFromEph(all[c.prn % all.size()]);
        a.svIndex = static_cast<u8>(c.prn - 1);
        // A toa of 130 matches the page 25 sent above, so none of these pages waits.
        a.toa = 130;
        a.af0 = -77;
        VnNavSubFrame page = AlmPage(a, c.subframe);
        Send(page);
        for (u32 w = 3; w <= 10; ++w)
        {
            ASSERT_TRUE(mgr.GetAlmSubframeWord(&word, c.page, c.subframe, w));
            EXPECT_EQ(word, DataBits(page.words[w - 1], w)) << w;
        }
    }
    EXPECT_FALSE(mgr.GetAlmSubframeWord(&word, 1, 4, 3));  // not an almanac page
    EXPECT_FALSE(mgr.GetAlmSubframeWord(&word, 6, 5, 3));  // no almanac for PRN 6
    EXPECT_FALSE(mgr.GetAlmSubframeWord(&word, 25, 3, 3)); // no such subframe
}

TEST_F(AlmMgrTest, PositionsAgreeWithTheRealEphemerides)
{
    // With sow 0 anchored at kLms0, a chip ms count above kLms0 equals the millisecond of week
    // kWeek.
    SetTimeAt(kWeek, 0);
    const f64 kOrbitM = 5000.0; // harmonic terms and delta n over hours: kilometres
    const f64 kClockS = 2e-6;   // af0 in 2^-20 s steps, no relativistic term
    u32 checked = 0;
    // Indexed directly by PRN 1 to 32. Only the first record of each PRN is used.
    std::vector<bool> seen(33, false);
    for (const VnChipSim::NavRecord& r : all)
    {
        if (seen[r.prn])
        {
            continue;
        }
        seen[r.prn] = true;
        VnAsstAlm a = AlmanacFromEph(r);
        // Goes in as a host almanac, so no page 25 is needed.
        ASSERT_TRUE(mgr.SetAsstAlm(a));
        VnPePackedEph packed = {};
        VnPeEphFromAsst(RinexToAsst(r), &packed);
        VnPeEph eph = {};
        VnPeEphUnpack(packed, &eph);
        for (i32 hours = -3; hours <= 3; ++hours)
        {
            SCOPED_TRACE(testing::Message() << "PRN " << r.prn << ", " << hours << " h");
            f64 t = a.toa * 4096.0 + hours * 3600.0; // second of week kWeek
            // For a raw toa of 36 at 0 h, t is 147456 s and lms is 1000000 + 147456000.
            u32 lms = kLms0 + static_cast<u32>(static_cast<i64>(t * 1000.0));
            VnPeSvState fromAlm = {};
            ASSERT_TRUE(mgr.AlmToSatPos(r.prn, lms, &fromAlm));
            VnPeSvState fromEph = {};
            // The ephemeris state is evaluated at the same instant, given as offsets from its own
            // toe and toc.
            VnPeEphState(eph, t - r.toe, t - r.tocSow, 0.0, &fromEph);
            f64 d2 = 0.0;
            f64 v2 = 0.0;
            for (u32 k = 0; k < 3; ++k)
            {
                d2 += (fromAlm.pos[k] - fromEph.pos[k]) * (fromAlm.pos[k] - fromEph.pos[k]);
                v2 += (fromAlm.vel[k] - fromEph.vel[k]) * (fromAlm.vel[k] - fromEph.vel[k]);
            }
            EXPECT_LT(std::sqrt(d2), kOrbitM);
            EXPECT_LT(std::sqrt(v2), 1.0); // m/s
            EXPECT_NEAR(fromAlm.clockCorr, fromEph.clockCorr, kClockS);
            // The drift is exactly af1 times 2^-38, with no term that depends on time.
            EXPECT_DOUBLE_EQ(fromAlm.clockDrift, std::ldexp(a.af1, -38));
            EXPECT_EQ(fromAlm.orbitSource, static_cast<u32>(VNPE_SRC_ALMANAC));
            ++checked;
        }
    }
    // Each PRN gives seven checks, so more than 50 checks needs at least 8 PRNs.
    EXPECT_GT(checked, 50u);
}

TEST_F(AlmMgrTest, FreshnessNeedsTimeAndAWeekAroundToa)
{
    VnAsstAlm a = AlmanacFromEph(all.front());
    u32 prn = a.svIndex + 1u;
    mgr.SetAsstAlm(a);
    // No GPS time has been set yet, so no age can be judged.
    EXPECT_FALSE(mgr.IsAlmFresh(prn)); // time unknown
    u32 toa = a.toa * 4096u;
    struct Case
    {
        u32 week;
        u32 sow;
        bool fresh;
    };
    // Fresh from one week before toa to one week after. Week 1316 + 256 matches because only the
    // low 8 bits of the week are kept.
    const Case cases[] = {
        {kWeek, toa, true},          {kWeek + 1, toa - 1, true},
        {kWeek + 1, toa + 1, false}, {kWeek + 256, toa, true}, // the 8-bit week cannot tell
        {kWeek - 1, toa + 1, true},
    };
    for (const Case& c : cases)
    {
        SetTimeAt(c.week, c.sow);
        EXPECT_EQ(mgr.IsAlmFresh(prn), c.fresh) << c.week << " " << c.sow;
    }
    // A fresh almanac ignores a page for it.
    SetTimeAt(kWeek, toa);
    VnAsstAlm other = a;
    // The mean anomaly is changed so that a taken page would show in the stored m0.
    other.m0 += 1000;
    Send(Page25(51, a.toa, 36));
    Send(AlmPage(other));
    VnAsstAlm back = {};
    mgr.GetAsstAlm(prn - 1, &back);
    EXPECT_EQ(back.m0, a.m0);
}

TEST_F(AlmMgrTest, HostAlmanacRefusesIndex32AndReturnsWhatItTook)
{
    VnAsstAlm a = AlmanacFromEph(all.front());
    // Index 32 is one past the 32 valid indices 0 to 31.
    a.svIndex = 32;
    EXPECT_FALSE(mgr.SetAsstAlm(a));
    VnAsstAlm back = {};
    EXPECT_FALSE(mgr.GetAsstAlm(32, &back));
    // Nothing was ever stored for index 30.
    EXPECT_FALSE(mgr.GetAsstAlm(30, &back));
    // Extremes of every field survive the scaling and the truncating return.
    const VnAsstAlm extremes[] = {
        {31, 65535, 255, 32767, 32767, 16777215, 8388607, 8388607, 8388607, 1023, 1023, 1023, 0},
        {0, 0, 0, -32768, -32768, 0, -8388608, -8388608, -8388608, -1024, -1024, 0, 0},
        {7, 1, 1, -1, -1, 1, -1, -1, -1, -1, -1, 255, 63},
    };
    // The rows hold the largest value of each field, then its smallest, then ones and minus ones
    // with health 63.
    for (const VnAsstAlm& x : extremes)
    {
        SCOPED_TRACE(static_cast<int>(x.svIndex));
        ASSERT_TRUE(mgr.SetAsstAlm(x));
        ASSERT_TRUE(mgr.GetAsstAlm(x.svIndex, &back));
        ExpectSameAlmanac(back, x);
    }
    VnPeAlm alm = {};
    EXPECT_FALSE(mgr.GetAlm(8, &alm)); // health 63 is held but never used
}

TEST_F(AlmMgrTest, RecordsRoundTripWithTheKeepAndAgeRules)
{
    VnAsstAlm a = AlmanacFromEph(all.front());
    u32 prn = a.svIndex + 1u;
    Send(Page25(51, a.toa, 36));
    Send(AlmPage(a));
    // Writes the held almanacs to the host as NV text lines, which DecodeNvLines rebuilds into one
    // record.
    mgr.WriteAll(&host);
    auto record = DecodeNvLines(host);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_AM));
    VnPeAlm written = {};
    // The entry as held before writing, to compare with each restored copy.
    mgr.GetAlm(prn, &written);

    struct Case
    {
        const char* name;
        bool timeKnown;
        u32 week;
        bool checkAge;
        bool present;
    };
    // Each case puts the current time one day (86400 s) before toa in the case's week.
    u32 toa = a.toa * 4096u;
    const Case cases[] = {
        {"time unknown, age checked", false, 0, true, false},
        {"time unknown, no check", false, 0, false, true},
        {"a day before toa", true, kWeek, true, true},
        {"26 weeks later less a day", true, kWeek + 26, true, true},
        {"27 weeks later less a day", true, kWeek + 27, true, false},
        {"26 weeks and a day before", true, kWeek - 26, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeTimeManager t{nullptr, nullptr, nullptr};
        t.SetCurentAsicLms(kLms0);
        if (c.timeKnown)
        {
            // The reference is set only when the case has a known time. Otherwise the new manager
            // reads its record with no GPS time.
            t.SetCurentAsicLms(kLms0, static_cast<u16>(c.week), (toa - 86400u) * 1000u, 0);
        }
        VnPeAlmMgr restored(&t);
        auto copy = DecodeNvLines(host);
        // The second argument chooses whether the age rule is applied while reading.
        restored.ReadNvRecord(*copy, c.checkAge);
        VnPeAlm alm = {};
        EXPECT_EQ(restored.GetAlm(prn, &alm), c.present);
        // GetAlmAny finds the entry in every case, so the record was loaded even where GetAlm
        // treats it as too old or of unknown age.
        ASSERT_TRUE(restored.GetAlmAny(prn, &alm));
        ExpectSameEntry(alm, written);
    }

    // A healthy almanac from the signal is kept; a built-in entry is replaced.
    VnAsstAlm other = a;
    other.m0 += 5000;
    VnPeAlmMgr keeper(&time);
    // An almanac set through SetAsstAlm survives a later NV record for the same PRN.
    keeper.SetAsstAlm(other);
    keeper.ReadNvRecord(*DecodeNvLines(host), false);
    VnAsstAlm back = {};
    keeper.GetAsstAlm(prn - 1, &back);
    EXPECT_EQ(back.m0, other.m0);
    VnPeAlmMgr builtIn(&time);
    builtIn.LoadDefault();
    builtIn.ReadNvRecord(*DecodeNvLines(host), false);
    VnPeAlm alm = {};
    ASSERT_TRUE(builtIn.GetAlm(prn, &alm));
    // The built-in entry is replaced, and the restored entry keeps the decoded source it was
    // written with.
    EXPECT_EQ(alm.source, static_cast<u32>(VNPE_ALM_SRC_DECODED));
}

TEST_F(AlmMgrTest, BadStoredRecordsAreIgnoredWithALine)
{
    logger.enableAll();
    auto makeRecord = [](i16 prn, u32 doubles, f64 e, f64 sqrtA = 5153.0)
    {
        // Fields in order: PRN, health, e, toa, then the given number of doubles with the third
        // one being sqrtA. A week and a final integer are added only after exactly 8 doubles.
        VnSlogRecord r(VN_SLOG_AM, VnPeAlmMgr::kRecordVersion);
        r.PutI16(prn);
        r.PutI16(0);
        r.PutF64(e);
        r.PutI32(0);
        for (u32 k = 0; k < doubles; ++k)
        {
            r.PutF64(k == 2 ? sqrtA : 0.0);
        }
        if (doubles == 8)
        {
            r.PutU16(36);
            r.PutI32(1);
        }
        return r;
    };
    // The bad cases cover a PRN outside 1 to 32, a record cut short after 5 doubles, an
    // eccentricity of 1.5, of 0.9999 or of NaN, and a sqrtA of 1e9 or of 0.
    const VnSlogRecord bad[] = {
        makeRecord(0, 8, 0.01),         makeRecord(33, 8, 0.01),     makeRecord(-5, 8, 0.01),
        makeRecord(3, 5, 0.01),         makeRecord(3, 8, 1.5),       makeRecord(3, 8, 0.9999),
        makeRecord(3, 8, std::nan("")), makeRecord(3, 8, 0.01, 1e9), makeRecord(3, 8, 0.01, 0.0)};
    for (const VnSlogRecord& r : bad)
    {
        // Clears the log so that each refusal must write its own line.
        host.clearLog();
        mgr.ReadNvRecord(*DecodeRecord(r, host), false);
        EXPECT_NE(host.logText().find("Almanac record ignored"), std::string::npos);
    }
    // None of the bad records left an entry behind.
    EXPECT_TRUE(mgr.Present().IsEmpty());
    // The same layout with sane values is taken, which shows that the refusals came from the
    // values alone.
    mgr.ReadNvRecord(*DecodeRecord(makeRecord(3, 8, 0.01), host), false);
    EXPECT_TRUE(mgr.Present().IsMember(3));
}

TEST_F(AlmMgrTest, BuiltInAlmanacIsStaleAtEveryDateButItsOwn)
{
    // Time unknown: every entry stale, PRN 24 absent, PRN 1 and 8 unhealthy.
    mgr.LoadDefault();
    VnPeAlm alm = {};
    // 31 entries are held, because PRN 24 is absent.
    EXPECT_EQ(mgr.Stale().Count(), 31u);
    EXPECT_FALSE(mgr.GetAlm(2, &alm));
    EXPECT_TRUE(mgr.GetAlmAny(2, &alm));
    EXPECT_EQ(alm.source, static_cast<u32>(VNPE_ALM_SRC_BUILTIN));
    // 36 steps of 4096 s.
    EXPECT_EQ(alm.toa, 147456u);
    // The full week 1554 reduced modulo 1024 gives 530.
    EXPECT_EQ(alm.week, 530);
    EXPECT_FALSE(mgr.GetAlmAny(24, &alm));
    EXPECT_FALSE(mgr.GetAlmAny(1, &alm));
    EXPECT_FALSE(mgr.GetAlmAny(8, &alm));
    // Never written to the NV storage.
    mgr.WriteAll(&host);
    EXPECT_TRUE(host.nvWrites().empty());

    const u32 kBuiltInWeek = 1554; // 2009-10-18
    struct Case
    {
        u32 weeksLater;
        bool present;
    };
    // Present only up to 25 weeks after its date. At 256, 768 or 1024 weeks the 8-bit and 10-bit
    // weeks match again, but the entry is still refused.
    const Case cases[] = {{0, true},    {25, true},   {26, false},
                          {256, false}, {768, false}, {1024, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.weeksLater);
        SetTimeAt(kBuiltInWeek + c.weeksLater, 25246);
        VnPeAlmMgr fresh(&time);
        fresh.LoadDefault();
        EXPECT_EQ(fresh.GetAlm(2, &alm), c.present);
        // A built-in entry never counts as fresh, not even at its own date.
        EXPECT_FALSE(fresh.IsAlmFresh(2));
    }
    // A present almanac is not replaced.
    VnAsstAlm a = AlmanacFromEph(all.front());
    VnPeAlmMgr holder(&time);
    holder.SetAsstAlm(a);
    // LoadDefault fills only the empty slots, so the host almanac keeps its source.
    holder.LoadDefault();
    ASSERT_TRUE(holder.GetAlmAny(a.svIndex + 1u, &alm));
    EXPECT_EQ(alm.source, static_cast<u32>(VNPE_ALM_SRC_HOST));
}

TEST_F(AlmMgrTest, ClearForgetsEverySet)
{
    mgr.LoadDefault();
    Send(Page25(63, 0, 0));
    // Clears the held almanacs and the page 25 image alike.
    mgr.Clear();
    VnPeAlm alm = {};
    u32 word = 0;
    EXPECT_FALSE(mgr.GetAlmAny(2, &alm));
    EXPECT_FALSE(mgr.GetAlmSubframeWord(&word, 25, 4, 4));
}

TEST_F(AlmMgrTest, CallerErrorsAssert)
{
    VnNavSubFrame sf = Page25(51, 1, 1);
    // Subframe 3 holds no almanac pages.
    sf.id = 3;
    EXPECT_VN_ASSERT(mgr.SetSubframe(sf));
    sf.id = 5;
    // PRN 33 is beyond the 32 slots.
    sf.prn = 33;
    EXPECT_VN_ASSERT(mgr.SetSubframe(sf));
    u32 words[8] = {};
    // A first argument of 0 is refused by an assert.
    EXPECT_VN_ASSERT(mgr.SetAlmFromPage(0, words));
}

TEST_F(AlmMgrTest, TheParserHandsEachStoreItsPages)
{
    VnPeIonoMgr iono;
    VnPeUtcMgr utc;
    // No store is given for the first pointer. Only the almanac, ionosphere and UTC stores receive
    // pages.
    VnPeNavMsgParser parser(nullptr, &mgr, &iono, &utc);
    VnAsstAlm a = AlmanacFromEph(all.front());
    u32 sf1[10] = {};
    u32 page18[10];
    Page18DataWords(VnAsstIono{{1, 2, 3, 4}, {5, 6, 7, 8}}, VnAsstUtc{1, 2, 3, 4, 15, 6, 7, 16},
                    page18);
    u32 page25[10];
    Page25DataWords(51, a.toa, 36, 3, page25);
    u32 almPage[10];
    AlmPageDataWords(a, a.svIndex + 1u, almPage);
    // One frame: subframe 1 (healthy), page 18 in subframe 4, page 25 in subframe 5; then the
    // almanac page in the next frame's subframe 5.
    VnNavSubFrame frame[] = {EncodeSubframe(9, 1, 3001, sf1), EncodeSubframe(9, 4, 3004, page18),
                             EncodeSubframe(9, 5, 3005, page25),
                             EncodeSubframe(9, 5, 3010, almPage)};
    for (VnNavSubFrame& sf : frame)
    {
        parser.Parse(&sf);
    }
    EXPECT_TRUE(iono.IsValid());
    EXPECT_TRUE(utc.IsValid());
    VnPeAlm alm = {};
    // The almanac page is accepted because a page 25 with its toa came earlier through the parser.
    EXPECT_TRUE(mgr.GetAlm(a.svIndex + 1u, &alm));
}
