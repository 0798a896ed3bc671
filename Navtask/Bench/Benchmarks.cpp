/*
 * Formats report lines for the vnl channel, supplies the clock that both benchmarks time
 * themselves with, and runs Dhrystone, then Whetstone.
 */
#include "Navtask/Bench/Benchmarks.h"

#include "Navtask/VnlText.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace Vantrel
{
namespace Navtask
{

void benchPrint(const char* format, ...)
{
    char text[kBenchLineSize];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts longer output to kBenchLineSize - 1 characters and always ends the text with
    // a null.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    writeVnlText(text);
}

double benchSeconds(const BenchSettings& settings)
{
    if (settings.seconds)
    {
        return settings.seconds();
    }
    return timeGetTime() / 1000.0; // millisecond resolution
}

void runCpuBenchmarks(const BenchSettings& settings)
{
    runDhrystone(settings);
    runWhetstone(settings);
}

} // namespace Navtask
} // namespace Vantrel
