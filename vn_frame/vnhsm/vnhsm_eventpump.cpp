// Event pump: timers first, then ready objects one event at a time, most urgent first.
#include "vn_frame/vnhsm/vnhsm_eventpump.h"

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnhsm_eventpump";

VnEventPump::VnEventPump()
{
    for (int i = 0; i < kSlots; ++i)
    {
        m_slots[i] = 0;
    }
}

void VnEventPump::Add(VnActive* ao)
{
    const u8 priority = ao->GetPriority();
    VN_ASSERT(kModule, priority < kSlots);
    m_slots[priority] = ao;
}

void VnEventPump::Remove(VnActive* ao)
{
    const u8 priority = ao->GetPriority();
    VN_ASSERT(kModule, priority < kSlots);
    // Only its own slot entry: an object that was replaced must not take its successor along.
    if (m_slots[priority] == ao)
    {
        m_slots[priority] = 0;
    }
}

i16 VnEventPump::FindReady() const
{
    for (int i = 0; i < kSlots; ++i)
    {
        if (m_slots[i] && m_slots[i]->Queue().IsReady())
        {
            return static_cast<i16>(i);
        }
    }
    return -1;
}

u32 VnEventPump::Run()
{
    // Timers and the pump run on the logger's cached time.
    VnLog* log = VnLog::Get();
    if (log)
    {
        log->UpdateTime();
    }
    for (int i = 0; i < kSlots; ++i)
    {
        if (m_slots[i])
        {
            m_slots[i]->TickTimers();
        }
    }

    for (i16 ready = FindReady(); ready >= 0; ready = FindReady())
    {
        VnActive* ao = m_slots[ready];
        const VnEvent e = ao->Queue().Get();
        VN_ASSERT(kModule, e.sig != 0);
        ao->Dispatch(&e);
    }

    if (log)
    {
        log->UpdateTime();
    }
    u32 next = VnActive::kNoTimeout;
    for (int i = 0; i < kSlots; ++i)
    {
        if (m_slots[i])
        {
            const u32 value = m_slots[i]->NextTimeout();
            if (value < next)
            {
                next = value;
            }
        }
    }
    return next;
}
