// Time events: intrusive members of their owner's timer list.
#include "vn_frame/vnhsm/vnhsm_timer.h"

#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnhsm_timer";

VnTimer::VnTimer()
    : m_prev(0), m_next(0), m_timeout(0), m_start(0), m_state(kIdle), m_sig(0), m_param(0),
      m_owner(0)
{
}

void VnTimer::FireIn(VnActive* owner, u8 sig, u8 param, u32 timeoutMs)
{
    Arm(owner, sig, param, timeoutMs, kOneShot);
}

void VnTimer::FireEvery(VnActive* owner, u8 sig, u8 param, u32 periodMs)
{
    Arm(owner, sig, param, periodMs, kPeriodic);
}

void VnTimer::Arm(VnActive* owner, u8 sig, u8 param, u32 timeoutMs, u8 state)
{
    VN_ASSERT(kModule, m_state <= kPeriodic && owner != 0);
    // Unlink sets the state to idle, so the timer is then linked to the new owner below. Re-arming
    // for the same owner keeps its place in the list.
    if (m_state != kIdle && owner != m_owner)
    {
        Unlink(); // armed for another owner: move it, never leave it in a foreign list
    }
    m_sig = sig;
    m_param = param;
    m_timeout = timeoutMs;
    m_start = VnLog::CachedTime();
    if (m_state == kIdle)
    {
        Link(owner);
    }
    m_state = state;
}

void VnTimer::Restart()
{
    VN_ASSERT(kModule, m_state == kOneShot || m_state == kPeriodic);
    m_start = VnLog::CachedTime();
}

void VnTimer::Rearm(u32 ms)
{
    VN_ASSERT(kModule, m_state == kOneShot || m_state == kPeriodic);
    if (m_state == kPeriodic)
    {
        // Shifts the start so the next firing comes ms from now while later firings keep the
        // period. Timeout 100, ms 30 and now 1000 give start 930, which fires once now exceeds
        // 1030.
        m_start = VnLog::CachedTime() - m_timeout + ms;
    }
    else
    {
        m_timeout = ms;
        m_start = VnLog::CachedTime();
    }
}

void VnTimer::Disarm()
{
    if (m_state == kIdle)
    {
        return;
    }
    VN_ASSERT(kModule, m_state == kOneShot || m_state == kPeriodic);
    Unlink();
}

void VnTimer::Link(VnActive* owner)
{
    m_owner = owner;
    m_prev = 0;
    m_next = owner->m_timers;
    if (m_next)
    {
        m_next->m_prev = this;
    }
    owner->m_timers = this;
}

void VnTimer::Unlink()
{
    // The list head has no m_prev, so it is unlinked through its owner; any other member is
    // unlinked through its predecessor.
    if (m_owner && m_owner->m_timers == this)
    {
        m_owner->m_timers = m_next;
    }
    else if (m_prev)
    {
        m_prev->m_next = m_next;
    }
    if (m_next)
    {
        m_next->m_prev = m_prev;
    }
    m_prev = 0;
    m_next = 0;
    m_state = kIdle;
}

void VnTimer::Tick(u32 now)
{
    // The unsigned difference survives the wrap: start 0xFFFFFFF0 and now 0x10 give 32. A
    // difference equal to the timeout is not yet due.
    if (now - m_start <= m_timeout)
    {
        return;
    }
    const bool posted = m_sig != 0 && m_owner->PostFifo(m_sig, m_param);
    VN_ASSERT(kModule, posted); // a timer event is never dropped silently
    if (m_state == kPeriodic)
    {
        // Advancing by one period, not to now, keeps the phase fixed even when the tick comes
        // late.
        m_start += m_timeout;
    }
    else if (m_state == kOneShot)
    {
        Unlink();
    }
    else
    {
        VN_ASSERT(kModule, false);
    }
}
