// Ionosphere and UTC parameters: page 18 from the signal (with the real broadcast values of the
// test data's header), host and NV records, UTC seconds of day around a leap second.
#include <gtest/gtest.h>

#include <cmath>

#include "support/engine/FakeHost.h"
#include "vnpe_asstmgr_fakes.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

using namespace VnPeTest;

namespace
{
// The real header's week (2005-04-02) and an earlier leap second it had long passed.
const u32 kWeek = 1316;
// The leap week is kept in 8 bits: (1316 - 20) & 0xFF = 1296 & 255 = 16, a week the test time is
// well past, so the leap count in force is delta tLS.
const u8 kPastLeapWeek = (kWeek - 20) & 0xFF;

// Each test gets one ionosphere and one UTC manager fed by the same subframes, plus raw broadcast
// counts rebuilt from the RINEX header so that page 18 can be encoded from them.
class IonoUtcTest : public VnTest::EngineTest
{
protected:
    void SetUp() override
    {
        VnChipSim::NavHeader h = {};
        // The header holds values in physical units; the loop below scales them back to the
        // integer counts page 18 carries.
        ASSERT_TRUE(ReadRinexNavHeader(TestDataPath("rinex/07590920.05n"), &h));
        header = h;
        for (u32 k = 0; k < 4; ++k)
        {
            // Alpha counts are value x 2^exp and beta counts value x 2^-exp, so a beta of 2048 s
            // gives 2048 x 2^-11 = 1; the i8 cast keeps the count only if it lies in -128..127.
            iono.alpha[k] = static_cast<i8>(std::lround(std::ldexp(h.alpha[k], kAlphaExp[k])));
            iono.beta[k] = static_cast<i8>(std::lround(std::ldexp(h.beta[k], -kBetaExp[k])));
        }
        // A0 is counted in 2^-30 s and A1 in 2^-50 s/s; tot is sent in units of 4096 s, so a tot
        // of 61440 s becomes 15.
        utc.a0 = static_cast<i32>(std::lround(std::ldexp(h.a0, 30)));
        utc.a1 = static_cast<i32>(std::lround(std::ldexp(h.a1, 50)));
        utc.tot = static_cast<u8>(h.tot / 4096);
        // Only the low 8 bits of the week go in: 1316 & 0xFF = 36.
        utc.wnt = static_cast<u8>(h.week & 0xFF);
        utc.dtls = static_cast<i8>(h.leapSeconds);
        // With the leap week in the past and delta tLSF equal to delta tLS, the fixture's utc has
        // no leap second pending at the test time.
        utc.wnlsf = kPastLeapWeek;
        utc.dn = 5;
        utc.dtlsf = static_cast<i8>(h.leapSeconds);
    }

    // Subframe 1 of a PRN with the given 6-bit health, then page 18 in subframe 4.
    void Send(u16 prn, u32 id, const u32 data[10], u32 errorWord = 0)
    {
        // 1000 is a multiple of 5, so the HOW count 1000 + id keeps count mod 5 equal to id mod 5,
        // the slot of the subframe's own id.
        VnNavSubFrame sf = EncodeSubframe(prn, id, 1000 + id, data);
        if (errorWord)
        {
            // errorWord counts from 1 and 0 leaves every word clean; the mark is ORed in, so the
            // word's data bits stay as encoded.
            sf.words[errorWord - 1] |= VN_NAV_WORD_ERROR_MASK;
        }
        // Both managers see every subframe, so the same page 18 can be taken by one store and
        // refused by the other.
        ionoMgr.SetSubframe(sf);
        utcMgr.SetSubframe(sf);
    }
    void SendSubframe1(u16 prn, u32 health)
    {
        u32 d[10] = {};
        // Health is six bits at bits 7..2 of data word 3; 0x3F sets all of them.
        d[2] = (health & 0x3Fu) << 2;
        Send(prn, 1, d);
    }
    void SendPage18(u16 prn, u32 errorWord = 0)
    {
        // Page 18 is encoded afresh from iono and utc at each send and kept in page18, which the
        // rebuilt words are compared against.
        Page18DataWords(iono, utc, page18);
        Send(prn, 4, page18, errorWord);
    }

    // Scale exponents of alpha0..3 and beta0..3, used with ldexp in SetUp.
    static constexpr int kAlphaExp[4] = {30, 27, 24, 24};
    static constexpr int kBetaExp[4] = {11, 14, 16, 16};
    VnChipSim::NavHeader header{};
    VnAsstIono iono{};
    VnAsstUtc utc{};
    u32 page18[10] = {};
    VnPeIonoMgr ionoMgr;
    VnPeUtcMgr utcMgr;
};

// Indexing odr-uses these arrays, so before C++17 they need these out-of-class definitions.
constexpr int IonoUtcTest::kAlphaExp[4];
constexpr int IonoUtcTest::kBetaExp[4];

// A0, A1 and tot stay zero, so GPS-UTC comes only from the leap fields; the casts cut the week
// numbers to 8 bits.
VnAsstUtc LeapUtc(u32 wnlsf, u32 dn, i8 dtls, i8 dtlsf, u32 wnt)
{
    VnAsstUtc u = {};
    u.wnlsf = static_cast<u8>(wnlsf);
    u.dn = static_cast<u8>(dn);
    u.dtls = dtls;
    u.dtlsf = dtlsf;
    u.wnt = static_cast<u8>(wnt);
    return u;
}
} // namespace

TEST_F(IonoUtcTest, RealBroadcastPage18DecodesAndRebuildsItsWords)
{
    SendSubframe1(5, 0);
    SendPage18(5);
    ASSERT_TRUE(ionoMgr.IsValid());
    ASSERT_TRUE(utcMgr.IsValid());
    // The header prints the broadcast values with four digits.
    const f64 printed = 1e-3;
    // Tolerances are relative, 1e-3 of each value, so a header value of zero must decode exactly.
    for (u32 k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(ionoMgr.Alpha(k), header.alpha[k], printed * std::fabs(header.alpha[k])) << k;
        EXPECT_NEAR(ionoMgr.Beta(k), header.beta[k], printed * std::fabs(header.beta[k])) << k;
    }
    for (u32 word = 3; word <= 9; ++word)
    {
        u32 rebuilt = 0;
        // Words 3..5 of page 18 are served by the ionosphere manager and words 6..9 by the UTC
        // manager.
        bool ok = word <= 5 ? ionoMgr.GetIonoSubframeWord(&rebuilt, word)
                            : utcMgr.GetUtcSubframeWord(&rebuilt, word);
        ASSERT_TRUE(ok) << word;
        // Data sits in bits 29..6; the expected word has zeros in bits 5..0, so the rebuilt word
        // carries no parity.
        EXPECT_EQ(rebuilt, page18[word - 1] << 6) << word;
    }
    u32 unused = 0;
    // Word 6 is not the ionosphere manager's, and word 10 is served by neither.
    EXPECT_FALSE(ionoMgr.GetIonoSubframeWord(&unused, 6));
    EXPECT_FALSE(utcMgr.GetUtcSubframeWord(&unused, 10));

    // GPS-UTC at the file's date (Saturday 2005-04-02, 00:30 GPS) is the header's leap count.
    VnGpsTime t = {static_cast<u16>(kWeek), (6 * 86400 + 1800) * 1000u, 0, 0, 0};
    i32 leap = 0;
    // The time is in week 1316, 20 weeks after the leap week, so delta tLS applies.
    ASSERT_TRUE(utcMgr.GetLeapSeconds(t, &leap));
    EXPECT_EQ(leap, header.leapSeconds);
    VnAsstUtc back = {};
    ASSERT_TRUE(utcMgr.GetAsstUtc(&back));
    EXPECT_EQ(back.a0, utc.a0);
    EXPECT_EQ(back.a1, utc.a1);
    EXPECT_EQ(back.tot, utc.tot);
    EXPECT_EQ(back.wnt, utc.wnt);
}

TEST_F(IonoUtcTest, Page18OnlyFromPrnsWhoseLastSubframe1WasHealthy)
{
    struct Case
    {
        const char* name;
        i32 health1; // -1: no subframe 1
        i32 health2; // a second subframe 1, -1 none
        bool frameEnd;
        bool taken;
    };
    const Case cases[] = {
        {"healthy", 0, -1, false, true},
        {"no subframe 1", -1, -1, false, false},
        {"unhealthy", 0x3F, -1, false, false},
        {"healthy, then subframe 5", 0, -1, true, false},
        {"healthy, then unhealthy", 0, 1, false, false},
        {"unhealthy, then healthy", 1, 0, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeIonoMgr freshIono;
        VnPeUtcMgr freshUtc;
        // Assigning fresh managers empties both stores, so each case starts with no health seen
        // for PRN 7.
        ionoMgr = freshIono;
        utcMgr = freshUtc;
        // Subframes 1 go in the order listed; the two mixed cases show that only the later one's
        // health counts.
        for (i32 h : {c.health1, c.health2})
        {
            if (h >= 0)
            {
                SendSubframe1(7, static_cast<u32>(h));
            }
        }
        // A subframe 5 between the healthy subframe 1 and page 18 ends that frame, and the case
        // table expects page 18 to be refused after it.
        if (c.frameEnd)
        {
            u32 d[10] = {};
            Send(7, 5, d);
        }
        SendPage18(7);
        EXPECT_EQ(ionoMgr.IsValid(), c.taken);
        EXPECT_EQ(utcMgr.IsValid(), c.taken);
    }
}

TEST_F(IonoUtcTest, ErrorMarksRefuseOnlyTheStoreWhoseWordsCarryThem)
{
    SendSubframe1(3, 0);
    // Word 4 lies in the ionosphere's words 3..5, so only that store refuses the page.
    SendPage18(3, 4); // word 4: ionosphere only
    EXPECT_FALSE(ionoMgr.IsValid());
    EXPECT_TRUE(utcMgr.IsValid());
    VnPeUtcMgr freshUtc;
    // Only UTC is reset: the ionosphere store refused the first page, so it is still empty and can
    // take this one.
    utcMgr = freshUtc;
    SendPage18(3, 10); // word 10: UTC only
    EXPECT_TRUE(ionoMgr.IsValid());
    EXPECT_FALSE(utcMgr.IsValid());
}

TEST_F(IonoUtcTest, HostIonosphereScalesAndReturnsTruncated)
{
    // Counts at the ends of i8: Alpha(0) = -1 x 2^-30, Beta(0) = -1 x 2^11 = -2048, Beta(3) = -128
    // x 2^16.
    VnAsstIono host = {{-1, 127, -128, 0}, {-1, 1, 127, -128}};
    ASSERT_TRUE(ionoMgr.SetAsstIono(host));
    EXPECT_DOUBLE_EQ(ionoMgr.Alpha(0), -std::ldexp(1.0, -30));
    EXPECT_DOUBLE_EQ(ionoMgr.Alpha(1), 127 * std::ldexp(1.0, -27));
    EXPECT_EQ(ionoMgr.Beta(0), -2048);
    EXPECT_EQ(ionoMgr.Beta(3), -128 * 65536);
    VnAsstIono back = {};
    // The stored counts come back unchanged, -128 and 127 included.
    ASSERT_TRUE(ionoMgr.GetAsstIono(&back));
    for (u32 k = 0; k < 4; ++k)
    {
        EXPECT_EQ(back.alpha[k], host.alpha[k]);
        EXPECT_EQ(back.beta[k], host.beta[k]);
    }
    VnPeIonoParams params = {};
    ASSERT_TRUE(ionoMgr.GetParams(&params));
    // GetParams gives the scaled values as float: 127 x 2^16 = 8323072.
    EXPECT_FLOAT_EQ(params.beta[2], 127.0f * 65536.0f);
}

TEST_F(IonoUtcTest, NothingIsGivenBeforeTheParametersAreValid)
{
    VnAsstIono io = {};
    VnAsstUtc u = {};
    f64 seconds = 0.0;
    i32 leap = 0;
    u32 word = 0;
    EXPECT_FALSE(ionoMgr.GetAsstIono(&io));
    EXPECT_FALSE(utcMgr.GetAsstUtc(&u));
    EXPECT_FALSE(utcMgr.GpsToUtcSecondsOfDay(kWeek, 0.0, &seconds));
    EXPECT_FALSE(utcMgr.GetLeapSeconds(VnGpsTime{}, &leap));
    EXPECT_FALSE(ionoMgr.GetIonoSubframeWord(&word, 3));
    // Clear drops a UTC set just before it, so the getter fails again.
    utcMgr.SetAsstUtc(utc);
    utcMgr.Clear();
    EXPECT_FALSE(utcMgr.GetAsstUtc(&u));
}

TEST_F(IonoUtcTest, UtcSecondsOfDayAcrossTheLeapSecondOfEnd2016)
{
    // The leap second at the end of Saturday 2016-12-31, day 7 of week 1928.
    const u32 week1928 = 1928;
    // Leap week 1928 & 0xFF = 136, day 7, delta tLS 17 then 18; wnt is the next week, 1929 & 0xFF
    // = 137.
    ASSERT_TRUE(utcMgr.SetAsstUtc(LeapUtc(week1928 & 0xFF, 7, 17, 18, (week1928 + 1) & 0xFF)));
    struct Case
    {
        const char* utcText;
        u32 week;
        f64 gpsSow;
        f64 utcSeconds;
    };
    // At GPS second 16 of week 1929 the offset is still 17, so UTC is 16 - 17 = -1, which is 86399
    // of the day before; at 17 it reads 86400, the inserted second, and at 18 the new offset of 18
    // gives 0.
    const Case cases[] = {
        {"2016-12-31 12:00:00", week1928, 6 * 86400 + 43200 + 17, 43200},
        {"2016-12-31 23:00:00 (window)", week1928, 7 * 86400 - 3600 + 17, 82800},
        {"the window example, t = 7 days - 1 h", week1928, 7 * 86400 - 3600, 82783},
        {"2016-12-31 23:59:59", week1928 + 1, 16, 86399},
        {"2016-12-31 23:59:60", week1928 + 1, 17, 86400},
        {"2017-01-01 00:00:00", week1928 + 1, 18, 0},
        {"2017-01-01 12:00:00", week1928 + 1, 43200 + 18, 43200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.utcText);
        f64 seconds = -1.0;
        ASSERT_TRUE(utcMgr.GpsToUtcSecondsOfDay(c.week, c.gpsSow, &seconds));
        EXPECT_NEAR(seconds, c.utcSeconds, 1e-6);
    }
}

TEST_F(IonoUtcTest, WeekDifferencesFoldInEightBits)
{
    // A1 alone shows the reference-week difference: dT weeks shift the offset by A1 x dT x 1 week.
    const i32 a1Raw = (1 << 23) - 1;
    const f64 a1 = std::ldexp(static_cast<f64>(a1Raw), -50);
    struct Case
    {
        u32 week;
        u32 wnt;
        i32 dT;
    };
    // Week differences are taken in 8 bits: 5 - 250 = -245, which is 11 mod 256; 260 and 4 share
    // the low byte 4; the two pairs exactly 128 apart are expected to give no shift.
    const Case cases[] = {{5, 250, 11}, {250, 5, -11}, {131, 3, 0}, {3, 131, 0}, {260, 4, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.week << " - " << c.wnt);
        // The leap week lies 40 weeks back and delta tLSF equals delta tLS, so only A1 moves the
        // result.
        VnAsstUtc u = LeapUtc((c.week - 40) & 0xFF, 1, 15, 15, c.wnt);
        u.a1 = a1Raw;
        utcMgr.Clear();
        ASSERT_TRUE(utcMgr.SetAsstUtc(u));
        const f64 t = 200000.0;
        f64 seconds = 0.0;
        ASSERT_TRUE(utcMgr.GpsToUtcSecondsOfDay(c.week, t, &seconds));
        // A0 and tot are zero, so t - tot is t; for dT = 11 the A1 term is 8388607 x 2^-50 x
        // 6852800 s, about 0.051 s.
        f64 expected = std::fmod(t - 15.0 - a1 * (t + 604800.0 * c.dT), 86400.0);
        EXPECT_NEAR(seconds, expected, 1e-7);
    }
    // A leap week 11 weeks ahead across the fold is still ahead: delta tLS holds.
    utcMgr.Clear();
    // Leap week 10 against week 255: 10 - 255 = -245, which is 11 mod 256, so the leap is ahead
    // and delta tLS = 15 applies.
    utcMgr.SetAsstUtc(LeapUtc(10, 3, 15, 16, 250));
    f64 seconds = 0.0;
    ASSERT_TRUE(utcMgr.GpsToUtcSecondsOfDay(255, 100000.0, &seconds));
    // 100000 - 15 = 99985 s of the week, less one day of 86400 s, gives 13585.
    EXPECT_NEAR(seconds, 100000.0 - 15.0 - 86400.0, 1e-9);
}

TEST_F(IonoUtcTest, LeapSecondsFromTheOffsetOfTheDay)
{
    // Leap week 100 is behind week 120 and delta tLSF equals delta tLS, so the answer is 15
    // whichever side of the leap is used.
    ASSERT_TRUE(utcMgr.SetAsstUtc(LeapUtc(100, 3, 15, 15, 120)));
    struct Case
    {
        u32 ms;
        u16 us;
    };
    // Mid-day, a GPS time whose UTC lies on the previous day, and a fractional second.
    const Case cases[] = {{300000000u, 0}, {86400000u + 10000u, 0}, {12345678u, 600}};
    for (const Case& c : cases)
    {
        VnGpsTime t = {120, c.ms, c.us, 0, 0};
        i32 leap = 0;
        ASSERT_TRUE(utcMgr.GetLeapSeconds(t, &leap));
        EXPECT_EQ(leap, 15) << c.ms;
    }
}

TEST_F(IonoUtcTest, RecordsRoundTripThroughNvLinesOnlyWhileNotValid)
{
    ionoMgr.SetAsstIono(iono);
    utcMgr.SetAsstUtc(utc);
    // Each write goes out as NV lines on the host; DecodeNvLines turns them back into a record,
    // its second call starting at the first line the UTC manager wrote.
    ionoMgr.WriteIono(&host);
    auto ioRecord = DecodeNvLines(host);
    size_t first = host.nvWrites().size();
    utcMgr.WriteUtc(&host);
    auto utRecord = DecodeNvLines(host, first);
    ASSERT_TRUE(ioRecord && utRecord);
    EXPECT_EQ(ioRecord->Type(), static_cast<u32>(VN_SLOG_IO));
    EXPECT_EQ(utRecord->Type(), static_cast<u32>(VN_SLOG_UT));

    VnPeIonoMgr readIono;
    VnPeUtcMgr readUtc;
    // Fresh managers are not valid, so they take the records.
    readIono.ReadIono(*ioRecord);
    readUtc.ReadUtc(*utRecord);
    VnAsstIono io = {};
    VnAsstUtc u = {};
    ASSERT_TRUE(readIono.GetAsstIono(&io));
    ASSERT_TRUE(readUtc.GetAsstUtc(&u));
    // The ionosphere record brings back every byte of the counts, while only the UTC fields
    // checked here must match.
    EXPECT_EQ(0, std::memcmp(&io, &iono, sizeof(io)));
    EXPECT_EQ(u.a0, utc.a0);
    EXPECT_EQ(u.a1, utc.a1);
    EXPECT_EQ(u.dtls, utc.dtls);
    EXPECT_EQ(u.wnlsf, utc.wnlsf);
    EXPECT_EQ(u.dn, utc.dn);

    // A valid store keeps what it has.
    VnPeIonoMgr other;
    VnAsstIono different = {{5, 5, 5, 5}, {5, 5, 5, 5}};
    other.SetAsstIono(different);
    // other is already valid from SetAsstIono, so the record is not applied and alpha[0] stays 5.
    other.ReadIono(*ioRecord);
    ASSERT_TRUE(other.GetAsstIono(&io));
    EXPECT_EQ(io.alpha[0], 5);
}

TEST_F(IonoUtcTest, ShortOrForeignRecordsAreIgnored)
{
    logger.enableAll();
    // Each record breaks one rule: the ionosphere one holds a single value, shortUt stops after
    // three values, newerUt has version 2, and nanUt starts with a NaN.
    VnSlogRecord shortIo(VN_SLOG_IO, VnPeIonoMgr::kRecordVersion);
    shortIo.PutF64(1e-8);
    VnSlogRecord shortUt(VN_SLOG_UT, VnPeUtcMgr::kRecordVersion);
    shortUt.PutF64(0.0);
    shortUt.PutF64(0.0);
    shortUt.PutI8(15);
    VnSlogRecord newerUt(VN_SLOG_UT, 2);
    for (u32 k = 0; k < 8; ++k)
    {
        newerUt.PutF64(0.0);
    }
    VnSlogRecord nanUt(VN_SLOG_UT, VnPeUtcMgr::kRecordVersion);
    nanUt.PutF64(std::nan(""));
    nanUt.PutF64(0.0);
    nanUt.PutI8(15);
    nanUt.PutU32(0);
    for (u32 k = 0; k < 4; ++k)
    {
        nanUt.PutU8(0);
    }
    ionoMgr.ReadIono(*DecodeRecord(shortIo, host));
    utcMgr.ReadUtc(*DecodeRecord(shortUt, host));
    utcMgr.ReadUtc(*DecodeRecord(newerUt, host));
    utcMgr.ReadUtc(*DecodeRecord(nanUt, host));
    // None of the four records makes a store valid, and each store logs that it ignored one.
    EXPECT_FALSE(ionoMgr.IsValid());
    EXPECT_FALSE(utcMgr.IsValid());
    EXPECT_NE(host.logText().find("Ionosphere record ignored"), std::string::npos);
    EXPECT_NE(host.logText().find("UTC record ignored"), std::string::npos);
}
