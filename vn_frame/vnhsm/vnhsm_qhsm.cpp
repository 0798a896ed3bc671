// Hierarchical state machine: initial transition, dispatch and containment.
#include "vn_frame/vnhsm/vnhsm_qhsm.h"

static const char kModule[] = "vnhsm_qhsm";

const VnEvent VN_RESERVED_EVENTS[Q_USER_SIG] = {
    {Q_EMPTY_SIG, 0}, {Q_INIT_SIG, 0}, {Q_ENTRY_SIG, 0}, {Q_EXIT_SIG, 0}};

QHsm::QHsm(VnSmId id, VnLogLevel traceLevel) : m_trace(id, traceLevel), m_state(0), m_source(0) {}

void QHsm::SetInitial(VnStateHandler initial)
{
    m_state = &QHsm::Top;
    m_source = initial;
}

VnState QHsm::Top(QHsm*, const VnEvent*)
{
    return 0;
}

const char* QHsm::GetVersion()
{
    return "QHsm 2.8";
}

VnStateHandler QHsm::Parent(VnStateHandler s)
{
    return s(this, &VN_RESERVED_EVENTS[Q_EMPTY_SIG]);
}

void QHsm::Exit(VnStateHandler s)
{
    s(this, &VN_RESERVED_EVENTS[Q_EXIT_SIG]);
}

int QHsm::BuildPath(VnStateHandler from, VnStateHandler stop, VnStateHandler* path)
{
    int count = 0;
    for (VnStateHandler s = from; s != stop; s = Parent(s))
    {
        // Null: stop is not above from. Too deep: the path array has kMaxEntryDepth slots.
        VN_ASSERT(kModule, s != 0 && count < kMaxEntryDepth);
        path[count++] = s;
    }
    return count;
}

void QHsm::EnterPath(const VnStateHandler* path, int count)
{
    while (count > 0)
    {
        --count;
        path[count](this, &VN_RESERVED_EVENTS[Q_ENTRY_SIG]);
    }
}

void QHsm::DrillDown()
{
    VnStateHandler path[kMaxEntryDepth];
    for (;;)
    {
        const VnStateHandler outer = m_state;
        if (outer(this, &VN_RESERVED_EVENTS[Q_INIT_SIG]) != 0)
        {
            return; // no initial transition: the current state is the leaf
        }
        if (m_state == outer)
        {
            return; // consumed without naming a target (the top state does this)
        }
        const int count = BuildPath(m_state, outer, path);
        if (count < 0)
        {
            return;
        }
        EnterPath(path, count);
    }
}

void QHsm::Init(const VnEvent* e)
{
    VN_ASSERT(kModule, m_state == &QHsm::Top && m_source != 0);
    m_source(this, e); // the initial pseudostate sets the first real state
    m_source = 0;

    VnStateHandler path[kMaxEntryDepth];
    const int count = BuildPath(m_state, &QHsm::Top, path);
    if (count < 0)
    {
        return;
    }
    EnterPath(path, count);
    DrillDown();
}

void QHsm::Dispatch(const VnEvent* e)
{
    m_source = m_state;
    for (;;)
    {
        const VnStateHandler parent = m_source(this, e);
        if (parent == 0)
        {
            break;
        }
        m_source = parent;
    }
    m_source = 0;
}

bool QHsm::IsIn(VnStateHandler state)
{
    for (VnStateHandler s = m_state; s != 0; s = Parent(s))
    {
        if (s == state)
        {
            return true;
        }
    }
    return false;
}
