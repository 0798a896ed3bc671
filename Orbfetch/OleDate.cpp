#include "Orbfetch/OleDate.h"

#include <cmath>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

const std::int64_t secondsPerDay = 86400;
// 1 January 100 and 1 January 10000: the span of OLE Automation dates.
const double firstDate = -657434.0;
const double endDate = 2958466.0;

// Days from 1 March of year 0 of the proleptic Gregorian calendar (the civil-day count of
// H. Hinnant's published algorithm, shifted so March starts the year and leap days come last).
std::int64_t civilDays(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

const std::int64_t oleEpochDays = civilDays(1899, 12, 30);

} // namespace

std::int64_t secondsSinceOleEpoch(const SYSTEMTIME& time)
{
    const std::int64_t days = civilDays(time.wYear, time.wMonth, time.wDay) - oleEpochDays;
    return days * secondsPerDay + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

double oleDateFromSeconds(std::int64_t seconds)
{
    // The dividend is an exact integer, so the one division rounds correctly.
    if (seconds >= 0)
    {
        return static_cast<double>(seconds) / secondsPerDay;
    }
    std::int64_t days = seconds / secondsPerDay;
    std::int64_t timeOfDay = seconds % secondsPerDay;
    if (timeOfDay < 0)
    {
        --days;
        timeOfDay += secondsPerDay;
    }
    return -static_cast<double>(-days * secondsPerDay + timeOfDay) / secondsPerDay;
}

bool oleDateToSeconds(double date, std::int64_t& seconds)
{
    if (!std::isfinite(date) || date < firstDate || date >= endDate)
    {
        return false;
    }
    const double days = std::trunc(date);
    const double timeOfDay = std::fabs(date - days) * secondsPerDay;
    seconds = static_cast<std::int64_t>(days) * secondsPerDay + std::llround(timeOfDay);
    return true;
}

} // namespace Orbfetch
} // namespace Vantrel
