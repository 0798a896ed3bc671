/*
 * Builds the start-time sweep and checks each run against its start kind's bounds. SweepStarts
 * reads a navigation file with the simulator's own RINEX reader and returns sorted, de-duplicated
 * start seconds within the file's first day. ClockOf labels a second of week as hh:mm.
 * SweepFirstFixBoundS and SweepMiss turn a RunResult into an empty string when every bound held,
 * or into a short text naming each bound that was missed.
 */
#include "support/e2e/E2eSweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "tools/chipsim/nav/chipsim_rinex_nav.h"

namespace VnE2e
{

namespace
{

const double kSecondsPerDay = 86400.0;
const double kSecondsPerHour = 3600.0;
const double kPastTheHourS = 300.0; // the hourly starts at hh:05

} // namespace

std::vector<double> SweepStarts(const std::string& navPath)
{
    // The sky's own reader: the runner takes what the sky takes.
    VnChipSim::NavFile file;
    std::string error;
    // An unreadable file, or one without records, gives no starts, so a sweep over it runs
    // nothing.
    if (!VnChipSim::ReadRinexNav(navPath, &file, &error) || file.records.empty())
    {
        return {};
    }
    const std::vector<VnChipSim::NavRecord>& records = file.records;
    // The file's day is its first record's (a day's file ends with the next midnight's, which
    // may be the next week's second 0).
    const double day = std::floor(records.front().tocSow / kSecondsPerDay) * kSecondsPerDay;
    // The set sorts the starts and merges duplicates: many records share each hour's time of
    // clock, and an hour must appear only once.
    std::set<double> starts;
    for (int h = 0; h < 24; ++h)
    {
        starts.insert(day + h * kSecondsPerHour + kPastTheHourS);
    }
    // A new ephemeris set is broadcast from its time of clock on whole hours.
    for (const VnChipSim::NavRecord& r : records)
    {
        // Rounds to the nearest hour and keeps only records within 1 s of it. Toc 7199.5 gives
        // hour 7200 and is kept; toc 7500 rounds to 7200 but is 300 s off and is skipped. The day
        // window drops the next midnight's record.
        const double hour = std::round(r.tocSow / kSecondsPerHour) * kSecondsPerHour;
        if (std::fabs(r.tocSow - hour) < 1.0 && hour >= day && hour < day + kSecondsPerDay)
        {
            starts.insert(hour);
        }
    }
    return std::vector<double>(starts.begin(), starts.end());
}

std::string ClockOf(double sow)
{
    // Example: sow 180300 leaves 7500 s in the day, printed as 02:05; the minutes are truncated,
    // not rounded.
    const double inDay = std::fmod(sow, kSecondsPerDay);
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d", static_cast<int>(inDay / kSecondsPerHour),
                  static_cast<int>(std::fmod(inDay, kSecondsPerHour) / 60.0));
    return text;
}

double SweepFirstFixBoundS(StartKind kind)
{
    // Any kind other than cold or warm gets the hot bound of 10 s.
    return kind == StartKind::kCold ? 60.0 : kind == StartKind::kWarm ? 45.0 : 10.0;
}

std::string SweepMiss(const RunResult& run, StartKind kind)
{
    char text[160];
    // An error or a missing first fix ends the text at once, since the later checks need a
    // first-fix time.
    if (!run.error.empty())
    {
        return "failed: " + run.error;
    }
    if (run.firstFixS < 0)
    {
        return "no fix";
    }
    std::string miss;
    if (run.firstFixS > SweepFirstFixBoundS(kind))
    {
        std::snprintf(text, sizeof(text), "first fix at %.1f s; ", run.firstFixS);
        miss += text;
    }
    // The maxima start at 0, so invalid fixes alone miss nothing. Vertical errors are signed and
    // are compared by magnitude.
    double everH = 0.0, everV = 0.0, settledH = 0.0, settledV = 0.0;
    for (const Fix& f : run.fixes)
    {
        if (!f.valid)
        {
            continue;
        }
        everH = std::max(everH, f.horizErrM);
        everV = std::max(everV, std::fabs(f.vertErrM));
        // Example: a first fix at 12 s puts the settled window at tS 42 s and after.
        if (f.tS >= run.firstFixS + kSettleS)
        {
            settledH = std::max(settledH, f.horizErrM);
            settledV = std::max(settledV, std::fabs(f.vertErrM));
        }
    }
    if (everH > kEverHorizM || everV > kEverVertM)
    {
        std::snprintf(text, sizeof(text), "a valid fix %.1f m H / %.1f m V off; ", everH, everV);
        miss += text;
    }
    if (settledH > kSettledHorizM || settledV > kSettledVertM)
    {
        std::snprintf(text, sizeof(text), "settled fixes up to %.1f m H / %.1f m V off; ", settledH,
                      settledV);
        miss += text;
    }
    if (!miss.empty())
    {
        // Each part ends with "; ", so dropping two characters removes only the last part's
        // separator.
        miss.resize(miss.size() - 2);
    }
    return miss;
}

} // namespace VnE2e
