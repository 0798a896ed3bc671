#pragma once

// A first-in first-out queue of read buffers shared by the reader thread and the main thread,
// each operation under the queue's own lock. With an event, every push sets it (auto-reset):
// one wake-up can stand for several buffers, so the taker drains the queue. The low-water mark
// is the fewest entries ever left after a pop (0xFFFFFFFF before the first).

#include "Navtask/Hal/ReadStrategy/IBufferManager.h"
#include "standins/atl/CriticalSection.h"

#include <windows.h>

#include <cstdint>
#include <deque>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class BufferQueue
{
public:
    // Throws Win32Exception when the event cannot be created.
    explicit BufferQueue(bool withEvent);
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // Throws Win32Exception when the event cannot be set; the buffer stays queued.
    void push(const ReadBuffer& buffer);
    // The front buffer; an empty pointer when the queue is empty.
    ReadBuffer pop();
    bool empty();
    std::uint32_t lowWaterMark();
    // Null without an event.
    HANDLE event() const { return event_; }

private:
    typedef ATL::CComCritSecLock<ATL::CComAutoCriticalSection> Hold;

    ATL::CComAutoCriticalSection lock;
    std::deque<ReadBuffer> entries;
    HANDLE event_;
    std::uint32_t lowWater;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
