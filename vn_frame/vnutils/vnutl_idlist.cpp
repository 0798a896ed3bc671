// Ordered id lists of the acquisition planners.
#include "vnset.h"
#include "vn_frame/vnutils/vnutl_utils.h"

#include <cstdlib>
#include <cstring>

namespace
{
bool IsListable(u32 id)
{
    return id >= VnIdList::kFirstId && id <= VnIdList::kLastId;
}
} // namespace

void VnIdList::Append(u32 id)
{
    // Duplicates, a full list and ids beyond the set's range are dropped silently; each listed id
    // is also a member of m_set.
    if (m_set.IsMember(id) || m_count >= kCapacity || id >= VnSet::kMaxIds)
    {
        return;
    }
    m_ids[m_count++] = static_cast<u8>(id);
    m_set.Add(id);
}

void VnIdList::AppendSet(const VnSet& set)
{
    // Members are appended in ascending id order, stopping once the list is full.
    for (u32 id = kFirstId; id <= kLastId && m_count < kCapacity; ++id)
    {
        if (set.IsMember(id))
        {
            Append(id);
        }
    }
}

void VnIdList::PushFront(u32 id)
{
    VnSet set;
    set.Add(id);
    PushFrontSet(set);
}

void VnIdList::PushFrontSet(const VnSet& set)
{
    // Only satellite ids can be listed: members outside 1..51 are neither placed nor counted, so
    // the list and its member set stay in step.
    u8 fresh[kCapacity];
    i16 n = 0;
    for (VnSetIter it(set); !it.AtEnd(); it.Next())
    {
        u32 id = it.Index();
        if (IsListable(id) && !m_set.IsMember(id))
        {
            // Fresh ids keep the set's iteration order and go to the front of the list in that
            // order.
            fresh[n++] = static_cast<u8>(id);
        }
    }
    // All or nothing: if the new ids do not all fit, none is added.
    if (n == 0 || m_count + n > kCapacity)
    {
        return;
    }
    // memmove is used because the old and new ranges overlap.
    std::memmove(m_ids + n, m_ids, static_cast<size_t>(m_count));
    std::memcpy(m_ids, fresh, static_cast<size_t>(n));
    m_count = static_cast<i16>(m_count + n);
    for (i16 i = 0; i < n; ++i)
    {
        m_set.Add(fresh[i]);
    }
}

void VnIdList::Remove(u32 id)
{
    if (!m_set.IsMember(id))
    {
        return;
    }
    m_set.Remove(id);
    for (i16 i = 0; i < m_count; ++i)
    {
        if (m_ids[i] == id)
        {
            // The tail moves down one place, keeping the order of the remaining ids.
            std::memmove(m_ids + i, m_ids + i + 1, static_cast<size_t>(m_count - i - 1));
            --m_count;
            return;
        }
    }
}

void VnIdList::RemoveSet(const VnSet& set)
{
    // Only ids that are actually in the list are visited.
    for (VnSetIter it(set.And(m_set)); !it.AtEnd(); it.Next())
    {
        Remove(it.Index());
    }
}

u16 VnIdList::PopFront()
{
    u16 id = Front();
    // On an empty list the value of Front is returned and nothing is removed.
    if (m_count > 0)
    {
        Remove(id);
    }
    return id;
}

void VnIdList::Sort(CompareFunc compare)
{
    if (m_count >= 2)
    {
        // Entries are one byte each, so compare receives pointers to u8 ids; only the order
        // changes, not m_set.
        std::qsort(m_ids, static_cast<size_t>(m_count), sizeof(m_ids[0]), compare);
    }
}

void VnIdList::Print(VnLogLevel level) const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(level))
    {
        return;
    }
    for (i16 i = 0; i < m_count; ++i)
    {
        log->Printf(level, "%02d ", m_ids[i]);
    }
}
