#pragma once

// The default outer read strategy: the inner strategy reads on a thread of its own, fills
// buffers taken from a cache of free ones and queues them; each queued buffer sets the data
// event; on the main thread doRead drains the queue into one data buffer and returns the
// emptied buffers to the cache. When the cache runs dry an extra buffer is made and stays in
// circulation, so the reader allocates only while the main thread falls behind.
//
// A buffer belongs to one party at a time: the cache, the reader (between getBuffer and
// releaseBuffer), the filled queue, or doRead while it copies it.

#include "Navtask/Hal/ReadStrategy/BufferQueue.h"
#include "Navtask/Hal/ReadStrategy/IChipsetReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadWriteStrategyFactory.h"

#include <atomic>
#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// The buffer manager is the first base: the inner strategy is made, with this object as its
// buffer manager, before the strategy base is constructed.
class MultiThreadReadStrategy : public IBufferManager, public IChipsetReadStrategy
{
public:
    // type: 0 or 1 (others throw HalException code 5); settings: the type's own.
    MultiThreadReadStrategy(std::uint32_t type, IPropertyBag& settings,
                            const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
                            const boost::shared_ptr<DeviceFile>& port,
                            ATL::CComCriticalSection& ioLock);
    // Stops the reader first, then reports how the cache fared.
    ~MultiThreadReadStrategy() override;

    ReadBuffer dataBuffer() override { return accumulatedData; }
    HANDLE dataEvent() override { return filledBuffers.event(); }
    // Always true.
    bool doRead() override;

    // Reader thread.
    ReadBuffer getBuffer() override;
    void releaseBuffer(const ReadBuffer& buffer) override;

    std::uint32_t extraAllocationCount() const { return extraAllocations; }

private:
    ReadBuffer newBuffer() const;

    std::uint32_t cacheSize;
    std::atomic<std::uint32_t> extraAllocations;
    BufferQueue filledBuffers;
    BufferQueue freeBuffers;
    ReadBuffer accumulatedData;
    // Whether "asicIo" took levels 1200 and 1000 when the strategy was built.
    bool traceInfo;
    bool traceDetail;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
