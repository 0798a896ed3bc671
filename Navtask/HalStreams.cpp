/*
 * Wraps the HAL's stored-data streams so that no call throws. Each open, read, write or release
 * goes through guarded, which logs a HAL, allocation or other failure and returns a fallback: a
 * null stream or -1. feedChunks reads a stream in kStreamChunk pieces and hands each piece to a
 * callback until the end or a failure.
 */
#include "Navtask/HalStreams.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/HalException.h"

#include <new>

namespace Vantrel
{
namespace Navtask
{

namespace
{

void logStreamFailure(const std::exception& e)
{
    logLine(navtaskLog(), LogLevel::warning, [&](std::wostream& line) { line << e.what(); });
}

// Runs one stream step; a HAL failure or an allocation failure gives fallback.
template <typename Step, typename Result> Result guarded(Step step, Result fallback) noexcept
{
    try
    {
        // Result is deduced from fallback alone, so the step's value is converted to that type.
        return step();
    }
    catch (const Hal::HalException& e)
    {
        logStreamFailure(e);
    }
    catch (const std::bad_alloc& e)
    {
        logStreamFailure(e);
    }
    catch (...)
    {
        logLine(navtaskLog(), LogLevel::warning,
                [](std::wostream& line) { line << L"Storage stream failed: unknown exception"; });
    }
    return fallback;
}

template <typename Stream> Stream usable(Stream stream)
{
    // A stream that opened but is not good counts as not opened, so callers need to test only for
    // null.
    return stream && stream->good() ? stream : Stream();
}

// Ends a stream through the HAL; a failure is only logged, the host goes on either way.
void endStream(IHalManager& hal, void (IHalManager::*end)()) noexcept
{
    guarded(
        [&]
        {
            (hal.*end)();
            // The dummy 0 lets guarded, which needs a result, run a void call.
            return 0;
        },
        0);
}

} // namespace

IHalManager::InputStream openNvRead(IHalManager& hal) noexcept
{
    return guarded([&] { return usable(hal.nvRamReader()); }, IHalManager::InputStream());
}

IHalManager::OutputStream openNvWrite(IHalManager& hal) noexcept
{
    return guarded([&] { return usable(hal.nvRamWriter()); }, IHalManager::OutputStream());
}

IHalManager::InputStream openXeo(IHalManager& hal) noexcept
{
    return guarded([&] { return usable(hal.xeoReader()); }, IHalManager::InputStream());
}

int readChunk(std::istream& stream, std::uint8_t* bytes, int count) noexcept
{
    return guarded(
        [&]
        {
            stream.read(reinterpret_cast<char*>(bytes), count);
            // A short read at the end sets failbit with eofbit: that is the end, not a failure.
            if (stream.bad() || (stream.fail() && !stream.eof()))
            {
                return -1;
            }
            // gcount is the number of bytes actually read: count for a full chunk, fewer at the
            // end, and 0 once the end was already reached.
            return static_cast<int>(stream.gcount());
        },
        -1);
}

int writeChunk(std::ostream& stream, const std::uint8_t* bytes, int count) noexcept
{
    return guarded(
        [&]
        {
            stream.write(reinterpret_cast<const char*>(bytes), count);
            // Flushed per chunk so that a failure shows in this call's result rather than later.
            stream.flush();
            return stream.good() ? count : -1;
        },
        -1);
}

void releaseNv(IHalManager& hal) noexcept
{
    endStream(hal, &IHalManager::releaseNvRam);
}

void releaseXeoStream(IHalManager& hal) noexcept
{
    endStream(hal, &IHalManager::releaseXeo);
}

void discardNv(IHalManager& hal) noexcept
{
    endStream(hal, &IHalManager::discardNvRam);
}

void feedChunks(std::istream& stream, const boost::function<void(const std::uint8_t*, int)>& feed)
{
    std::uint8_t chunk[kStreamChunk];
    for (;;)
    {
        int got = readChunk(stream, chunk, kStreamChunk);
        // Both 0 (the end) and -1 (a failure) stop the loop, so the callback cannot tell them
        // apart.
        if (got < 1)
        {
            return;
        }
        feed(chunk, got);
    }
}

} // namespace Navtask
} // namespace Vantrel
