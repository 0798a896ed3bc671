// An engine event: two bytes, passed by pointer to constant and copied by value when stored.
#ifndef VNHSM_EVENT_H
#define VNHSM_EVENT_H

#include "vntypes.h"
#include "vnhsm_signals.h"

struct VnEvent
{
    u8 sig;   // VnMeSignal or VnPeSignal
    u8 param; // payload whose meaning belongs to the signal
};

// The reserved events (signal 0..3, parameter 0) shared by all machines.
extern const VnEvent VN_RESERVED_EVENTS[Q_USER_SIG];

#endif // VNHSM_EVENT_H
