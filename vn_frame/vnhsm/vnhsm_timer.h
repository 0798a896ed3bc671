// Time event owned by an active object. It fires when (now - start) > timeout in u32
// arithmetic: strictly greater, across the wrap of the millisecond counter. Now is the logger's
// cached time.
#ifndef VNHSM_TIMER_H
#define VNHSM_TIMER_H

#include "vntypes.h"

class VnActive;

class VnTimer
{
public:
    enum State
    {
        kIdle = 0,
        kOneShot = 1,
        kPeriodic = 2,
    };

    VnTimer();

    // Arming an armed timer restarts it with the new values.
    void FireIn(VnActive* owner, u8 sig, u8 param, u32 timeoutMs);
    void FireEvery(VnActive* owner, u8 sig, u8 param, u32 periodMs);
    // Starts the current interval again from now; the timer must be armed.
    void Restart();
    // One-shot: fires ms from now. Periodic: fires ms from now, then every period.
    void Rearm(u32 ms);
    void Disarm();

    bool IsArmed() const { return m_state != kIdle; }
    u8 GetState() const { return m_state; }
    u32 GetTimeout() const { return m_timeout; }
    u32 GetStart() const { return m_start; }

private:
    friend class VnActive;

    void Arm(VnActive* owner, u8 sig, u8 param, u32 timeoutMs, u8 state);
    void Link(VnActive* owner);
    void Unlink();
    // Posts the event when due and moves the timer on.
    void Tick(u32 now);

    VnTimer* m_prev;
    VnTimer* m_next;
    u32 m_timeout;
    u32 m_start;
    u8 m_state;
    u8 m_sig;
    u8 m_param;
    VnActive* m_owner;
};

#endif // VNHSM_TIMER_H
