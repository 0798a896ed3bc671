#pragma once

// The scheduled transfers in the order they were added, with the countdown that decides when
// each falls due. Entries stay for the whole run.

#include "Orbfetch/XferEntry.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Vantrel
{
namespace Orbfetch
{

class CXferList
{
public:
    // Entries report their outcomes to events and read the time from clock.
    explicit CXferList(IAppEventSink& events, LocalClock clock = systemLocalTime);

    bool Add(std::int32_t index, const std::wstring& remotePath, const std::wstring& localName,
             std::int64_t refreshCycle, std::optional<double> downloadTime);

    // The first entry holding the job; none for an all-zero id.
    boost::shared_ptr<CXferEntry> FindByJobId(const GUID& id) const;

    // The smallest countdown among the entries not in transfer; when every entry is in
    // transfer (or there is none), the smaller of 60 s and the default cycle.
    std::int64_t SecondsToNextDue() const;

    // Counts every waiting entry down by the seconds, stopping at 0.
    void Elapse(std::int64_t seconds);

    // The entries, in order.
    std::vector<boost::shared_ptr<CXferEntry>> entries() const;
    bool empty() const;

private:
    using Lock = ATL::CComCritSecLock<ATL::CComAutoCriticalSection>;

    boost::shared_ptr<XferShared> m_shared;
    std::vector<boost::shared_ptr<CXferEntry>> m_entries;
};

} // namespace Orbfetch
} // namespace Vantrel
