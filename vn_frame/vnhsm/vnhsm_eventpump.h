// The event pump: 55 slots of active objects by priority (0 most urgent). Each run fires due
// timers, then runs ready objects one event at a time, the most urgent first, until none is
// left, and returns after how many ms the engine must run again.
#ifndef VNHSM_EVENTPUMP_H
#define VNHSM_EVENTPUMP_H

#include "vntypes.h"
#include "vnhsm_active.h"

class VnEventPump
{
public:
    enum
    {
        kSlots = 55
    };

    VnEventPump();

    void Add(VnActive* ao);
    void Remove(VnActive* ao);
    // Lowest slot whose object has an event; -1 when none.
    i16 FindReady() const;
    u32 Run();

    VnActive* GetSlot(u8 priority) const { return priority < kSlots ? m_slots[priority] : 0; }

private:
    VnActive* m_slots[kSlots];
};

#endif // VNHSM_EVENTPUMP_H
