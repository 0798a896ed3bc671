/*
 * Carries received bytes from the reader thread to the main thread through two queues. The reader
 * takes a buffer from freeBuffers through getBuffer, fills it, and hands it to releaseBuffer,
 * which queues it in filledBuffers, whose event wakes the main loop. doRead then copies every
 * queued buffer into accumulatedData and returns each one to freeBuffers. The constructor fills
 * the cache with cacheSize buffers. The destructor stops the reader before it logs the counters,
 * so the counters no longer change while they are reported.
 */
#include "Navtask/Hal/ReadStrategy/MultiThreadReadStrategy.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

MultiThreadReadStrategy::MultiThreadReadStrategy(std::uint32_t type, IPropertyBag& settings,
                                                 const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                                                 IChipset& chipset,
                                                 const boost::shared_ptr<DeviceFile>& port,
                                                 ATL::CComCriticalSection& ioLock)
    : IChipsetReadStrategy(settings, createReadWriteStrategy(type, settings, *this, gpsCore,
                                                             chipset, port, ioLock, true)),
      cacheSize(settings.readUInt(CACHE_SIZE, CACHE_SIZE_DEFAULT)), extraAllocations(0),
      filledBuffers(true), freeBuffers(false),
      accumulatedData(new std::vector<std::uint8_t>(readBufferSize)),
      traceInfo(asicIoLog().isEnabled(LogLevel::info)),
      traceDetail(asicIoLog().isEnabled(LogLevel::detail))
{
    for (std::uint32_t i = 0; i < cacheSize; ++i)
    {
        freeBuffers.push(newBuffer());
    }
    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line)
            {
                line << L"Read buffer size: " << readBufferSize << L" bytes, intial cache size: "
                     << cacheSize;
            });
}

MultiThreadReadStrategy::~MultiThreadReadStrategy()
{
    impl->stop();
    logLine(asicIoLog(), LogLevel::info,
            [&](std::wostream& line)
            { line << L"Data buffer size: " << accumulatedData->capacity(); });
    logLine(asicIoLog(), LogLevel::info,
            [&](std::wostream& line)
            { line << L"Minimal cache level: " << freeBuffers.lowWaterMark(); });
    logLine(asicIoLog(), LogLevel::info,
            [&](std::wostream& line)
            { line << L"Extra read buffer allocations: " << extraAllocations; });
}

ReadBuffer MultiThreadReadStrategy::newBuffer() const
{
    return ReadBuffer(new std::vector<std::uint8_t>(readBufferSize));
}

bool MultiThreadReadStrategy::doRead()
{
    // clear keeps the vector's capacity, so the data buffer grows to the largest batch once and is
    // reused after that; the destructor logs that capacity.
    accumulatedData->clear();
    // Per-buffer tracing needs both levels, as they were read when the strategy was built.
    const bool traced = traceInfo && traceDetail;
    while (!filledBuffers.empty())
    {
        const ReadBuffer buffer = filledBuffers.pop();
        if (traced)
        {
            logLine(asicIoLog(), LogLevel::detail,
                    [&](std::wostream& line)
                    {
                        line << L"MultiThreadReadStrategy::doRead, bytes Read: " << buffer->size()
                             << L", pBuffer: " << std::hex
                             << reinterpret_cast<std::uintptr_t>(buffer->data());
                    });
        }
        accumulatedData->insert(accumulatedData->end(), buffer->begin(), buffer->end());
        // The emptied buffer goes back to the cache for a later getBuffer; it keeps its cut-down
        // size until getBuffer resizes it.
        freeBuffers.push(buffer);
    }
    return true;
}

ReadBuffer MultiThreadReadStrategy::getBuffer()
{
    const ReadBuffer cached = freeBuffers.pop();
    if (cached)
    {
        // A recycled buffer still has the size of its last byte count; resizing restores the full
        // read-buffer size, so the next read has the whole room.
        cached->resize(readBufferSize);
        return cached;
    }
    ++extraAllocations;
    logLine(asicIoLog(), LogLevel::detail,
            [](std::wostream& line) { line << L"Allocating extra read buffer"; });
    // The extra buffer is not dropped after use: doRead puts it into the cache like any other,
    // which makes the cache larger for good.
    return newBuffer();
}

void MultiThreadReadStrategy::releaseBuffer(const ReadBuffer& buffer)
{
    filledBuffers.push(buffer);
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
