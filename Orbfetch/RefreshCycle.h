#pragma once

// The default refresh cycle of a file entry, in seconds.

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

// Used when the string table's text gives no cycle.
constexpr std::int64_t builtInRefreshCycle = 7200;

// The cycle a text names as a signed decimal number, or the built-in cycle when the text is
// empty, does not read, or names no positive number.
std::int64_t refreshCycleFrom(const std::wstring& text);

// The string table's cycle, read on the first call and kept for the run.
std::int64_t GetDefaultRefreshCycle();

} // namespace Orbfetch
} // namespace Vantrel
