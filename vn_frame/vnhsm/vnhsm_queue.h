// Bounded event queue over caller-supplied storage. The front event sits outside the ring, so a
// ring of length n holds n + 1 events.
#ifndef VNHSM_QUEUE_H
#define VNHSM_QUEUE_H

#include "vntypes.h"
#include "vnhsm_event.h"

class VnEventQueue
{
public:
    VnEventQueue();

    bool Init(VnEvent* storage, u16 length);
    // False when full (nothing stored); the caller decides. Signal 0 is an assertion failure.
    bool PostFifo(u8 sig, u8 param);
    bool PostLifo(u8 sig, u8 param);
    // Takes the front event; signal 0 means the queue was empty.
    VnEvent Get();

    bool IsReady() const { return m_front.sig != 0; }
    const VnEvent& Front() const { return m_front; }
    u16 GetLength() const { return m_length; }
    u16 GetCount() const { return m_count; }
    u16 GetHighWater() const { return m_highWater; }

private:
    bool Post(u8 sig, u8 param, bool lifo);

    VnEvent m_front;
    VnEvent* m_start;
    VnEvent* m_end;
    VnEvent* m_head;
    VnEvent* m_tail;
    u16 m_length;
    u16 m_count;
    u16 m_highWater;
};

#endif // VNHSM_QUEUE_H
