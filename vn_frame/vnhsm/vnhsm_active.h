// Active object: a state machine with its own event queue, a pump priority and armed timers.
//
//     class Worker : public VnActive {
//     public:
//         Worker() : VnActive(VN_SMID_UNIT_TEST, VN_SM_TRACE_LEVEL) { SetInitial(&Initial); }
//         ...
//         VnEvent m_storage[8];
//         VnTimer m_timer;
//     };
//     worker.Start(49, worker.m_storage, 8, 0);   // runs the initial transition
//     pump.Add(&worker);                           // the owner adds it; Remove before destroying
#ifndef VNHSM_ACTIVE_H
#define VNHSM_ACTIVE_H

#include "vntypes.h"
#include "vnhsm_qhsm.h"
#include "vnhsm_queue.h"

class VnTimer;

class VnActive : public QHsm
{
public:
    enum
    {
        kNoTimeout = 100000000 // ms: no armed timer
    };

    VnActive(VnSmId id, VnLogLevel traceLevel);
    virtual ~VnActive() {}

    void Start(u8 priority, VnEvent* storage, u16 length, const VnEvent* initEvent);
    // Start's first half: priority and queue, without the initial transition. An object that
    // must be reachable (registered) while its initial transition runs calls this, registers,
    // then calls Init.
    void Prepare(u8 priority, VnEvent* storage, u16 length);

    bool PostFifo(u8 sig, u8 param) { return m_queue.PostFifo(sig, param); }
    bool PostLifo(u8 sig, u8 param) { return m_queue.PostLifo(sig, param); }

    // Posts the events of every due timer (cached logger time).
    void TickTimers();
    // ms until the next timer fires: kNoTimeout without timers, 2 when one is due now, 1 when
    // one is overdue, else the nearest remaining time + 1.
    u32 NextTimeout() const;

    u8 GetPriority() const { return m_priority; }
    VnEventQueue& Queue() { return m_queue; }
    const VnEventQueue& Queue() const { return m_queue; }

private:
    friend class VnTimer;

    VnEventQueue m_queue;
    u8 m_priority;
    VnTimer* m_timers; // most recently armed first
};

#endif // VNHSM_ACTIVE_H
