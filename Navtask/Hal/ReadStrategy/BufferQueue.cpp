/*
 * Implements the locked first-in first-out queue of read buffers. Each operation takes the queue's
 * critical section, push signals the optional auto-reset event, and pop records the fewest entries
 * it has left behind.
 */
#include "Navtask/Hal/ReadStrategy/BufferQueue.h"

#include "Navtask/Hal/Win32Exception.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// The mark before anything was taken.
constexpr std::uint32_t NO_LOW_WATER = 0xFFFFFFFF;

} // namespace

BufferQueue::BufferQueue(bool withEvent) : event_(nullptr), lowWater(NO_LOW_WATER)
{
    if (!withEvent)
    {
        return;
    }
    // Auto-reset and initially unset: each signal wakes one waiter and then clears itself.
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr)
    {
        throw Win32Exception();
    }
}

BufferQueue::~BufferQueue()
{
    if (event_ != nullptr)
    {
        CloseHandle(event_);
    }
}

void BufferQueue::push(const ReadBuffer& buffer)
{
    Hold held(lock);
    entries.push_back(buffer);
    if (event_ != nullptr && !SetEvent(event_))
    {
        throw Win32Exception();
    }
}

ReadBuffer BufferQueue::pop()
{
    Hold held(lock);
    if (entries.empty())
    {
        return ReadBuffer();
    }
    ReadBuffer front = entries.front();
    entries.pop_front();
    // Example: with 4 queued, a pop leaves 3 and the mark falls from 0xFFFFFFFF to 3. A pop on an
    // empty queue returns before this point, so it leaves the mark unchanged.
    if (entries.size() < lowWater)
    {
        lowWater = static_cast<std::uint32_t>(entries.size());
    }
    return front;
}

bool BufferQueue::empty()
{
    Hold held(lock);
    return entries.empty();
}

std::uint32_t BufferQueue::lowWaterMark()
{
    Hold held(lock);
    return lowWater;
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
