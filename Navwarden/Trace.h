#pragma once

// The service's diagnostics: lines on the debugger output, nothing else (it keeps no log file).

#include <string>

namespace Vantrel
{
namespace Navwarden
{

// One printf-style line, cut at traceChars characters.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Longest line written, without its terminating zero.
constexpr int traceChars = 1023;

// The steps whose entry is traced as "PID %d %s %d\n", each with its fixed site number.
enum TraceSite
{
    installSite = 148,
    killServiceSite = 241,
    runServiceSite = 289,
    runServiceFailedSite = 329,
    executeSubProcessSite = 342,
    serviceMainSite = 480,
    serviceHandlerSite = 597,
    startProcessSite = 634,
    endProcessSite = 669,
};

void traceStep(const char* step, TraceSite site);

// Wide text (paths, command lines) in the ANSI code page, for the trace lines.
std::string narrow(const std::wstring& text);

} // namespace Navwarden
} // namespace Vantrel
