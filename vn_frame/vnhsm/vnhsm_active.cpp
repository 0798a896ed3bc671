// Active object: queue set-up, timer ticks and the next timeout.
#include "vn_frame/vnhsm/vnhsm_active.h"

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"
#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnhsm_active";

VnActive::VnActive(VnSmId id, VnLogLevel traceLevel)
    : QHsm(id, traceLevel), m_priority(0), m_timers(0)
{
}

void VnActive::Start(u8 priority, VnEvent* storage, u16 length, const VnEvent* initEvent)
{
    // Prepare comes before Init, so the priority and queue are set when the initial event is
    // handled.
    Prepare(priority, storage, length);
    Init(initEvent);
}

void VnActive::Prepare(u8 priority, VnEvent* storage, u16 length)
{
    // The priority indexes the event pump's slots, so it must be below kSlots.
    VN_ASSERT(kModule, priority < VnEventPump::kSlots);
    m_priority = priority;
    m_queue.Init(storage, length);
}

void VnActive::TickTimers()
{
    // One time is read for the whole pass, so every timer ticks against the same now.
    const u32 now = VnLog::CachedTime();
    for (VnTimer* t = m_timers; t != 0;)
    {
        VnTimer* next = t->m_next; // a fired one-shot leaves the list
        t->Tick(now);
        t = next;
    }
}

u32 VnActive::NextTimeout() const
{
    const u32 now = VnLog::CachedTime();
    u32 best = kNoTimeout;
    for (const VnTimer* t = m_timers; t != 0; t = t->m_next)
    {
        // The difference is taken in unsigned arithmetic and then read as signed, so the wrap of
        // the time counter is harmless: start 0xFFFFFFF0, timeout 0x20 and now 5 give 11.
        const i32 r = static_cast<i32>(t->m_start + t->m_timeout - now);
        if (r <= 0)
        {
            return r < 0 ? 1 : 2; // overdue, due now
        }
        // A pending timer reports its remaining time plus one, never below 2; the scan stops at
        // the first timer overdue or due now.
        const u32 value = static_cast<u32>(r) + 1;
        if (value < best)
        {
            best = value;
        }
    }
    return best;
}
