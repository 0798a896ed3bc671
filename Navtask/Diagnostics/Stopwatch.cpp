/*
 * Times intervals on the performance counter and sums the ticks of every start/stop period into
 * one total. Derived classes supply the counter reading through readCounter. Stopwatch reads
 * QueryPerformanceCounter and throws a runtime_error when that call fails. Millisecond values
 * divide by the process-wide frequency.
 */
#include "Navtask/Diagnostics/Stopwatch.h"

#include "Navtask/ExpressionCheck.h"

#include <windows.h>

namespace Vantrel
{
namespace Diagnostics
{

void IStopwatch::start()
{
    // A second start while running keeps the first start tick, so the period is not cut short.
    if (running)
    {
        return;
    }
    running = true;
    readCounter(startTicks);
}

void IStopwatch::stop()
{
    // The counter is read before the running check. A stop while stopped therefore still
    // overwrites lastTicks, and only reset clears that value.
    readCounter(lastTicks);
    if (!running)
    {
        return;
    }
    running = false;
    // Example: started at tick 1000, stopped at 1500, with 200 already accumulated, the total
    // becomes 700.
    accumulatedTicks += lastTicks - startTicks;
    startTicks = 0;
    lastTicks = 0;
}

void IStopwatch::reset()
{
    running = false;
    startTicks = 0;
    lastTicks = 0;
    accumulatedTicks = 0;
}

std::int64_t IStopwatch::elapsedTicks()
{
    if (!running)
    {
        return accumulatedTicks;
    }
    readCounter(lastTicks);
    // While running, the open period is added without ending it, so the stopwatch keeps running.
    return accumulatedTicks + (lastTicks - startTicks);
}

float IStopwatch::elapsedMs()
{
    // Example: 3,000,000 ticks at a frequency of 10,000,000 give 300 ms.
    return static_cast<float>(elapsedTicks()) * 1000.0f / static_cast<float>(frequency());
}

std::int64_t IStopwatch::frequency()
{
    // Asked again only while the kept value is 0, so a failed first query is not cached.
    static std::int64_t kept = 0;
    if (kept == 0)
    {
        LARGE_INTEGER value{};
        if (QueryPerformanceFrequency(&value))
        {
            kept = value.QuadPart;
        }
    }
    return kept;
}

bool IStopwatch::isSupported()
{
    LARGE_INTEGER value{};
    return QueryPerformanceCounter(&value) != 0;
}

float IStopwatch::ticksToMs(std::int64_t ticks)
{
    return ticksToMs(static_cast<double>(ticks));
}

float IStopwatch::ticksToMs(double ticks)
{
    return static_cast<float>(ticks * 1000.0 / static_cast<double>(frequency()));
}

void Stopwatch::readCounter(std::int64_t& ticks)
{
    LARGE_INTEGER measurement{};
    checkExpression(QueryPerformanceCounter(&measurement),
                    "Expression 'QueryPerformanceCounter(&measurement)' failed in "
                    "'.\\Diagnostics\\Stopwatch', line: 19");
    ticks = measurement.QuadPart;
}

} // namespace Diagnostics
} // namespace Vantrel
