/*
 * Writes formatted trace lines to the debugger output and converts wide text for them.
 */
#include "Navwarden/Trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace Vantrel
{
namespace Navwarden
{

void trace(const char* format, ...)
{
    // vsnprintf cuts a longer line at traceChars characters and always ends it with a zero.
    char line[traceChars + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}

void traceStep(const char* step, TraceSite site)
{
    trace("PID %d %s %d\n", static_cast<int>(GetCurrentProcessId()), step, static_cast<int>(site));
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
    {
        return std::string();
    }
    const int wideChars = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, text.data(), wideChars, nullptr, 0, nullptr, nullptr);
    // The first call sizes the result; when it reports zero or fails, the result is empty.
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
    {
        WideCharToMultiByte(CP_ACP, 0, text.data(), wideChars, &result[0], bytes, nullptr, nullptr);
    }
    return result;
}

} // namespace Navwarden
} // namespace Vantrel
