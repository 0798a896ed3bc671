/*
 * The entries sit in a vector guarded by the lock they share, so walks of the list and changes to
 * any entry exclude each other. As a friend, the list reads entry fields directly while holding
 * that lock. A scheduler asks SecondsToNextDue, waits, and passes the time that went by to Elapse.
 */
#include "Orbfetch/XferList.h"

#include "Orbfetch/RefreshCycle.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Longest wait while every entry is in transfer: the thread looks at its jobs again by then.
const std::int64_t allInTransferWait = 60;

bool isZero(const GUID& id)
{
    return id == GUID();
}

} // namespace

CXferList::CXferList(IAppEventSink& events, LocalClock clock)
    : m_shared(boost::make_shared<XferShared>(events, std::move(clock)))
{
}

bool CXferList::Add(std::int32_t index, const std::wstring& remotePath,
                    const std::wstring& localName, std::int64_t refreshCycle,
                    std::optional<double> downloadTime)
{
    // The entry is built before the lock is taken; Add always reports success.
    auto entry = boost::make_shared<CXferEntry>(m_shared, index, remotePath, localName,
                                                refreshCycle, downloadTime);
    Lock hold(m_shared->lock);
    m_entries.push_back(std::move(entry));
    return true;
}

boost::shared_ptr<CXferEntry> CXferList::FindByJobId(const GUID& id) const
{
    // Without this test, every entry with no job, whose id is all zero, would match.
    if (isZero(id))
    {
        return nullptr;
    }
    Lock hold(m_shared->lock);
    for (const auto& entry : m_entries)
    {
        if (entry->m_jobId == id)
        {
            return entry;
        }
    }
    return nullptr;
}

std::int64_t CXferList::SecondsToNextDue() const
{
    Lock hold(m_shared->lock);
    std::optional<std::int64_t> next;
    for (const auto& entry : m_entries)
    {
        if (entry->m_nDueIn == CXferEntry::inTransfer)
        {
            continue;
        }
        // Due times {inTransfer, 300, 0, 50} give 300, then 0. The walk stops at 0 because nothing
        // can be smaller.
        next = next ? std::min(*next, entry->m_nDueIn) : entry->m_nDueIn;
        if (*next == 0)
        {
            break;
        }
    }
    // A default cycle of 30 gives 30; one of 3600 gives 60.
    return next ? *next : std::min(allInTransferWait, GetDefaultRefreshCycle());
}

void CXferList::Elapse(std::int64_t seconds)
{
    if (seconds <= 0)
    {
        return;
    }
    Lock hold(m_shared->lock);
    for (const auto& entry : m_entries)
    {
        // Skips entries already due (0) and those in transfer (-1). A countdown of 100 less 150
        // stops at 0.
        if (entry->m_nDueIn > 0)
        {
            entry->m_nDueIn = seconds >= entry->m_nDueIn ? 0 : entry->m_nDueIn - seconds;
        }
    }
}

std::vector<boost::shared_ptr<CXferEntry>> CXferList::entries() const
{
    Lock hold(m_shared->lock);
    // Returns a copy of the pointers, so callers walk it without the lock.
    return m_entries;
}

bool CXferList::empty() const
{
    Lock hold(m_shared->lock);
    return m_entries.empty();
}

} // namespace Orbfetch
} // namespace Vantrel
