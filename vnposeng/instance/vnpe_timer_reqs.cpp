// Timer requests: one-shot deadlines in host milliseconds, compared in u32 differences.
#include "vnposeng/instance/vnpe_timer_reqs.h"

#include "vnposeng/req_mgr/vnpe_request.h"

VnPeTimerReqs::VnPeTimerReqs()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        m_requests[i] = 0;
    }
}

bool VnPeTimerReqs::Start(VnRequestImpl* request, u32 nowMs)
{
    u32 slot = 0;
    // The first empty slot wins; slot equal to kSlots means all five are taken.
    while (slot < kSlots && m_requests[slot])
    {
        ++slot;
    }
    // A deadline past 0xFFFFFFFF wraps, which IsDue and Limit tolerate by comparing u32
    // differences: now 0xFFFFFF00 plus period 0x200 gives 0x100, still 0x200 away.
    if (slot < kSlots && request->m_periodMs <= kMaxPeriodMs)
    {
        m_requests[slot] = request;
        m_deadlines[slot] = nowMs + request->m_periodMs;
        request->CallStatus(VN_REQ_STATUS_ACCEPTED);
        return true;
    }
    // A full table reports no room before the period is checked. Either way the request is
    // released and freed, so the caller must not touch it after false.
    request->CallStatus(slot < kSlots ? VN_REQ_STATUS_REJECTED : VN_REQ_STATUS_NO_ROOM);
    request->ReleaseAndFree();
    return false;
}

bool VnPeTimerReqs::Stop(VnRequestImpl* request)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        // A null request never matches, though empty slots hold null too.
        if (request && m_requests[i] == request)
        {
            m_requests[i] = 0;
            request->ReleaseAndFree();
            return true;
        }
    }
    return false;
}

void VnPeTimerReqs::StopAll()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        VnRequestImpl* request = m_requests[i];
        if (request)
        {
            m_requests[i] = 0;
            request->ReleaseAndFree();
        }
    }
}

void VnPeTimerReqs::FireDue(u32 nowMs)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        VnRequestImpl* request = m_requests[i];
        if (request && IsDue(m_deadlines[i], nowMs))
        {
            // The slot is free before the host hears of it: its callbacks may start new timers.
            m_requests[i] = 0;
            request->CallTimer(nowMs);
            request->ReleaseAndFree();
        }
    }
}

u32 VnPeTimerReqs::Limit(u32 ms, u32 nowMs) const
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_requests[i])
        {
            continue;
        }
        const u32 remaining = m_deadlines[i] - nowMs;
        // A passed deadline wraps the difference above any period: deadline 1000 at now 1005 gives
        // 0xFFFFFFFB, so the wake-up becomes 0.
        if (remaining > kMaxPeriodMs)
        {
            ms = 0;
        }
        else if (remaining < ms)
        {
            ms = remaining;
        }
    }
    return ms;
}
