/*
 * Tests the conversions between calendar times, whole seconds counted from the OLE epoch of 30
 * December 1899, and OLE dates held as doubles. `at` builds the calendar inputs, and `bitsOf`
 * exposes a double's exact bit pattern so rounding can be checked to the last unit. The tests
 * cover correct rounding, leap days, the split sign rule for days before the epoch, rounding to
 * the nearest second when reading, and rejection of values outside the readable range, which must
 * leave the output untouched.
 */
#include "Orbfetch/OleDate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{

using namespace Vantrel::Orbfetch;

// Fields not set here, such as day of week and milliseconds, stay zero from the
// value-initialisation.
SYSTEMTIME at(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// Copying the bytes reads the double's representation without the undefined behaviour of reading
// it through an integer pointer.
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(OleDate, CalendarTimesGiveTheCorrectlyRoundedDate)
{
    // 46085 days and 32707 s: the nearest double to (46085 x 86400 + 32707) / 86400. The
    // platform's conversion gives 46085.37855324073, one unit lower.
    EXPECT_EQ(bitsOf(oleDateFromSeconds(secondsSinceOleEpoch(at(2026, 3, 4, 9, 5, 7)))),
              0x40E680AC1D1BAF99ULL);
    EXPECT_EQ(oleDateFromSeconds(secondsSinceOleEpoch(at(1899, 12, 30, 0, 0, 0))), 0.0);
    // Noon on 1 January 1900 is two whole days after the epoch plus half a day: 2 + 43200 / 86400
    // = 2.5.
    EXPECT_EQ(oleDateFromSeconds(secondsSinceOleEpoch(at(1900, 1, 1, 12, 0, 0))), 2.5);
    // Leap years: 29 February 2000 exists, 1900 had none.
    EXPECT_EQ(secondsSinceOleEpoch(at(2000, 3, 1, 0, 0, 0)) -
                  secondsSinceOleEpoch(at(2000, 2, 28, 0, 0, 0)),
              2 * 86400);
    // A 29 February 1900 would make this difference two days, so one day pins the rule that a
    // century year not divisible by 400 has no leap day.
    EXPECT_EQ(secondsSinceOleEpoch(at(1900, 3, 1, 0, 0, 0)) -
                  secondsSinceOleEpoch(at(1900, 2, 28, 0, 0, 0)),
              86400);
}

TEST(OleDate, DaysBeforeTheEpochCountDownWhileTheirTimeCountsForward)
{
    // One day before the epoch plus six hours: -86400 + 21600 = -64800 s. As a date, the integer
    // part -1 counts days backward while the fraction .25 adds time forward, giving -1.25 rather
    // than -0.75.
    const std::int64_t sixOnTheDayBefore = secondsSinceOleEpoch(at(1899, 12, 29, 6, 0, 0));
    EXPECT_EQ(sixOnTheDayBefore, -64800);
    EXPECT_EQ(oleDateFromSeconds(sixOnTheDayBefore), -1.25);
    std::int64_t seconds = 0;
    ASSERT_TRUE(oleDateToSeconds(-1.25, seconds));
    EXPECT_EQ(seconds, -64800);
    // With an integer part of zero, the sign has no day to apply to, so only the fraction 0.25
    // counts: 6 hours, 21600 s.
    ASSERT_TRUE(oleDateToSeconds(-0.25, seconds)); // the same as 0.25
    EXPECT_EQ(seconds, 21600);
}

TEST(OleDate, StoredDatesReadToTheNearestSecond)
{
    const std::int64_t base = secondsSinceOleEpoch(at(2026, 3, 4, 9, 5, 7));
    const double date = oleDateFromSeconds(base);
    std::int64_t seconds = 0;
    // Shifts of 0.4 s either way round back to the stored second; a shift of 0.6 s rounds up to
    // the next.
    for (double shift : {0.0, 0.4, -0.4})
    {
        ASSERT_TRUE(oleDateToSeconds(date + shift / 86400, seconds));
        EXPECT_EQ(seconds, base) << shift;
    }
    ASSERT_TRUE(oleDateToSeconds(date + 0.6 / 86400, seconds));
    EXPECT_EQ(seconds, base + 1);
    // Round trips cover a time about 158 years before the epoch, the epoch itself, and three times
    // the base.
    for (std::int64_t s : {std::int64_t{-5000000000}, std::int64_t{0}, base, base * 3})
    {
        ASSERT_TRUE(oleDateToSeconds(oleDateFromSeconds(s), seconds));
        EXPECT_EQ(seconds, s);
    }
}

TEST(OleDate, ValuesThatAreNoDateDoNotRead)
{
    // A sentinel that a failed read must leave unchanged.
    std::int64_t seconds = 123;
    for (double value :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300,
          1e300, 2958466.0, -657435.0})
    {
        EXPECT_FALSE(oleDateToSeconds(value, seconds)) << value;
        EXPECT_EQ(seconds, 123);
    }
    // 2958466.0 is one day past this last accepted day, and -657435.0 one day before the first.
    EXPECT_TRUE(oleDateToSeconds(2958465.99, seconds)); // 31 December 9999
    EXPECT_TRUE(oleDateToSeconds(-657434.0, seconds));  // 1 January 100
}

} // namespace
