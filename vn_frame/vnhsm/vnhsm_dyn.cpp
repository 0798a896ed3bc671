// State transition: leave states up to the least common ancestor of source and target, enter
// down to the target, then follow the target's initial transitions.
#include "vn_frame/vnhsm/vnhsm_qhsm.h"

static const char kModule[] = "vnhsm_dyn";

namespace
{
// The target and its ancestors, index 0 = target. Only the first entries are kept: a common
// ancestor further up would make the entry path too long anyway, but it still has to be found.
class TargetChain
{
public:
    enum
    {
        kKept = QHsm::kMaxEntryDepth + 1
    };

    TargetChain(VnStateHandler target, VnStateHandler parent) : m_count(2)
    {
        m_states[0] = target;
        m_states[1] = parent;
    }

    VnStateHandler operator[](int i) const { return m_states[i]; }

    // Index of s in the chain, -1 when s is not an ancestor of the target (nor the target).
    template <typename ParentOf> int Find(VnStateHandler s, ParentOf parentOf)
    {
        if (s == 0)
        {
            return -1;
        }
        for (int i = 0; i < m_count; ++i)
        {
            if (m_states[i] == s)
            {
                return i;
            }
        }
        VnStateHandler t = m_states[m_count - 1];
        int i = m_count - 1;
        while (t != 0)
        {
            t = parentOf(t);
            ++i;
            if (t != 0 && m_count < kKept)
            {
                m_states[m_count++] = t;
            }
            if (t == s)
            {
                return i;
            }
        }
        return -1;
    }

private:
    VnStateHandler m_states[kKept];
    int m_count;
};
} // namespace

void QHsm::Tran(VnStateHandler target)
{
    VN_ASSERT(kModule, target != &QHsm::Top);
    const VnStateHandler source = m_source;

    // Leave the states below the source (an ancestor of the current state handled the event).
    for (VnStateHandler s = m_state; s != source;)
    {
        VN_ASSERT(kModule, s != 0);
        VnStateHandler t = s(this, &VN_RESERVED_EVENTS[Q_EXIT_SIG]);
        s = t != 0 ? t : Parent(s);
    }

    TargetChain chain(target, 0);
    int entries = 1; // states to enter: chain[entries - 1] down to chain[0]
    if (source == target)
    {
        Exit(source); // to self
    }
    else
    {
        const VnStateHandler p = Parent(target);
        chain = TargetChain(target, p);
        const VnStateHandler q = (source == p) ? 0 : Parent(source);
        if (source == p)
        {
            // to a direct child: the source is not left
        }
        else if (q == p)
        {
            Exit(source); // siblings
        }
        else if (q == target)
        {
            Exit(source); // to the direct parent: nothing is entered
            entries = 0;
        }
        else
        {
            const auto parentOf = [this](VnStateHandler s) { return Parent(s); };
            entries = chain.Find(source, parentOf);
            if (entries < 0)
            {
                // The source is not above the target: leave it, then its ancestors until one
                // lies above the target.
                Exit(source);
                VnStateHandler s = q;
                while ((entries = chain.Find(s, parentOf)) < 0)
                {
                    VN_ASSERT(kModule, s != 0); // no common ancestor: malformed hierarchy
                    Exit(s);
                    s = Parent(s);
                }
            }
        }
    }

    VN_ASSERT(kModule, entries <= kMaxEntryDepth);
    for (int i = entries - 1; i >= 0; --i)
    {
        chain[i](this, &VN_RESERVED_EVENTS[Q_ENTRY_SIG]);
    }
    m_state = target;
    DrillDown();
}
