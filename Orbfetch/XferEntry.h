#pragma once

// One scheduled transfer: a file entry with its countdown to the next download, and the
// transfer job it belongs to while one runs.

#include "Orbfetch/AppEvents.h"

#include "standins/atl/CriticalSection.h"

#include <windows.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

// The current local time.
using LocalClock = boost::function<SYSTEMTIME()>;
SYSTEMTIME systemLocalTime();

// What a list and all its entries share. The transfer thread and the transfer service's
// callback threads both read and change entries: one lock covers the list and every entry.
struct XferShared
{
    XferShared(IAppEventSink& sink, LocalClock localTime)
        : events(sink), clock(std::move(localTime))
    {
    }

    ATL::CComAutoCriticalSection lock;
    IAppEventSink& events;
    LocalClock clock;
};

class CXferEntry
{
public:
    // Countdown of an entry whose transfer is under way.
    static constexpr std::int64_t inTransfer = -1;
    // Index of the built-in entry.
    static constexpr std::int32_t builtInIndex = -1;

    // An empty path takes the other's text; the local name loses one leading separator; a
    // cycle below 1 becomes the default cycle. Without a download time the entry is due at
    // once, else after the cycle less the time since that download.
    CXferEntry(boost::shared_ptr<XferShared> shared, std::int32_t index,
               const std::wstring& remotePath, const std::wstring& localName,
               std::int64_t refreshCycle, std::optional<double> downloadTime);

    std::int32_t index() const { return m_nIndex; }
    const std::wstring& remotePath() const { return m_strRemotePath; }
    const std::wstring& localName() const { return m_strLocalName; }
    std::int64_t refreshCycle() const { return m_nRefreshCycle; }

    // Seconds until due: 0 due now, inTransfer while a transfer runs.
    std::int64_t dueIn() const;
    // All zero when the entry has no job.
    GUID jobId() const;
    void setJobId(const GUID& id);
    // Takes the finish of the entry's transfer of that job: true for the first caller only,
    // false for another job. The transfer thread and the service's callback can both see one
    // job end, and only one of them may complete it and finish the entry.
    bool ClaimFinish(const GUID& id);

    // Begins a transfer, which can be claimed again (as can a new job id).
    void MarkInTransfer();
    // Ends a transfer with its result code (negative: failed): a full cycle to wait after a
    // success, which is recorded, and due again at once after a failure. Reported as event
    // 104; a finish for an entry not in transfer changes nothing.
    void Finish(long result);
    // Stores the current local time as the entry's download time; a failure is ignored.
    void SaveDownloadTime();

private:
    friend class CXferList;

    boost::shared_ptr<XferShared> m_shared;
    std::wstring m_strRemotePath;
    std::wstring m_strLocalName;
    std::int64_t m_nRefreshCycle;
    std::int64_t m_nDueIn = 0;
    GUID m_jobId = GUID();
    bool m_bFinishClaimed = false;
    std::int32_t m_nIndex;
};

} // namespace Orbfetch
} // namespace Vantrel
