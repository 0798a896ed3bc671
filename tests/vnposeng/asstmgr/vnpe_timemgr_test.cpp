/*
 * Checks how the time manager maps the chip's millisecond counter (lms) onto GPS week and
 * millisecond, and its related services: week resolution from truncated times, elapsed seconds,
 * RTC pushes, precise time with correction and drift, and transit times. Each test first gives the
 * manager a reference, through SetCurentAsicLms with week and ms, the fixture's Anchor(lms, week,
 * ms) or SetAsstTime. Conversions then measure the lms difference from that reference. Cases that
 * need a clean start build a fresh VnPeTimeManager with null collaborators, so no earlier
 * reference carries over.
 */
#include <gtest/gtest.h>

#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnpe_asstmgr_fakes.h"

namespace
{
// One GPS week in ms (604800000), used to build expected ms values that borrow from or carry into
// a week.
const u32 kWeek = VNPE_MS_PER_WEEK;

// Adds nothing to the inherited TimeTest, which supplies the `time` manager, the fakes these tests
// read (rtc, host, logger, osc, rangeAid) and Anchor.
class TimeManagerTest : public VnPeTest::TimeTest
{
};

// With no reference, GetGpsTime still fills a fixed placeholder (week 1421, ms 19000 for lms 5000)
// but returns VNPE_TIME_UNKNOWN. ResolveWeek and TimeSince must leave their outputs untouched,
// which the 77 sentinels show.
TEST_F(TimeManagerTest, UnknownTimeGivesPlaceholderAndResolvesNothing)
{
    VnGpsTime t;
    EXPECT_EQ(time.GetGpsTime(5000, &t), VNPE_TIME_UNKNOWN);
    EXPECT_EQ(t.week, 1421);
    EXPECT_EQ(t.ms, 19000u);
    EXPECT_FALSE(time.IsTimeValid());

    u32 lms = 77;
    i32 seconds = 77;
    EXPECT_EQ(time.ResolveWeek(&lms, {1000, 5, 1024}), VNPE_TIME_UNKNOWN);
    EXPECT_EQ(time.TimeSince(&seconds, 0, {1000, 5, 1024}), VNPE_TIME_UNKNOWN);
    EXPECT_EQ(lms, 77u);
    EXPECT_EQ(seconds, 77);
}

// One conversion case: refLms is paired with refWeek/refMs, and lms is the counter value whose
// expected week and ms follow.
struct GpsCase
{
    const char* name;
    u32 refLms;
    u16 refWeek;
    u32 refMs;
    u32 lms;
    u16 week;
    u32 ms;
};

TEST_F(TimeManagerTest, ConvertsChipMsAroundTheReference)
{
    // In the wrap cases, refLms 4293182293 lies 1785003 ms before 2^32, so lms 0 is 1785003 ms
    // later: 518400000 + 1785003 = 520185003. The last case is the largest forward step,
    // 2147483647 ms. Subtracting three weeks (1814400000) leaves 333083647 in week 2003.
    const GpsCase cases[] = {
        {"into next week", 1000, 1500, 604799000, 3000, 1501, 1000},
        {"to week start", 10000, 1500, 5000, 5000, 1500, 0},
        {"into previous week", 10000, 1500, 5000, 4999, 1499, 604799999},
        {"whole weeks after", 0, 2000, 0, 3 * kWeek + 5, 2003, 5},
        {"whole weeks before", 3 * kWeek + 5, 2000, 0, 4, 1996, kWeek - 1},
        // On the counter's circle: past the 2^32 wrap is after, up to 2^31 ms either way.
        {"just before the wrap", 4293182293u, 1316, 518400000, 4294967295u, 1316, 520185002},
        {"at the wrap", 4293182293u, 1316, 518400000, 0, 1316, 520185003},
        {"just after the wrap", 4293182293u, 1316, 518400000, 14999, 1316, 520200002},
        {"a heartbeat after the wrap", 4293182293u, 1316, 518400000, 1000, 1316, 520186003},
        {"24 days after the wrap", 4293182293u, 1316, 518400000, 24u * 86400000u, 1320,
         24u * 86400000u + 518400000u + 1785003u - 4u * kWeek},
        {"reference after the wrap", 500, 2000, 100000, 4294966796u, 2000, 99000},
        {"2^31 - 1 ms after", 0, 2000, 0, 0x7FFFFFFFu, 2003, 0x7FFFFFFFu - 3 * kWeek},
    };
    for (const GpsCase& c : cases)
    {
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        fresh.SetCurentAsicLms(c.refLms, c.refWeek, c.refMs, 0);
        VnGpsTime t;
        // Success is reported as 1000000, the value GetUncertainty gives after a first assistance
        // time, rather than VNPE_TIME_UNKNOWN.
        EXPECT_EQ(fresh.GetGpsTime(c.lms, &t), 1000000u) << c.name;
        EXPECT_EQ(t.week, c.week) << c.name;
        EXPECT_EQ(t.ms, c.ms) << c.name;
    }
}

// ResolveWeek turns a truncated time (ms, week modulo modulus) into an lms, choosing the full week
// nearest now. Converting that lms back checks the choice. With now in week 2046 (2046 % 1024 =
// 1022), week 1023 could be 1023 or 2047, and 2047 is only one week away.
TEST_F(TimeManagerTest, ResolveWeekPicksTheWeekNearestNow)
{
    struct Case
    {
        VnPeTruncTime in;
        u16 week;
    } cases[] = {
        {{1000, 1023, 1024}, 2047},      // one week ahead, not 1023 weeks back
        {{604000000, 1021, 1024}, 2045}, // end of the week before
        {{604000000, 1022, 1024}, 2046}, // end of this week
        {{302000000, 1022, 1024}, 2046}, {{5000, 0, 1}, 2046}, // week unknown
        {{1000, 2046 % 256, 256}, 2046}, {{1000, 2046 + 3, 65536}, 2049},
    };
    // Now is ms 1000 of week 2046 at lms 10000000. Each resolved lms must map back to the input ms
    // unchanged.
    Anchor(10000000, 2046, 1000);
    for (const Case& c : cases)
    {
        u32 lms = 0;
        ASSERT_EQ(time.ResolveWeek(&lms, c.in), 1000000u);
        VnGpsTime t;
        time.GetGpsTime(lms, &t);
        EXPECT_EQ(t.week, c.week) << c.in.week << "/" << c.in.modulus;
        EXPECT_EQ(t.ms, c.in.ms) << c.in.week << "/" << c.in.modulus;
    }
}

// The anchor puts the reference lms 6000 ms after the current lms. Resolution must work from the
// current lms (994000, ms 300000000), so both an unknown week and week 1022 of 1024 give lms
// 994000.
TEST_F(TimeManagerTest, ResolveWeekWithTheReferenceAheadOfNow)
{
    // A subframe timing puts the reference at the next subframe start, 6 s ahead of now.
    Anchor(1000000, 2046, 300006000);
    time.SetCurentAsicLms(1000000 - 6000);
    for (const VnPeTruncTime& in :
         {VnPeTruncTime{300000000, 0, 1}, VnPeTruncTime{300000000, 1022, 1024}})
    {
        u32 lms = 0;
        ASSERT_NE(time.ResolveWeek(&lms, in), VNPE_TIME_UNKNOWN);
        EXPECT_EQ(lms, 1000000u - 6000 - 0) << in.modulus; // now is 300000000 of week 2046
    }
}

// 30000 weeks are 18144000000 s, beyond i32. With modulus 65536 the week still resolves to the
// nearest candidate. 37536 lies 30000 weeks before 2000, so the age is positive and clamps to
// INT32_MAX. 32000 lies 30000 weeks ahead and clamps to INT32_MIN.
TEST_F(TimeManagerTest, TimeSinceOfAFarWeekSaturates)
{
    Anchor(100000, 2000, 50000);
    i32 seconds = 0;
    // 30000 weeks back overflow 32 bits of seconds: the age saturates instead of wrapping.
    time.TimeSince(&seconds, 100000, {50000, (2000 + 65536 - 30000) % 65536, 65536});
    EXPECT_EQ(seconds, INT32_MAX);
    time.TimeSince(&seconds, 100000, {50000, 2000 + 30000, 65536});
    EXPECT_EQ(seconds, INT32_MIN);
}

// TimeSince counts whole seconds from the given lms (ms 50000 of week 2000) back to the truncated
// time. 50000 - 39500 = 10500 ms gives 10, 50000 - 52000 gives -2, and the same ms one week
// earlier gives 604800.
TEST_F(TimeManagerTest, TimeSinceCountsWholeSecondsFromTheGivenLms)
{
    Anchor(100000, 2000, 50000);
    i32 seconds = 0;
    time.TimeSince(&seconds, 100000, {39500, 2000, 1024});
    EXPECT_EQ(seconds, 10);
    time.SetCurentAsicLms(900000); // the current lms plays no part
    time.TimeSince(&seconds, 100000, {39500, 2000 % 1024, 1024});
    EXPECT_EQ(seconds, 10);
    time.TimeSince(&seconds, 100000, {52000, 2000, 1024});
    EXPECT_EQ(seconds, -2);
    time.TimeSince(&seconds, 100000, {50000, 1999 % 1024, 1024});
    EXPECT_EQ(seconds, 604800);
}

// SubtractSeconds works on the truncated time alone and borrows weeks inside the modulus. 5000 ms
// minus 6 s is -1000, so week 0 becomes 1023 and ms becomes kWeek - 1000. Two weeks and a second
// taken from ms 2000 of week 10 leave ms 1000 of week 8.
TEST_F(TimeManagerTest, SubtractSecondsBorrowsWeeksWithinTheModulus)
{
    VnPeTruncTime t{5000, 0, 1024};
    VnPeTimeManager::SubtractSeconds(6, &t);
    EXPECT_EQ(t.week, 1023u);
    EXPECT_EQ(t.ms, kWeek - 1000);

    t = {2000, 10, 1024};
    VnPeTimeManager::SubtractSeconds(2 * 604800 + 1, &t);
    EXPECT_EQ(t.week, 8u);
    EXPECT_EQ(t.ms, 1000u);
}

// A host week below 1024 is placed in the 1024-week span starting at 2350. Weeks 302..1023 add
// 2048 (500 gives 2548) and weeks 0..301 add 3072 (301 gives 3373). Weeks of 1024 or more are used
// unchanged.
TEST_F(TimeManagerTest, HostTenBitWeekResolvesFromTheBaseWeekAndFullWeekIsKept)
{
    struct Case
    {
        u16 given;
        u16 week;
    } cases[] = {
        {500, 2548},  // the old rule gave 1524 (2009)
        {302, 2350},  // the base week itself (January 2025)
        {301, 3373},  // just before the base in the cycle: after the 2038 rollover
        {0, 3072},    // the 2038 rollover week
        {1023, 3071}, //
        {1900, 1900}, // full weeks before 2019 and after 2038 as they are
        {3100, 3100},
    };
    for (const Case& c : cases)
    {
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        // The assistance time is pinned to the current lms, so reading back at lms 1000 must
        // return ms 7000 exactly.
        fresh.SetCurentAsicLms(1000);
        ASSERT_TRUE(fresh.SetAsstTime({c.given, 7000}, VnPeTimeManager::kSrcHost));
        VnGpsTime t;
        fresh.GetGpsTime(1000, &t);
        EXPECT_EQ(t.week, c.week) << c.given;
        EXPECT_EQ(t.ms, 7000u);
    }
}

// An ms equal to kWeek is refused and leaves no time. The first accepted time, from kSrcAcqAsst,
// sets uncertainty 1000000 and that source's bit. It also pushes the RTC once, referenced to the
// current lms 4000 and marked valid.
TEST_F(TimeManagerTest, AssistanceTimeIsTakenOnceAndFeedsTheClock)
{
    logger.enableAll();
    time.SetCurentAsicLms(4000);
    EXPECT_FALSE(time.SetAsstTime({2400, kWeek}, VnPeTimeManager::kSrcHost)); // not a week time
    EXPECT_FALSE(time.IsTimeValid());

    ASSERT_TRUE(time.SetAsstTime({2400, 1234}, VnPeTimeManager::kSrcAcqAsst));
    EXPECT_EQ(time.GetUncertainty(), 1000000u);
    EXPECT_EQ(time.GetSourceBits(), 1u << VnPeTimeManager::kSrcAcqAsst);
    ASSERT_EQ(rtc.calls.size(), 1u);
    EXPECT_EQ(rtc.calls[0].refLms, 4000u);
    EXPECT_EQ(rtc.calls[0].invalid, 0);

    // Once time is known, neither a second assistance time nor a reference from SetCurentAsicLms
    // replaces it. SetCurentAsicLms logs its arguments with IGNORED.
    EXPECT_FALSE(time.SetAsstTime({2500, 99}, VnPeTimeManager::kSrcHost));
    time.SetCurentAsicLms(4000, 2600, 5, 0);
    VnGpsTime t;
    time.GetGpsTime(4000, &t);
    EXPECT_EQ(t.week, 2400);
    EXPECT_EQ(t.ms, 1234u);
    EXPECT_NE(host.logText().find("SetCurentAsicLms([4000, 2600, 5 0]) IGNORED"),
              std::string::npos);
}

// SetStartingAsicLms pairs a starting lms with a two-word counter. The RTC push after SetAsstTime
// carries that counter moved by the lms difference. 0xFFFFFF00 + 0x200 carries into the high word
// (3 to 4, low 0x100). 4000 - 5000 = -1000 borrows from it (4 to 3).
TEST_F(TimeManagerTest, ExtendedCounterFollowsTheChipMsBothWays)
{
    struct Case
    {
        u32 startLms, low;
        u16 high;
        u32 lms, expLow;
        u16 expHigh;
    } cases[] = {
        {1000, 0xFFFFFF00u, 3, 1000 + 0x200, 0x100, 4}, // forward, low word wraps
        {5000, 0x100, 4, 4000, 0x100u - 1000u, 3},      // backward, low word borrows
        {5000, 0x10000, 4, 6000, 0x10000 + 1000, 4},
    };
    for (const Case& c : cases)
    {
        // The fresh manager has no fixture wiring, so a local FakeRtc is attached with SetMeIf to
        // catch the one push that SetAsstTime triggers.
        VnPeTest::FakeRtc sink;
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        fresh.SetMeIf(&sink);
        fresh.SetStartingAsicLms(c.startLms, c.low, c.high, 0);
        fresh.SetCurentAsicLms(c.lms);
        fresh.SetAsstTime({2400, 0}, VnPeTimeManager::kSrcHost);
        ASSERT_EQ(sink.calls.size(), 1u);
        EXPECT_EQ(sink.calls[0].counterLow, c.expLow) << c.startLms;
        EXPECT_EQ(sink.calls[0].counterHigh, c.expHigh) << c.startLms;
    }
}

// PushRtc(byte, force): an unforced push needs a known time. A forced push without one still goes
// out, flagged invalid.
TEST_F(TimeManagerTest, PushRtcSendsOnlyWhatIsWorthSending)
{
    time.PushRtc(0x5A, 0);
    EXPECT_TRUE(rtc.calls.empty());
    time.PushRtc(0x5A, 1); // forced with no time: marked invalid
    ASSERT_EQ(rtc.calls.size(), 1u);
    EXPECT_EQ(rtc.calls[0].rtcByte, 0x5A);
    EXPECT_EQ(rtc.calls[0].invalid, 1);

    time.SetCurentAsicLms(100);
    time.SetAsstTime({2400, 0}, VnPeTimeManager::kSrcHost);
    time.PushRtc(0x33, 0);
    EXPECT_EQ(rtc.calls.back().rtcByte, 0x33);
    EXPECT_EQ(rtc.calls.back().invalid, 0);

    // ResetAndInvalidateRtc drops the time and pushes an invalid record whose byte is cleared to
    // 0.
    time.ResetAndInvalidateRtc();
    EXPECT_FALSE(time.IsTimeValid());
    EXPECT_EQ(rtc.calls.back().invalid, 1);
    EXPECT_EQ(rtc.calls.back().rtcByte, 0); // reset clears it
}

// Precise time subtracts the stored correction and the oscillator drift over the 1e5 ms since the
// reference lms. lms 101000.5 is ms 110000.5, and 0.5 - 0.25 - 0.01 leaves 0.24 ms, i.e. 240 us.
// The returned uncertainty in us adds the correction's 1000 to the drift term.
TEST_F(TimeManagerTest, PreciseTimeAppliesCorrectionAndOscillatorDrift)
{
    Anchor(1000, 2400, 10000);
    ASSERT_TRUE(osc.SetOscOff(1e-7, 2e-8));
    time.SetTimeCorrection(0.25, 1000);

    VnGpsTime t;
    f64 correction = 0;
    // 100 s after the correction: 0.25 ms correction and 0.01 ms of drift off 0.5 ms.
    u32 unc = time.GetPreciseGpsTime(101000.5, &t, &correction);
    EXPECT_EQ(t.week, 2400);
    EXPECT_EQ(t.ms, 110000u);
    EXPECT_NEAR(t.us + t.ns * 1e-3, 240.0, 0.01);
    EXPECT_EQ(unc, 1002u); // 1e5 ms x (20 + 5) ppb + 1000 us
    EXPECT_DOUBLE_EQ(correction, 0.25);

    // A correction with uncertainty 500000 is not applied. The output correction is 0, the time
    // drops to whole ms with us 0, and the uncertainty returns to 1000000.
    time.SetTimeCorrection(0.25, 500000); // too uncertain to use
    unc = time.GetPreciseGpsTime(101000.5, &t, &correction);
    EXPECT_EQ(unc, 1000000u);
    EXPECT_EQ(t.ms, 110000u);
    EXPECT_EQ(t.us, 0);
    EXPECT_EQ(correction, 0.0);
}

// Rollover on the fractional path. kWeek - 1000 minus a -1000 ms correction reaches exactly kWeek,
// which must become ms 0 of the next week. ms 0 minus 1e-9 ms must round back to ms 0 of the same
// week rather than fall into the previous one.
TEST_F(TimeManagerTest, PreciseTimeOnTheWeekBoundaryStartsTheNextWeek)
{
    struct Case
    {
        const char* name;
        u32 refMs;
        f64 correctionMs;
        u16 week;
    } cases[] = {
        {"lands exactly on the week's end", kWeek - 1000, -1000.0, 2401},
        {"a hair before 0 rounds onto the week's end", 0, 1e-9, 2400},
    };
    for (const Case& c : cases)
    {
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        fresh.SetCurentAsicLms(1000);
        fresh.SetCurentAsicLms(1000, 2400, c.refMs, 0);
        fresh.SetTimeCorrection(c.correctionMs, 1000);
        VnGpsTime t;
        f64 correction = 0;
        fresh.GetPreciseGpsTime(1000.0, &t, &correction);
        EXPECT_EQ(t.week, c.week) << c.name;
        EXPECT_EQ(t.ms, 0u) << c.name;
        EXPECT_EQ(t.us, 0) << c.name;
    }
}

// AddRtcError shifts the reference ms, and the shifts accumulate. 500 - 1000 = -500 borrows into
// week 2399 as kWeek - 500, and adding 1500 brings it to ms 1000 of week 2400.
TEST_F(TimeManagerTest, RtcErrorMovesTheReferenceAcrossWeeks)
{
    Anchor(1000, 2400, 500);
    time.AddRtcError(-1000);
    VnGpsTime t;
    time.GetGpsTime(1000, &t);
    EXPECT_EQ(t.week, 2399);
    EXPECT_EQ(t.ms, kWeek - 500);
    time.AddRtcError(1500);
    time.GetGpsTime(1000, &t);
    EXPECT_EQ(t.week, 2400);
    EXPECT_EQ(t.ms, 1000u);
}

// TransitMs takes the satellite's delay from the range aid when one is set: -0.0724 comes out as
// 72 ms with uncertainty 12. Satellite 8 has no entry and gets the default 77.
TEST_F(TimeManagerTest, TransitTimeComesFromTheRangeAidOrTheDefault)
{
    rangeAid.delays[7] = -0.0724;
    u32 unc = 0;
    EXPECT_EQ(time.TransitMs(7, 0, &unc), 72u);
    EXPECT_EQ(unc, 12u);
    EXPECT_EQ(time.TransitMs(8, 0, &unc), 77u);
}

} // namespace
