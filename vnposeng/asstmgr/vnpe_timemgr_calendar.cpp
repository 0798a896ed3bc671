// Conversions between GPS time and the Gregorian calendar (every fourth year a leap year; GPS time
// starts on 6 January 1980), with the process-wide GPS-minus-UTC offset.
#include "vnposeng/asstmgr/vnpe_timemgr.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"

namespace
{
// Days before each month in a common year; the leap day is added separately from March on.
const u32 kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const u32 kMsPerDay = 86400000u;
const u32 kDaysPerCycle = 1461; // four years, the first of them a leap year
const u32 kGpsEpochYear = 1980;

// Every fourth year only, with no century rule.
bool IsLeap(u32 year)
{
    return year % 4 == 0;
}

// Moves a millisecond of week by a signed amount, carrying whole weeks.
void ShiftMs(VnGpsTime* gps, i64 deltaMs)
{
    // Truncating division leaves a negative remainder for a negative sum, which borrows one week
    // below.
    i64 t = static_cast<i64>(gps->ms) + deltaMs;
    i64 weeks = t / VNPE_MS_PER_WEEK;
    t %= VNPE_MS_PER_WEEK;
    if (t < 0)
    {
        t += VNPE_MS_PER_WEEK;
        --weeks;
    }
    gps->ms = static_cast<u32>(t);
    gps->week = static_cast<u16>(gps->week + weeks);
}
} // namespace

// Used until SetUtcOffset replaces it; every instance shares it.
i32 VnPeTimeManager::s_utcOffsetMs = 15000;

void VnPeTimeManager::SetUtcOffset(i32 seconds)
{
    s_utcOffsetMs = seconds * 1000;
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "UTC Offset %ld ms\n", static_cast<long>(s_utcOffsetMs));
}

bool VnPeTimeManager::CalendarToGps(const VnUtcTime& utc, VnGpsTime* gps)
{
    if (utc.year < kGpsEpochYear || utc.month < 1 || utc.month > 12 || utc.day < 1 ||
        utc.day > 31 || utc.hour > 23 || utc.minute > 59 || utc.second > 60 ||
        utc.millisecond < 0 || utc.millisecond > 999)
    {
        return false;
    }
    u32 years = utc.year - kGpsEpochYear;
    // Days from 1 January 1980, counted from 1; (years + 3) / 4 counts the leap years before this
    // one. 1980-01-06 gives 6, so n = 0 and the week is 0.
    u32 days = 365 * years + (years + 3) / 4 + kDaysBeforeMonth[utc.month - 1] + utc.day;
    if (IsLeap(utc.year) && utc.month >= 3)
    {
        ++days;
    }
    if (days < 6)
    {
        return false; // before the GPS epoch
    }
    u32 n = days - 6;
    u32 week = n / 7;
    u32 seconds = (((n % 7) * 24 + utc.hour) * 60 + utc.minute) * 60 + utc.second;
    // A leap second on the last second of the week gives 604800 s, which is carried into the week.
    week += seconds / VNPE_S_PER_WEEK;
    gps->week = static_cast<u16>(week);
    gps->ms = static_cast<u32>(utc.millisecond) + (seconds % VNPE_S_PER_WEEK) * 1000u;
    gps->us = utc.microsecond;
    gps->ns = 0;
    gps->unc = utc.unc;
    return true;
}

bool VnPeTimeManager::UtcToGpsTime(const VnUtcTime& utc, VnGpsTime* gps)
{
    VnUtcTime full = utc;
    // Two-digit years are read as 2000 onward.
    if (full.year < 100)
    {
        full.year = static_cast<u16>(full.year + 2000);
    }
    VnGpsTime t;
    if (!CalendarToGps(full, &t))
    {
        return false;
    }
    ShiftMs(&t, s_utcOffsetMs);
    *gps = t;
    return true;
}

void VnPeTimeManager::GpsToCalendar(const VnGpsTime& gps, VnUtcTime* utc)
{
    // Day index from 1 January 1980, counted from 0, with the epoch at index 5; week 0 and ms 0
    // give day 5, which is 6 January 1980.
    u32 days = gps.week * 7u + gps.ms / kMsPerDay + 5;
    u32 year = kGpsEpochYear + 4 * (days / kDaysPerCycle);
    u32 dayOfYear = days % kDaysPerCycle;
    // A cycle's first year has 366 days; index 366 becomes day 0 of 1981, which is 1 January.
    if (dayOfYear >= 366)
    {
        dayOfYear -= 366;
        year += 1 + dayOfYear / 365;
        dayOfYear %= 365;
    }
    u32 leapDay = IsLeap(year) ? 1 : 0;
    u32 month = 12;
    // Scans down from December to the first month that starts on or before the day, counting the
    // leap day from March on.
    while (month > 1 && dayOfYear < kDaysBeforeMonth[month - 1] + (month >= 3 ? leapDay : 0))
    {
        --month;
    }
    u32 firstOfMonth = kDaysBeforeMonth[month - 1] + (month >= 3 ? leapDay : 0);
    u32 secondOfDay = (gps.ms / 1000u) % 86400u;
    utc->year = static_cast<u16>(year);
    utc->month = static_cast<u16>(month);
    utc->day = static_cast<u16>(dayOfYear - firstOfMonth + 1);
    utc->hour = static_cast<u16>(secondOfDay / 3600);
    utc->minute = static_cast<u16>(secondOfDay / 60 % 60);
    utc->second = static_cast<u16>(secondOfDay % 60);
    utc->millisecond = static_cast<i16>(gps.ms % 1000u);
    utc->microsecond = gps.us;
    utc->unc = gps.unc;
}

void VnPeTimeManager::GpsToUtcCalendar(const VnGpsTime& gps, VnUtcTime* utc)
{
    VnGpsTime t = gps;
    // GPS time minus the offset gives UTC.
    ShiftMs(&t, -static_cast<i64>(s_utcOffsetMs));
    GpsToCalendar(t, utc);
}
