// The ephemeris manager: subframes through the parser into ephemerides, state transitions,
// fit intervals and weeks, host ephemerides, usability, records 20 and 21.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "vnpe_ephmgr_fixture.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"

namespace
{
using VnPeTest::EphMgrTest;

// The record rebuilt from the NV lines the host received from index first on.
std::unique_ptr<VnSlogRecord> DecodeNvLines(const VnTest::FakeHost& host, size_t first = 0)
{
    VnSlogDecoder decoder;
    VnSlogRecord* record = nullptr;
    for (size_t i = first; i < host.nvWrites().size(); ++i)
    {
        record = decoder.FeedLine(host.nvWrites()[i].bytes.c_str());
    }
    return record ? std::make_unique<VnSlogRecord>(*record) : nullptr;
}

// A record as a stored file would hold it.
std::unique_ptr<VnSlogRecord> DecodeRecord(const VnSlogRecord& record, VnTest::FakeHost& host)
{
    size_t first = host.nvWrites().size();
    record.Emit(&host);
    return DecodeNvLines(host, first);
}

void ExpectSameEph(const VnAsstEph& got, const VnAsstEph& want)
{
    // Everything but the predicted flag and the unused word, which the manager never writes.
    VnAsstEph a = got;
    VnAsstEph b = want;
    a.predicted = b.predicted = 0;
    a.unused = b.unused = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(got.m0, want.m0);
    EXPECT_EQ(got.af0, want.af0);
    EXPECT_EQ(got.omegaDot, want.omegaDot);
    EXPECT_EQ(got.idot, want.idot);
}

class EphSubframeTest : public EphMgrTest, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        EphMgrTest::SetUp();
        settings.SetFeature1(GetParam() ? 1 : 0);
        SetTimeAt(eph.toe * 16 - 600);
    }
};

TEST_P(EphSubframeTest, EncodedFramesRebuildTheEphemerisAndConfirmIt)
{
    std::vector<VnNavSubFrame> sent;
    Frame(eph, 0, &sent);
    ASSERT_TRUE(mgr.IsPresent(prn));
    EXPECT_FALSE(mgr.IsConfirmed(prn));
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    ExpectSameEph(back, eph);
    VnPeEph e{};
    ASSERT_TRUE(mgr.GetEph(prn, &e));
    EXPECT_TRUE(e.weekKnown);
    EXPECT_EQ(e.week, kWeek % 1024);
    EXPECT_EQ(e.source, static_cast<u32>(VNPE_SRC_DECODED));
    EXPECT_EQ(e.iode, eph.iodc & 0xFF);

    // The rebuilt broadcast words are the data bits that were sent.
    for (u32 k = 0; k < 3; ++k)
    {
        for (u32 w = 3; w <= 10; ++w)
        {
            u32 word = 0;
            ASSERT_TRUE(mgr.GetSubframeWord(prn, k + 1, w, &word));
            u32 sentData = sent[k].words[w - 1] & 0x3FFFFFC0u;
            // Words 10 carry two free bits solved for the parity; they are not data.
            u32 mask = w == 10 ? 0x3FFFFF00u : 0x3FFFFFC0u;
            EXPECT_EQ(word & mask, sentData & mask) << "subframe " << k + 1 << " word " << w;
        }
    }

    Frame(eph, 1);
    EXPECT_TRUE(mgr.IsConfirmed(prn));
    EXPECT_TRUE(mgr.IsEphCurrent(prn));
    EXPECT_FALSE(mgr.TakeEphChanged());

    // While the ephemeris is current, its further subframes are ignored, even a changed one.
    VnAsstEph other = eph;
    other.crs += 7;
    Frame(other, 2);
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.crs, eph.crs);
    EXPECT_TRUE(mgr.IsConfirmed(prn));
}

TEST_P(EphSubframeTest, WordWithBadParityIsNotTaken)
{
    std::vector<VnNavSubFrame> sent;
    VnNavSubFrame sf[3];
    VnPeTest::EncodeEph(eph, kWeek % 1024, eph.toe * 16 / 6 + 1, sf);
    if (GetParam())
    {
        sf[1].words[4] ^= 1u << 20; // a data bit flipped: the parity sums disagree
    }
    else
    {
        sf[1].words[4] |= 0x80000000u; // the frame manager's parity-failure mark
    }
    for (VnNavSubFrame& s : sf)
    {
        parser.Parse(&s);
    }
    EXPECT_FALSE(mgr.IsPresent(prn));
    Frame(eph, 1);
    ASSERT_TRUE(mgr.IsPresent(prn));
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    ExpectSameEph(back, eph);
}

// A record sent on across the week's end: subframe 1 names the next week (and so closes its
// word 10 with other parity bits), the record is the same one.
TEST_P(EphSubframeTest, NextWeekUnderTheSameRecordKeepsIt)
{
    std::vector<VnNavSubFrame> before, after;
    Frame(eph, 0, &before);
    Frame(eph, 1, &after, kWeek + 1);
    ASSERT_NE(before[0].words[2], after[0].words[2]) << "the week number differs";
    EXPECT_TRUE(mgr.IsPresent(prn));
    EXPECT_TRUE(mgr.IsConfirmed(prn));
    EXPECT_FALSE(mgr.TakeEphChanged());
    EXPECT_TRUE(dropper.dropped.empty());
    VnPeEph e{};
    ASSERT_TRUE(mgr.GetEph(prn, &e));
    EXPECT_EQ(e.week, kWeek % 1024) << "the toe's week is the one the record was taken in";
    EXPECT_EQ(e.iode, eph.iodc & 0xFF);
}

// The control segment's fresh upload (another IODE, a corrected clock) is taken while the set
// it replaces is still current; that set's own repetitions are not.
TEST_P(EphSubframeTest, ANewUploadReplacesACurrentEphemeris)
{
    Frame(eph, 0);
    Frame(eph, 1);
    ASSERT_TRUE(mgr.IsEphCurrent(prn));
    VnAsstEph upload = eph;
    upload.iodc = (eph.iodc + 23) & 0xFF;
    upload.af0 += 100;
    for (u32 n = 2; n <= 4; ++n)
    {
        Frame(upload, n);
    }
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.iodc, upload.iodc);
    EXPECT_EQ(back.af0, upload.af0);
    EXPECT_TRUE(mgr.IsEphCurrent(prn));

    VnAsstEph same = upload;
    same.crs += 7;
    Frame(same, 5);
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.crs, upload.crs) << "a changed word under the current IODE is ignored";
    EXPECT_TRUE(mgr.IsConfirmed(prn));
}

INSTANTIATE_TEST_SUITE_P(Stitching, EphSubframeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "On" : "Off"; });

TEST_F(EphMgrTest, SameIodeWithOtherWordsDeletesTheEphemeris)
{
    settings.SetFeature1(0);
    SetTimeAt(eph.toe * 16 - 600);
    Frame(eph, 0);
    ASSERT_TRUE(mgr.IsPresent(prn));
    VnAsstEph other = eph;
    other.crs += 3; // subframe 2 differs, IODE the same
    std::vector<VnNavSubFrame> sent;
    VnNavSubFrame sf[3];
    VnPeTest::EncodeEph(other, kWeek % 1024, eph.toe * 16 / 6 + 6, sf);
    parser.Parse(&sf[1]);
    EXPECT_FALSE(mgr.IsPresent(prn));
    EXPECT_TRUE(mgr.TakeEphChanged());
    EXPECT_FALSE(mgr.TakeEphChanged());
    ASSERT_EQ(dropper.dropped.size(), 1u);
    EXPECT_EQ(dropper.dropped[0], prn);
}

TEST_F(EphMgrTest, NewIodeReplacesTheEphemeris)
{
    settings.SetFeature1(0);
    SetTimeAt(eph.toe * 16 - 600);
    Frame(eph, 0);
    Frame(eph, 1);
    ASSERT_TRUE(mgr.IsConfirmed(prn));
    // Two hours on, the ephemeris is no longer current 2 h ahead: a new upload is taken.
    AdvanceMs(7200000);
    VnAsstEph next = eph;
    next.iodc = (eph.iodc + 1) & 0xFF;
    next.toe = eph.toe + 450;
    next.toc = eph.toc + 450;
    // The first frame of the new IODE empties the confirmed subframes, the second fills
    // them, the third confirms them.
    Frame(next, 0);
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.iodc, eph.iodc);
    Frame(next, 1);
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.iodc, next.iodc);
    EXPECT_EQ(back.toe, next.toe);
    EXPECT_FALSE(mgr.IsConfirmed(prn));
    Frame(next, 2);
    EXPECT_TRUE(mgr.IsConfirmed(prn));
}

TEST_F(EphMgrTest, UnhealthySubframeOneConfirmedMarksTheSatelliteForAnHour)
{
    settings.SetFeature1(0);
    SetTimeAt(eph.toe * 16 - 600);
    VnAsstEph sick = eph;
    sick.svHealth = 0x3F;
    Frame(sick, 0);
    EXPECT_FALSE(mgr.GetUnhealthySet().IsMember(prn));
    VnPeEph e{};
    EXPECT_FALSE(mgr.GetEph(prn, &e));
    Frame(sick, 1);
    EXPECT_TRUE(mgr.GetUnhealthySet().IsMember(prn));
    AdvanceMs(3600000);
    EXPECT_TRUE(mgr.GetUnhealthySet().IsMember(prn));
    AdvanceMs(1);
    EXPECT_FALSE(mgr.GetUnhealthySet().IsMember(prn));
}

TEST_F(EphMgrTest, FitIntervalTable)
{
    const u32 h = 3600000;
    struct Case
    {
        u32 source, fit, iodc, hours;
    } cases[] = {
        {0, 1, 240, 8},    {0, 1, 247, 8},    {0, 1, 248, 14},   {0, 1, 255, 14},
        {0, 1, 496, 14},   {0, 1, 497, 26},   {0, 1, 503, 26},   {0, 1, 504, 50},
        {0, 1, 510, 50},   {0, 1, 511, 74},   {0, 1, 752, 74},   {0, 1, 756, 74},
        {0, 1, 757, 98},   {0, 1, 763, 98},   {0, 1, 764, 122},  {0, 1, 767, 122},
        {0, 1, 1008, 122}, {0, 1, 1010, 122}, {0, 1, 1011, 146}, {0, 1, 1020, 146},
        {0, 1, 1021, 6},   {0, 1, 239, 6},    {0, 1, 0, 6},      {0, 0, 496, 4},
        {1, 0, 1011, 4},   {2, 0, 496, 6},    {2, 1, 1011, 6},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(VnPeEphMgr::FitIntervalMs(c.source, c.fit, c.iodc), c.hours * h)
            << "source " << c.source << " fit " << c.fit << " IODC " << c.iodc;
    }
    VnPeEph e{};
    e.iodc = 100;
    EXPECT_TRUE(VnPeEphMgr::IsWithinFitInterval(e, 7199999));
    EXPECT_FALSE(VnPeEphMgr::IsWithinFitInterval(e, -7200000));
}

// Near either end of the week a toe may lie in another week than the one its subframe 1 was sent
// in: early in the week in the next (sent before the week's end), late in the week in the one
// before (sent on after it). Within half a fit interval of either end the week waits for the
// time, which takes the toe nearest to it.
TEST_F(EphMgrTest, WeekOfAToeNearTheWeeksEndsComesFromTheTime)
{
    settings.SetFeature1(0);
    struct Case
    {
        u32 toe; // 16-s units
        bool knownAtOnce;
        u32 atMs;   // into week kWeek + 1
        u32 week;   // the toe's, by the time
        bool valid; // at atMs
    } cases[] = {
        {450, true, 1800000, kWeek + 1, true},  // toe 2 h after the week starts
        {449, false, 1800000, kWeek + 1, true}, // 16 s earlier
        {37350, true, 10000, kWeek, false},     // fit interval ending with the week
        {37351, false, 10000, kWeek, true},     // 16 s later
        {37799, false, 10000, kWeek, true},     // 16 s before the week's end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.toe);
        VnPeEphMgr m(&time, &settings, nullptr, nullptr);
        SendWithoutTime(&m, c.toe);
        ASSERT_TRUE(m.IsPresent(prn));
        EXPECT_EQ(VnPeEphGet(m.Packed(prn), VNPE_EF_WEEK_KNOWN), c.knownAtOnce ? 1u : 0u);
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek + 1, c.atMs, 1000000);
        EXPECT_EQ(m.IsEphValid(prn, kLms0), c.valid);
        if (!c.valid)
        {
            continue;
        }
        EXPECT_EQ(VnPeEphGet(m.Packed(prn), VNPE_EF_WEEK_KNOWN), 1u);
        EXPECT_EQ(VnPeEphGet(m.Packed(prn), VNPE_EF_WEEK), c.week % 1024);
        const i64 toeLms = static_cast<i64>(kLms0) - c.atMs + c.toe * 16000ll -
                           (c.week == kWeek ? 604800000ll : 0);
        EXPECT_FALSE(m.IsEphValid(prn, static_cast<u32>(toeLms + 7200000)));
    }
}

TEST_F(EphMgrTest, HostEphemerisRespectsBetterSources)
{
    settings.SetFeature1(0);
    SetTimeAt(eph.toe * 16 - 600);
    Frame(eph, 0);
    u32 source = 9;
    EXPECT_FALSE(mgr.SetAsstEph(eph, VNPE_SRC_HOST)); // a valid decoded one is kept
    ASSERT_TRUE(mgr.GetSource(prn, &source));
    EXPECT_EQ(source, static_cast<u32>(VNPE_SRC_DECODED));

    VnAsstEph predicted = eph;
    predicted.svIndex = 4;
    predicted.predicted = 1;
    EXPECT_TRUE(mgr.SetAsstEph(predicted, VNPE_SRC_HOST));
    ASSERT_TRUE(mgr.GetSource(5, &source));
    EXPECT_EQ(source, static_cast<u32>(VNPE_SRC_PREDICTED));
    VnAsstEph hostEph = predicted;
    hostEph.predicted = 0;
    EXPECT_TRUE(mgr.SetAsstEph(hostEph, VNPE_SRC_HOST)); // a predicted one is replaced
    ASSERT_TRUE(mgr.GetSource(5, &source));
    EXPECT_EQ(source, static_cast<u32>(VNPE_SRC_HOST));
    mgr.DeletePredicted(5); // only predicted ones go
    EXPECT_TRUE(mgr.IsPresent(5));

    VnAsstEph bad = eph;
    bad.svIndex = 32; // outside input: refused and logged, never asserted
    logger.enableAll();
    EXPECT_FALSE(mgr.SetAsstEph(bad, VNPE_SRC_HOST));
    EXPECT_TRUE(host.stopReasons().empty());
    EXPECT_NE(host.logText().find("Ephemeris ignored: SV index 32"), std::string::npos);
    bad = eph;
    bad.svIndex = 6;
    bad.uraIndex = 15;
    EXPECT_FALSE(mgr.SetAsstEph(bad, VNPE_SRC_HOST));
    bad.uraIndex = 0;
    bad.svHealth = 1;
    EXPECT_FALSE(mgr.SetAsstEph(bad, VNPE_SRC_HOST));
    EXPECT_FALSE(mgr.IsPresent(7));
}

TEST_F(EphMgrTest, EphemerisRecordRoundTripsThroughNvLines)
{
    SetTimeAt(eph.toe * 16 - 600);
    ASSERT_TRUE(mgr.SetAsstEph(eph, VNPE_SRC_HOST));
    logger.enableAll();
    mgr.WriteEph(prn, &host);
    auto record = DecodeNvLines(host);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_EF));
    EXPECT_EQ(record->Version(), 5);
    EXPECT_EQ(record->Length(), 1 + 72);
    EXPECT_NE(host.logText().find("Write NVRAM Ephemeris(1)\n"), std::string::npos);

    VnPeEphMgr restored(&time, &settings, nullptr, nullptr);
    restored.ReadNvRecord(*record, false);
    ASSERT_TRUE(restored.IsPresent(prn));
    EXPECT_EQ(std::memcmp(&restored.Packed(prn), &mgr.Packed(prn), sizeof(VnPePackedEph)), 0);
    EXPECT_NE(host.logText().find("Read NVRAM Ephemeris(1)\n"), std::string::npos);

    // Without force a present PRN is kept; with force it is replaced.
    VnAsstEph other = eph;
    other.crs += 1;
    ASSERT_TRUE(mgr.SetAsstEph(other, VNPE_SRC_HOST));
    size_t first = host.nvWrites().size();
    mgr.WriteAll(false, 3, &host);
    auto changed = DecodeNvLines(host, first);
    ASSERT_TRUE(changed);
    VnSlogRecord copy = *changed; // a record is read once
    restored.ReadNvRecord(*changed, false);
    VnAsstEph back{};
    ASSERT_TRUE(restored.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.crs, eph.crs);
    restored.ReadNvRecord(copy, true);
    ASSERT_TRUE(restored.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.crs, other.crs);

    // A deletion record removes the PRN.
    VnSlogRecord del(VN_SLOG_EB, 1);
    del.PutU8(static_cast<u8>(prn));
    auto delRecord = DecodeRecord(del, host);
    ASSERT_TRUE(delRecord);
    restored.ReadNvRecord(*delRecord, false);
    EXPECT_FALSE(restored.IsPresent(prn));
}

TEST_F(EphMgrTest, StoredRecordsNamingABadPrnAreIgnored)
{
    logger.enableAll();
    const u32 prns[] = {0, 33, 63};
    for (u32 bad : prns)
    {
        SCOPED_TRACE(bad);
        VnSlogRecord eph20(VN_SLOG_EF, 5);
        eph20.PutU32(bad << 26);
        for (int w = 1; w < 18; ++w)
        {
            eph20.PutU32(0);
        }
        auto r20 = DecodeRecord(eph20, host);
        ASSERT_TRUE(r20);
        mgr.ReadNvRecord(*r20, true);
        VnSlogRecord eph21(VN_SLOG_EB, 1);
        eph21.PutU8(static_cast<u8>(bad));
        auto r21 = DecodeRecord(eph21, host);
        ASSERT_TRUE(r21);
        mgr.ReadNvRecord(*r21, false);
    }
    for (u32 p = 1; p <= 32; ++p)
    {
        EXPECT_FALSE(mgr.IsPresent(p));
    }
    EXPECT_TRUE(host.stopReasons().empty());
    EXPECT_NE(host.logText().find("Ephemeris record ignored: PRN 33"), std::string::npos);
    EXPECT_NE(host.logText().find("Ephemeris deletion ignored: PRN 63"), std::string::npos);

    // A short record and an unknown version are dropped too.
    VnSlogRecord shortRecord(VN_SLOG_EF, 5);
    shortRecord.PutU32(1u << 26);
    auto rs = DecodeRecord(shortRecord, host);
    ASSERT_TRUE(rs);
    mgr.ReadNvRecord(*rs, true);
    EXPECT_FALSE(mgr.IsPresent(1));
}

TEST_F(EphMgrTest, UsabilityIsCachedForOneSecond)
{
    SetTimeAt(eph.toe * 16);
    ASSERT_TRUE(mgr.SetAsstEph(eph, VNPE_SRC_HOST));
    VnPeEph e{};
    ASSERT_TRUE(mgr.GetEph(prn, &e));
    // A user straight below the satellite at toe, and the antipode.
    VnPeSvState s{};
    ASSERT_TRUE(mgr.EphToSatPos(prn, 0, 0, 0.0, &s));
    double scale =
        6.37e6 / std::sqrt(s.pos[0] * s.pos[0] + s.pos[1] * s.pos[1] + s.pos[2] * s.pos[2]);
    const f64 below[3] = {s.pos[0] * scale, s.pos[1] * scale, s.pos[2] * scale};
    const f64 antipode[3] = {-below[0], -below[1], -below[2]};
    EXPECT_GT(VnPeEphMgr::ElevationEstimate(0.0, below, e), 45);
    EXPECT_LT(VnPeEphMgr::ElevationEstimate(0.0, antipode, e), -45);
    // An orbit a corrupt record carries to infinity is below the horizon, not undefined.
    VnPeEph runaway = e;
    runaway.deltaN = 1e308;
    EXPECT_EQ(VnPeEphMgr::ElevationEstimate(10.0, below, runaway), -90);

    EXPECT_TRUE(mgr.IsEphUsable(prn, kLms0, below));
    EXPECT_TRUE(mgr.IsEphUsable(prn, kLms0 + 999, antipode)); // cached answer
    EXPECT_FALSE(mgr.IsEphUsable(prn, kLms0 + 1000, antipode));
    EXPECT_FALSE(mgr.IsEphUsable(prn, kLms0 + 1999, below));
    // Outside the fit interval widened by 300 s nothing is usable (a new cache second).
    EXPECT_FALSE(mgr.IsEphUsable(prn, kLms0 + 7200000 + 300000 + 5000, below));
    EXPECT_FALSE(mgr.IsEphUsableHere(prn, kLms0, false));
    EXPECT_TRUE(mgr.IsEphUsableHere(prn, kLms0, true));
}

TEST_F(EphMgrTest, SubframeWordsNeedAKnownWeekAndABroadcastSource)
{
    u32 word = 0;
    EXPECT_FALSE(mgr.GetSubframeWord(prn, 1, 4, &word)); // absent
    ASSERT_TRUE(mgr.SetAsstEph(eph, VNPE_SRC_HOST));     // no time: the week stays unknown
    EXPECT_TRUE(mgr.GetSubframeWord(prn, 2, 3, &word));
    EXPECT_FALSE(mgr.GetSubframeWord(prn, 1, 3, &word));
    EXPECT_FALSE(mgr.GetSubframeWord(prn, 1, 2, &word));
    EXPECT_FALSE(mgr.GetSubframeWord(prn, 4, 3, &word));
    SetTimeAt(eph.toe * 16);
    ASSERT_TRUE(mgr.GetSubframeWord(prn, 1, 3, &word));
    EXPECT_EQ(word >> 20, kWeek % 1024);
    VnAsstEph predicted = eph;
    predicted.predicted = 1;
    predicted.svIndex = 9;
    ASSERT_TRUE(mgr.SetAsstEph(predicted, VNPE_SRC_HOST));
    EXPECT_FALSE(mgr.GetSubframeWord(10, 2, 3, &word));
}

} // namespace
