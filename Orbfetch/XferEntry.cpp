/*
 * An entry's countdown starts from its stored download date, measured against the shared clock.
 * Every read or change of its job and countdown takes the lock it shares with its list. A transfer
 * runs through MarkInTransfer, a job id, one successful ClaimFinish and then Finish. Finish sets
 * the next countdown under the lock and, after a success, records the time in the registry once
 * the lock is released.
 */
#include "Orbfetch/XferEntry.h"

#include "Orbfetch/OleDate.h"
#include "Orbfetch/RefreshCycle.h"
#include "Orbfetch/StringTable.h"

#include "Navtask/SharedNames.h"
#include "standins/atl/RegKey.h"

#include <cwchar>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

using Lock = ATL::CComCritSecLock<ATL::CComAutoCriticalSection>;

// Room for a download-time value name: its format and an index of up to 10 digits.
const std::size_t valueNameChars = 64;

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Seconds until due for an entry downloaded at the date: the cycle less the time since, never
// below 0. A date in the future lengthens the wait; a stored value that is no date counts as
// no download.
std::int64_t dueInAfter(std::int64_t cycle, std::optional<double> downloadTime,
                        const SYSTEMTIME& now)
{
    std::int64_t downloaded = 0;
    if (!downloadTime || !oleDateToSeconds(*downloadTime, downloaded))
    {
        return 0;
    }
    // Both sides count seconds from the OLE date epoch. A cycle of 86400 and a download 3600 s ago
    // give 82800; a date an hour ahead gives 90000.
    const std::int64_t age = secondsSinceOleEpoch(now) - downloaded;
    return age >= cycle ? 0 : cycle - age;
}

// The event 104 text of a finish.
const wchar_t* const finishDone = L"CXferEntry::Finish done";
const wchar_t* const finishReschedule = L"CXferEntry::Finish reschedule";
const wchar_t* const finishError = L"CXferEntry::Finish error";

// "LastDownloadTime_<n>"; empty when the format is missing.
std::wstring downloadTimeName(std::int32_t index)
{
    const std::wstring format = loadText(IDS_DOWNLOAD_TIME_FORMAT);
    wchar_t name[valueNameChars] = {};
    // A negative result means the name did not fit in the 64 characters or the format failed; no
    // name is then used.
    if (format.empty() || std::swprintf(name, valueNameChars, format.c_str(), index) < 0)
    {
        return std::wstring();
    }
    return name;
}

} // namespace

SYSTEMTIME systemLocalTime()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now;
}

CXferEntry::CXferEntry(boost::shared_ptr<XferShared> shared, std::int32_t index,
                       const std::wstring& remotePath, const std::wstring& localName,
                       std::int64_t refreshCycle, std::optional<double> downloadTime)
    : m_shared(std::move(shared)), m_strRemotePath(remotePath), m_strLocalName(localName),
      m_nRefreshCycle(refreshCycle >= 1 ? refreshCycle : GetDefaultRefreshCycle()), m_nIndex(index)
{
    // When both are empty, both stay empty.
    if (m_strRemotePath.empty())
    {
        m_strRemotePath = m_strLocalName;
    }
    else if (m_strLocalName.empty())
    {
        m_strLocalName = m_strRemotePath;
    }
    // Only one separator goes: "//a" becomes "/a".
    if (!m_strLocalName.empty() && isSeparator(m_strLocalName.front()))
    {
        m_strLocalName.erase(0, 1);
    }
    m_nDueIn = dueInAfter(m_nRefreshCycle, downloadTime, m_shared->clock());
}

std::int64_t CXferEntry::dueIn() const
{
    Lock hold(m_shared->lock);
    return m_nDueIn;
}

GUID CXferEntry::jobId() const
{
    Lock hold(m_shared->lock);
    return m_jobId;
}

void CXferEntry::setJobId(const GUID& id)
{
    Lock hold(m_shared->lock);
    m_jobId = id;
    // A new job can be claimed again, whatever the old one's claim was.
    m_bFinishClaimed = false;
}

bool CXferEntry::ClaimFinish(const GUID& id)
{
    Lock hold(m_shared->lock);
    // A late callback for an earlier job carries a different id and is refused.
    if (m_bFinishClaimed || m_jobId != id)
    {
        return false;
    }
    m_bFinishClaimed = true;
    return true;
}

void CXferEntry::MarkInTransfer()
{
    Lock hold(m_shared->lock);
    m_nDueIn = inTransfer;
    m_bFinishClaimed = false;
}

void CXferEntry::Finish(long result)
{
    // This stays the error text when the entry is not in transfer, so a second finish changes no
    // countdown.
    const wchar_t* outcome = finishError;
    {
        Lock hold(m_shared->lock);
        if (m_nDueIn == inTransfer)
        {
            const bool succeeded = result >= 0;
            m_nDueIn = succeeded ? m_nRefreshCycle : 0;
            outcome = succeeded ? finishDone : finishReschedule;
        }
    }
    // This compares pointers with the constant. The registry write happens outside the shared
    // lock.
    if (outcome == finishDone)
    {
        SaveDownloadTime();
    }
    ReportAppEvent(m_shared->events, EVENTLOG_INFORMATION_TYPE, eventDebug, outcome);
}

void CXferEntry::SaveDownloadTime()
{
    const bool builtIn = m_nIndex == builtInIndex;
    // The built-in entry uses a fixed value name under the manager key; the others use an indexed
    // name under the files key.
    const std::wstring name = builtIn ? loadText(IDS_DOWNLOAD_TIME) : downloadTimeName(m_nIndex);
    if (name.empty())
    {
        return;
    }
    const double date = oleDateFromSeconds(secondsSinceOleEpoch(m_shared->clock()));
    ATL::CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE,
                   builtIn ? Names::RegistryKey::xeoManager : Names::RegistryKey::xeoFiles, nullptr,
                   REG_OPTION_NON_VOLATILE,
                   KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) == ERROR_SUCCESS)
    {
        // The date is stored as the raw 8 bytes of the double. A failed open skips the write
        // without notice.
        key.SetBinaryValue(name.c_str(), &date, sizeof date);
    }
}

} // namespace Orbfetch
} // namespace Vantrel
