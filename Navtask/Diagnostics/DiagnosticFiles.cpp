/*
 * Reads the diagnostic switch mask and directory from the property bag on each query, and builds
 * time-stamped file paths from them. The syslog and NMEA log paths differ only in kind letter,
 * extension and mask. The clock is injected, with local time as the default.
 */
#include "Navtask/Diagnostics/DiagnosticFiles.h"

#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/LogChannels.h"

#include <loki/SafeFormat.h>

#include <windows.h>

#include <utility>

namespace Vantrel
{
namespace Navtask
{

namespace
{
const wchar_t switchMaskName[] = L"Pom=K8ryTu";
const wchar_t directoryName[] = L"Tbw4Rn2Qeh";
} // namespace

DiagnosticFiles::Stamp DiagnosticFiles::localTime()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

DiagnosticFiles::DiagnosticFiles(boost::shared_ptr<IPropertyBag> bag, Clock clock)
    : bag(std::move(bag)), clock(std::move(clock))
{
}

std::uint32_t DiagnosticFiles::switchMask() const
{
    return bag->readUInt(switchMaskName, 0);
}

std::wstring DiagnosticFiles::directory() const
{
    return bag->readString(directoryName, L"");
}

bool DiagnosticFiles::isEnabled(std::uint32_t mask) const
{
    // Both parts read the bag afresh, so a change in the bag takes effect on the next call.
    return (switchMask() & mask) != 0 && !directory().empty();
}

std::wstring DiagnosticFiles::makePath(char kind, const std::string& extension,
                                       std::uint32_t mask) const
{
    if (!isEnabled(mask))
    {
        return std::wstring();
    }
    // One clock read supplies every field, so the time and date in a name come from the same
    // moment.
    const Stamp now = clock();
    std::string name;
    // At 09:05:03, with kind 'S' and extension "txt", the name starts "090503-S-", continues with
    // the year, month and day, and ends "-SN.txt".
    Loki::SPrintf(name, "%02d%02d%02d-%c-%d-%02d-%02d-SN.%s")(now.hour)(now.minute)(now.second)(
        kind)(now.year)(now.month)(now.day)(extension);
    // The narrow name is widened one char at a time, which holds for its ASCII characters.
    const std::wstring path = joinPath(directory(), std::wstring(name.begin(), name.end()));
    logLine(navtaskLog(), LogLevel::detail,
            [&](std::wostream& line) { line << L"path: " << path; });
    return path;
}

std::wstring DiagnosticFiles::syslogPath() const
{
    return makePath('S', "txt", DiagnosticMask::syslogFile);
}

std::wstring DiagnosticFiles::nmeaLogPath() const
{
    return makePath('N', "log", DiagnosticMask::nmeaLog);
}

} // namespace Navtask
} // namespace Vantrel
