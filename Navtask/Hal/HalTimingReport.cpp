/*
 * Collects how long each host-event handler call took, in performance-counter ticks, and prints
 * the totals as the shutdown report. addSample files timer events into one Stats record and
 * chip-data events into another. Chip-data events also go into a bucket by byte count, whose times
 * are converted to milliseconds when the sample arrives. write turns the tick sums into seconds
 * and a load percentage against the run time, then prints both records and, if the cpuLoad channel
 * takes info lines, the bucket histogram on asicIo. Every division is guarded, so empty records
 * print zeros.
 */
#include "Navtask/Hal/HalTimingReport.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/Stopwatch.h"
#include "Navtask/Hal/HostEvent.h"

#include <cstdarg>
#include <cwchar>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// Milliseconds per second.
constexpr double MS_PER_SECOND = 1000.0;

// Formats into a fixed buffer of 256 wide characters, so each report line has to fit within that
// size.
std::wstring format(const wchar_t* pattern, ...)
{
    wchar_t text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vswprintf(text, sizeof text / sizeof text[0], pattern, arguments);
    va_end(arguments);
    return text;
}

void writeLine(Logging::Log& log, const std::wstring& text)
{
    logLine(log, LogLevel::info, [&text](std::wostream& line) { line << text; });
}

double ticksToMs(double ticks, std::int64_t frequency)
{
    // For example, 3000 ticks at a frequency of 1,000,000 ticks per second gives 3000 * 1000 /
    // 1000000 = 3 ms. A frequency of zero or less yields 0 instead of a division by zero.
    return frequency > 0 ? ticks * MS_PER_SECOND / static_cast<double>(frequency) : 0.0;
}

// Zeros for an empty record: no quotient of zero by zero, no minimum at the largest value.
void writeStats(const wchar_t* handler, const HalTimingReport::Stats& stats, std::int64_t frequency)
{
    const bool any = stats.count != 0;
    const double average = any ? static_cast<double>(stats.sum) / stats.count : 0.0;
    writeLine(cpuLoadLog(),
              format(L"[ms] spent in %ls::vnOnEvent: avg %.2f, min %.2f, max %.2f, # of calls %d",
                     handler, ticksToMs(average, frequency),
                     any ? ticksToMs(static_cast<double>(stats.min), frequency) : 0.0,
                     ticksToMs(static_cast<double>(stats.max), frequency),
                     static_cast<int>(stats.count)));
}

} // namespace

void HalTimingReport::Stats::add(std::int64_t ticks)
{
    // min starts at the largest int64 value, so the first sample always replaces it; max starts at
    // 0, so the first positive sample replaces it.
    if (ticks < min)
    {
        min = ticks;
    }
    if (ticks > max)
    {
        max = ticks;
    }
    sum += ticks;
    ++count;
}

void HalTimingReport::addSample(std::uint32_t code, std::uint32_t bytes, std::int64_t ticks)
{
    // Timer samples stop here: they never reach the chip-data record or the histogram, and their
    // byte count is ignored.
    if (code == VNCTEV_TIMEOUT)
    {
        timeoutStats.add(ticks);
        return;
    }
    if (code != VNCTEV_CHIPSET_DATA)
    {
        return;
    }
    chipDataStats.add(ticks);
    // Each bucket spans 8 byte counts: 20 bytes gives index 2, the "16 to 23" bucket. 96 bytes or
    // more gives 12 or higher, so that transfer counts only in chipDataStats.
    const std::uint32_t index = bytes / BUCKET_BYTES;
    if (index >= BUCKETS)
    {
        return;
    }
    Bucket& bucket = histogram[index];
    // Bucket times are converted with the stopwatch's frequency at the moment the sample is
    // recorded, not with the frequency that write is given later.
    const float ms = static_cast<float>(
        ticksToMs(static_cast<double>(ticks), Diagnostics::IStopwatch::frequency()));
    bucket.bytes += bytes;
    ++bucket.count;
    bucket.minMs = ms < bucket.minMs ? ms : bucket.minMs;
    bucket.maxMs = ms > bucket.maxMs ? ms : bucket.maxMs;
    bucket.sumMs += ms;
    // timeCount rises together with count, so writeHistogram, which skips buckets whose count is
    // zero, never divides by zero.
    ++bucket.timeCount;
}

void HalTimingReport::write(std::int64_t runTicks, std::int64_t frequency) const
{
    writeLine(cpuLoadLog(),
              L"High performance counter frequency [tick/sec]: " + std::to_wstring(frequency));
    const float runMs = static_cast<float>(ticksToMs(static_cast<double>(runTicks), frequency));
    // The time inside the handlers is the sum of both records. Chip-data events that fell past the
    // last bucket are still included.
    const float insideMs =
        static_cast<float>(ticksToMs(static_cast<double>(timeoutStats.sum), frequency) +
                           ticksToMs(static_cast<double>(chipDataStats.sum), frequency));
    // For example, 500 ms inside the handlers over a 10000 ms run gives 5.0 percent. A run time of
    // zero prints 0 instead.
    const float load = runMs > 0 ? insideMs / runMs * 100.0f : 0.0f;
    writeLine(cpuLoadLog(), format(L"Total HalManager run time [sec]: %.1f, total time inside "
                                   L"vnOnEvent [sec]: %.1f, simplified cpu load [%%]: %.1f",
                                   runMs / MS_PER_SECOND, insideMs / MS_PER_SECOND, load));
    writeStats(L"onChipsetData", chipDataStats, frequency);
    writeStats(L"onTimeout", timeoutStats, frequency);
    // The histogram is written to asicIo, but whether it is written at all depends on cpuLoad's
    // info level.
    if (cpuLoadLog().isEnabled(LogLevel::info))
    {
        writeHistogram();
    }
}

void HalTimingReport::writeHistogram() const
{
    writeLine(asicIoLog(), L"vnOnEvent duration:");
    std::uint64_t totalBytes = 0;
    std::uint32_t totalCount = 0;
    float longestMs = 0;
    for (int i = 0; i < BUCKETS; ++i)
    {
        const Bucket& bucket = histogram[i];
        if (bucket.count == 0)
        {
            continue;
        }
        // For example, bucket 3 is printed as the range 24 to 31 bytes.
        const int first = static_cast<int>(i * BUCKET_BYTES);
        writeLine(asicIoLog(),
                  format(L"{%3d to %3d} bytes  %d times  %d bytes %.1f average", first,
                         first + static_cast<int>(BUCKET_BYTES) - 1, static_cast<int>(bucket.count),
                         static_cast<int>(bucket.bytes),
                         static_cast<double>(bucket.bytes) / bucket.count));
        writeLine(asicIoLog(), format(L"Average/Min./Max. transfer time [ms]: %.1f / %.1f / %.1f",
                                      bucket.sumMs / bucket.timeCount, bucket.minMs, bucket.maxMs));
        totalBytes += bucket.bytes;
        totalCount += bucket.count;
        longestMs = bucket.maxMs > longestMs ? bucket.maxMs : longestMs;
    }
    // If every bucket is empty, the summary line is left out, which avoids dividing by a zero
    // total.
    if (totalCount == 0)
    {
        return;
    }
    writeLine(asicIoLog(),
              format(L"Total bytes %d in %d transfers = %.1f bytes/call, max. transfer time = %.1f",
                     static_cast<int>(totalBytes), static_cast<int>(totalCount),
                     static_cast<double>(totalBytes) / totalCount, longestMs));
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
