/*
 * Checks the static calendar conversions of VnPeTimeManager. Each table row is turned from UTC
 * into GPS week and millisecond of week under its own leap-second offset, then back again, so both
 * directions must agree. A second test covers a two-digit year and an offset that pushes the time
 * past the week boundary. A third feeds impossible or pre-epoch dates and expects refusal with the
 * output untouched.
 */
#include <gtest/gtest.h>

#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnpe_asstmgr_fakes.h"

namespace
{
class CalendarTest : public VnPeTest::TimeTest
{
};

struct CalendarCase
{
    u16 year, month, day, hour, minute, second;
    i16 millisecond;
    i32 leapSeconds;
    u16 week;
    u32 ms;
};

// The expected ms counts the offset: 2016-12-31 23:59:59 with 17 s is one second before week 1930
// begins, plus 17 s, which gives 16000.
const CalendarCase kCases[] = {
    {1980, 1, 6, 0, 0, 0, 0, 0, 0, 0},                  // the GPS epoch
    {1999, 8, 21, 23, 59, 47, 0, 13, 1024, 0},          // the first rollover
    {2016, 12, 31, 23, 59, 59, 0, 17, 1930, 16000},     // before the leap second
    {2017, 1, 1, 0, 0, 0, 0, 18, 1930, 18000},          // after it
    {2024, 2, 29, 12, 0, 0, 0, 18, 2303, 388818000},    // leap day
    {2024, 3, 1, 0, 0, 0, 0, 18, 2303, 432018000},      //
    {2024, 12, 31, 23, 59, 59, 0, 18, 2347, 259217000}, // last day of a leap year
    {2023, 12, 31, 23, 59, 59, 0, 18, 2295, 86417000},
    {2025, 1, 1, 0, 0, 0, 250, 18, 2347, 259218250},
    {2038, 12, 1, 12, 30, 15, 0, 18, 3073, 304233000}, // after the second rollover
};

TEST_F(CalendarTest, UtcConvertsToGpsWeekAndMillisecondAndBack)
{
    for (const CalendarCase& c : kCases)
    {
        VnPeTimeManager::SetUtcOffset(c.leapSeconds);
        // Microsecond 7 and uncertainty 99 are markers that must pass through unchanged in both
        // directions.
        VnUtcTime utc = {c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, 7, 99};
        VnGpsTime gps = {};
        ASSERT_TRUE(VnPeTimeManager::UtcToGpsTime(utc, &gps)) << c.year;
        EXPECT_EQ(gps.week, c.week) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(gps.ms, c.ms) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(gps.unc, 99u);

        VnUtcTime back = {};
        VnPeTimeManager::GpsToUtcCalendar(gps, &back);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, c.month);
        EXPECT_EQ(back.day, c.day) << c.year << "-" << c.month;
        EXPECT_EQ(back.hour, c.hour);
        EXPECT_EQ(back.minute, c.minute);
        EXPECT_EQ(back.second, c.second);
        EXPECT_EQ(back.millisecond, c.millisecond);
        EXPECT_EQ(back.microsecond, 7);
    }
}

TEST_F(CalendarTest, TwoDigitYearIsThisCenturyAndOffsetCarriesIntoTheNextWeek)
{
    VnPeTimeManager::SetUtcOffset(18);
    VnGpsTime gps = {};
    // Saturday 23:59:50 UTC is already the next GPS week.
    ASSERT_TRUE(VnPeTimeManager::UtcToGpsTime({25, 1, 18, 23, 59, 50, 0, 0, 0}, &gps));
    // Ten seconds before the Saturday ends plus the 18 s offset leaves 8000 ms into week 2350,
    // while the round trip still returns day 18.
    EXPECT_EQ(gps.week, 2350);
    EXPECT_EQ(gps.ms, 8000u);
    VnUtcTime back = {};
    VnPeTimeManager::GpsToUtcCalendar(gps, &back);
    EXPECT_EQ(back.day, 18);
    EXPECT_EQ(back.second, 50);
}

TEST_F(CalendarTest, NonDatesAreRefused)
{
    const VnUtcTime bad[] = {
        {1979, 12, 31, 0, 0, 0, 0, 0, 0}, {1980, 1, 5, 0, 0, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0, 0, 0},  {2024, 0, 1, 0, 0, 0, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0, 0, 0, 0},   {2024, 1, 1, 24, 0, 0, 0, 0, 0},
        {2024, 1, 1, 0, 0, 0, -1, 0, 0},
    };
    for (const VnUtcTime& utc : bad)
    {
        // Nonzero fields let the check below show that a refused date leaves the output as it was.
        VnGpsTime gps = {1, 2, 3, 4, 5};
        EXPECT_FALSE(VnPeTimeManager::CalendarToGps(utc, &gps)) << utc.year << "-" << utc.month;
        EXPECT_EQ(gps.ms, 2u);
    }
}

} // namespace
