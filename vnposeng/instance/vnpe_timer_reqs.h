// The engine's own table of timer requests: five slots, served without loading anything.
#ifndef VNPE_TIMER_REQS_H
#define VNPE_TIMER_REQS_H

#include "vntypes.h"

class VnRequestImpl;

class VnPeTimerReqs
{
public:
    enum
    {
        kSlots = 5,
        kMaxPeriodMs = 100000000,
    };

    VnPeTimerReqs();

    // Takes the request (status 0) or refuses it (status 2 period too long, 3 table full,
    // then released and freed). True when taken.
    bool Start(VnRequestImpl* request, u32 nowMs);
    // Releases and frees the request when it is in the table; false otherwise.
    bool Stop(VnRequestImpl* request);
    void StopAll();
    // Fires every request whose deadline is reached or passed: timer, release, free.
    void FireDue(u32 nowMs);
    // The wake-up limited by the nearest deadline; 0 when one has passed.
    u32 Limit(u32 ms, u32 nowMs) const;

private:
    // Reached or passed: the u32 distance to it is 0 or beyond any period.
    static bool IsDue(u32 deadline, u32 nowMs)
    {
        const u32 remaining = deadline - nowMs;
        return remaining == 0 || remaining > kMaxPeriodMs;
    }

    VnRequestImpl* m_requests[kSlots];
    u32 m_deadlines[kSlots];
};

#endif // VNPE_TIMER_REQS_H
