// Hierarchical state machine. States are plain handler functions; the hierarchy exists only in
// their return values: a handler returns 0 when it consumed the event and its parent otherwise.
//
//     static VnState Idle(QHsm* me, const VnEvent* e)
//     {
//         me->Trace().Log("idle", e);
//         switch (e->sig)
//         {
//         case Q_ENTRY_SIG: ...; return 0;
//         case US2PE_START_REQUEST: me->Tran(&Busy); return 0;
//         }
//         return &QHsm::Top;
//     }
//
// Handlers must answer Q_EMPTY_SIG with their parent and without side effects: the framework
// rediscovers the hierarchy by asking. No allocation anywhere.
#ifndef VNHSM_QHSM_H
#define VNHSM_QHSM_H

#include "vntypes.h"
#include "vnhsm_event.h"
#include "vnhsm_smtrace.h"

class QHsm;
struct VnState;

typedef VnState (*VnStateHandler)(QHsm* me, const VnEvent* e);

// A handler's result: null (handled) or its parent state. Converts both ways so that handlers
// write "return 0;" or "return &Parent;".
struct VnState
{
    VnState(VnStateHandler h) : handler(h) {}
    operator VnStateHandler() const { return handler; }
    VnStateHandler handler;
};

class QHsm
{
public:
    enum
    {
        kMaxEntryDepth = 5 // states entered by one transition or one initial drill-down step
    };

    QHsm(VnSmId id, VnLogLevel traceLevel);
    virtual ~QHsm() {}

    // Runs the top-most initial transition and drills down; once, on a fresh machine.
    void Init(const VnEvent* e);
    // Hands one event to the current state and up its parents until one consumes it.
    void Dispatch(const VnEvent* e);
    // Transition to target; only from inside a handler while Dispatch runs.
    void Tran(VnStateHandler target);
    // True when the current state is state or lies inside it (always for Top).
    bool IsIn(VnStateHandler state);
    // From an initial pseudostate or a Q_INIT_SIG handler: the target of the initial transition
    // (a direct or deeper substate).
    void InitTran(VnStateHandler target) { m_state = target; }

    static VnState Top(QHsm* me, const VnEvent* e);
    static const char* GetVersion();

    VnStateHandler GetState() const { return m_state; }
    VnSmTrace& Trace() { return m_trace; }

protected:
    // Every derived constructor calls it: current = Top, source = the initial pseudostate, which
    // sets the first real state when Init calls it.
    void SetInitial(VnStateHandler initial);

private:
    friend class VnEventPump;

    VnStateHandler Parent(VnStateHandler s);
    void Exit(VnStateHandler s);
    // path[0] = from, then its parents up to, not including, stop; -1 after a failed check.
    int BuildPath(VnStateHandler from, VnStateHandler stop, VnStateHandler* path);
    // Enters path[count - 1] (outermost) down to path[0].
    void EnterPath(const VnStateHandler* path, int count);
    // Sends Q_INIT_SIG to the current state while it takes initial transitions, entering every
    // state on the way down.
    void DrillDown();

    VnSmTrace m_trace;
    VnStateHandler m_state;
    VnStateHandler m_source;
};

#endif // VNHSM_QHSM_H
