#pragma once

// GPS time from the system clock (UTC): the command interpreter's time source for a latched
// sync-in pulse.

#include <cstdint>

struct VnGpsTime;

namespace Vantrel
{
namespace Navtask
{

constexpr std::uint32_t kGpsLeapSeconds = 18;       // GPS ahead of UTC since 2017-01-01
constexpr std::uint32_t kSystemClockUncUs = 500000; // a clock kept by network time, at worst

// The GPS time of a UTC time in 100-ns units since 1601 (a FILETIME); false before the GPS epoch.
bool gpsTimeFromFileTime(std::uint64_t fileTime, VnGpsTime& time);
// The system clock's time; false when it cannot be given.
bool systemGpsTime(VnGpsTime& time);

} // namespace Navtask
} // namespace Vantrel
