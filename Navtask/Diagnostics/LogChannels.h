#pragma once

// The control task's five log channels, off unless the diagnostic switches turn them on.
//
// Writing a line (level test first, so a channel that is off costs one comparison):
//   logLine(navtaskLog(), LogLevel::info, [&](std::wostream& line) { line << L"port " << name; });
// Narrow texts stream as C strings: line << text.c_str(). Engine lines go to "vnl" as they are:
//   if (vnlLog().isEnabled(LogLevel::info)) vnlLog().write(LogLevel::info, text);
// Tests capture exact lines with Logging::MemoryCapture (standins/logkit/Destinations.h):
//   Logging::Kit::instance().reset(); then addDestination("*", ...) and endStartupCache().

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "standins/logkit/Kit.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <sstream>
#include <string>

namespace Vantrel
{
namespace Navtask
{

namespace LogLevel
{
constexpr Logging::Level detail = 1000;
constexpr Logging::Level info = 1200;
constexpr Logging::Level warning = 1400;
constexpr Logging::Level failure = 1600;
constexpr Logging::Level off = Logging::levelOff;
} // namespace LogLevel

Logging::Log& navtaskLog();
Logging::Log& asicIoLog();
Logging::Log& networkIoLog();
Logging::Log& cpuLoadLog();
Logging::Log& vnlLog();

// Builds the text only when the channel takes the level, and ends it with a line feed.
template <typename Build> void logLine(Logging::Log& log, Logging::Level level, Build build)
{
    if (!log.isEnabled(level))
    {
        return;
    }
    std::wostringstream line;
    build(static_cast<std::wostream&>(line));
    line << L'\n';
    log.write(level, line.str());
}

// Configures every channel from the registry (Software\Vantrel\Navtask in HKEY_LOCAL_MACHINE).
// Called once, before any other thread exists; a failure leaves every channel off.
void initLogging();
// The same, with the settings read from the given bag.
void initLogging(const boost::shared_ptr<IPropertyBag>& settings);

// One stamped channel: off, or on at the level with the time prefix, the millisecond stamp
// with its letter, the line ending and the file destination.
void setupChannel(const std::string& name, bool enabled, Logging::Level level, wchar_t letter,
                  const Logging::Destination& file);

using MsCounter = boost::function<std::uint32_t()>;

// Puts "GttttttG " in front of the text: six digits of the millisecond counter modulo 1000000
// and the channel's letter in place of the last G.
Logging::Modifier msStampModifier(wchar_t letter, MsCounter counter = MsCounter());

} // namespace Navtask
} // namespace Vantrel
