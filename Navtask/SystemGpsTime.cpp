/*
 * Turns a UTC FILETIME (100-ns units since 1601) into GPS week, milliseconds of the week,
 * microseconds and nanoseconds. It adds the leap seconds and subtracts the GPS epoch.
 * systemGpsTime feeds it the current system time.
 */
#include "Navtask/SystemGpsTime.h"

#include <VnEngine.h>

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr std::uint64_t kGpsEpochFileTime = 119604384000000000ull; // 1980-01-06 00:00 UTC
constexpr std::uint64_t kTicksPerNs = 100;                         // FILETIME's unit, in ns
constexpr std::uint64_t kTicksPerUs = 10;
constexpr std::uint64_t kTicksPerMs = 10000;
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kMsPerWeek = 604800000ull;

} // namespace

bool gpsTimeFromFileTime(std::uint64_t fileTime, VnGpsTime& time)
{
    const std::uint64_t leap = kGpsLeapSeconds * kTicksPerSecond;
    // Times before the GPS epoch, once leap seconds are added, give false rather than wrapping the
    // unsigned difference.
    if (fileTime + leap < kGpsEpochFileTime)
    {
        return false;
    }
    // Example: with ticks = 604800001 × 10000 + 2345, ms is 604800001, giving week 1 and ms 1.
    // belowMs is 2345, giving us 234 and ns 500.
    const std::uint64_t ticks = fileTime + leap - kGpsEpochFileTime;
    const std::uint64_t ms = ticks / kTicksPerMs;
    const std::uint64_t belowMs = ticks % kTicksPerMs;
    time.week = static_cast<u16>(ms / kMsPerWeek);
    time.ms = static_cast<u32>(ms % kMsPerWeek);
    time.us = static_cast<u16>(belowMs / kTicksPerUs);
    time.ns = static_cast<u16>(belowMs % kTicksPerUs * kTicksPerNs);
    // A fixed uncertainty, whatever the clock's actual state.
    time.unc = kSystemClockUncUs;
    return true;
}

bool systemGpsTime(VnGpsTime& time)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t fileTime =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return gpsTimeFromFileTime(fileTime, time);
}

} // namespace Navtask
} // namespace Vantrel
