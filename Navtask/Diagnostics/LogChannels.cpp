/*
 * Sets up the process's log channels in the logging kit and hands out references to them.
 * initLogging reads the diagnostic switches through DiagnosticFiles and an IPropertyBag.
 * configureChannels then turns each channel off, or gives it its modifiers and the shared syslog
 * file destination, and the startup cache is ended last. Each channel getter looks up the kit's
 * Log for its name on its first call. msStampModifier builds the millisecond-stamp prefix that
 * setupChannel adds to the four stamped channels.
 */
#include "Navtask/Diagnostics/LogChannels.h"

#include "Navtask/Diagnostics/DiagnosticFiles.h"
#include "Navtask/Diagnostics/FileWriter.h"
#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/SharedNames.h"
#include "standins/logkit/Destinations.h"
#include "standins/logkit/Modifiers.h"

#include <windows.h>
#include <mmsystem.h>

#include <boost/make_shared.hpp>

#include <ios>
#include <utility>

namespace Vantrel
{
namespace Navtask
{

namespace
{
using Logging::Kit;

// The largest 32-bit order, given to the time prefix; the other modifiers and the file destination
// use normalOrder.
const Logging::Order lastModifier = 0x7FFFFFFF;
const Logging::Order normalOrder = 100;
const wchar_t timeFormat[] = L"$hh:$mm:$ss ";

struct StampedChannel
{
    const char* name;
    wchar_t letter;
    std::uint32_t enableMask;
};

// The four channels that get a millisecond stamp; the letter shows which channel wrote a line in
// the shared file.
const StampedChannel stampedChannels[] = {
    {"navtask", L'G', DiagnosticMask::navtask},
    {"asicIo", L'A', DiagnosticMask::asicIo},
    {"networkIo", L'N', DiagnosticMask::networkIo},
    {"cpuLoad", L'C', DiagnosticMask::cpuLoad},
};

const char vnlName[] = "vnl";

// vnl keeps engine text as written: only the time prefix is added, with no millisecond stamp and
// no line ending.
void setupVnl(bool enabled, const Logging::Destination& file)
{
    Kit& kit = Kit::instance();
    if (!enabled)
    {
        kit.setLevel(vnlName, LogLevel::off);
        return;
    }
    kit.setLevel(vnlName, LogLevel::info);
    kit.addModifier(vnlName, lastModifier, Logging::timePrefix(timeFormat));
    kit.addDestination(vnlName, normalOrder, file);
}

void configureChannels(const boost::shared_ptr<IPropertyBag>& settings)
{
    Kit& kit = Kit::instance();
    DiagnosticFiles files(settings);
    // With every logging switch off, "*" turns all channels off and no file destination is made.
    if (!files.isEnabled(DiagnosticMask::anyLogging))
    {
        kit.setLevel("*", LogLevel::off);
        return;
    }
    const std::wstring path = files.syslogPath();
    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line) { line << L"syslog file path: " << path; });
    createDirectoryPath(path);
    // One file destination, opened for appending, is shared by every enabled channel.
    const Logging::Destination file =
        Log::FileWriter(path, std::ios_base::out | std::ios_base::app);
    const bool debugZones = settings->readBool(L"enableWinCeDebugZones", false);

    for (const StampedChannel& channel : stampedChannels)
    {
        setupChannel(channel.name, files.isEnabled(channel.enableMask), LogLevel::detail,
                     channel.letter, file);
    }
    setupVnl(files.isEnabled(DiagnosticMask::vnl), file);
    // Debugger output is added for every channel, on top of the file.
    if (debugZones)
    {
        kit.addDestination("*", normalOrder, Logging::debuggerOutput());
    }
}

Logging::Log& channel(const char* name)
{
    return Kit::instance().log(name);
}
} // namespace

Logging::Log& navtaskLog()
{
    // A function-local static, so the kit is asked for the Log only once and later calls return
    // the same reference.
    static Logging::Log& log = channel("navtask");
    return log;
}

Logging::Log& asicIoLog()
{
    static Logging::Log& log = channel("asicIo");
    return log;
}

Logging::Log& networkIoLog()
{
    static Logging::Log& log = channel("networkIo");
    return log;
}

Logging::Log& cpuLoadLog()
{
    static Logging::Log& log = channel("cpuLoad");
    return log;
}

Logging::Log& vnlLog()
{
    static Logging::Log& log = channel(vnlName);
    return log;
}

void initLogging()
{
    initLogging(boost::make_shared<RegistryPropertyBag>(HKEY_LOCAL_MACHINE,
                                                        Names::RegistryKey::navtask, KEY_READ));
}

void initLogging(const boost::shared_ptr<IPropertyBag>& settings)
{
    Kit& kit = Kit::instance();
    logLine(navtaskLog(), LogLevel::info,
            [](std::wostream& line) { line << L"Initializing logging services..."; });
    try
    {
        configureChannels(settings);
    }
    catch (...)
    {
        // Logging must never stop the control task: a failed set-up leaves it all off.
        kit.setLevel("*", LogLevel::off);
    }
    kit.endStartupCache();
}

void setupChannel(const std::string& name, bool enabled, Logging::Level level, wchar_t letter,
                  const Logging::Destination& file)
{
    Kit& kit = Kit::instance();
    if (!enabled)
    {
        kit.setLevel(name, LogLevel::off);
        return;
    }
    kit.setLevel(name, level);
    kit.addModifier(name, lastModifier, Logging::timePrefix(timeFormat));
    kit.addModifier(name, normalOrder, msStampModifier(letter));
    kit.addModifier(name, normalOrder, Logging::lineEnd());
    kit.addDestination(name, normalOrder, file);
}

namespace
{
std::uint32_t systemMs()
{
    return static_cast<std::uint32_t>(timeGetTime());
}
} // namespace

Logging::Modifier msStampModifier(wchar_t letter, MsCounter counter)
{
    // An empty counter falls back to timeGetTime, the system's millisecond count.
    if (!counter)
    {
        counter = &systemMs;
    }
    return [letter, counter](std::wstring& text)
    {
        std::wstring stamp = L"GttttttG ";
        // Example: a counter of 12345678 keeps 345678, which is written right to left into places
        // 6 down to 1; with letter A the stamp is "G345678A ".
        std::uint32_t value = counter() % 1000000;
        for (std::size_t digit = 6; digit >= 1; --digit, value /= 10)
        {
            stamp[digit] = static_cast<wchar_t>(L'0' + value % 10);
        }
        stamp[7] = letter;
        text.insert(0, stamp);
    };
}

} // namespace Navtask
} // namespace Vantrel
