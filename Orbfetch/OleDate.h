#pragma once

// OLE Automation dates, the form of the stored download times: days since 30 December 1899 as a
// double, the time of day as the fraction. Before that day the whole days count down while the
// fraction still counts forward (-1.25 is 29 December 1899, 06:00). Computed here rather than
// by the platform's conversion, whose results can be one unit in the last place off.

#include <windows.h>

#include <cstdint>

namespace Vantrel
{
namespace Orbfetch
{

// Seconds from 30 December 1899 00:00 to the calendar time (milliseconds dropped).
std::int64_t secondsSinceOleEpoch(const SYSTEMTIME& time);

// The date of a count of such seconds, correctly rounded.
double oleDateFromSeconds(std::int64_t seconds);

// The seconds of a date, rounded to the second; false for a value that is not a date (not
// finite, or outside the years 100 to 9999 that such dates cover).
bool oleDateToSeconds(double date, std::int64_t& seconds);

} // namespace Orbfetch
} // namespace Vantrel
