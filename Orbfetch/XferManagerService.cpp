// The transfer thread and its hold on the service: the service's process may go away under a
// program that runs for weeks, and the program carries on once it is back.

#include "Orbfetch/XferManager.h"

#include "Orbfetch/ComRef.h"

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Longest wait of one pass: one below INFINITE.
const std::uint64_t longestWaitMs = 4294967294ULL;
const std::uint64_t msPerSecond = 1000;

// Formats an HRESULT as "0x" followed by eight uppercase hex digits; the ten characters and
// terminator fit in the 16-wide buffer.
std::wstring hex(HRESULT hr)
{
    wchar_t text[16] = {};
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// "1 transfer", "2 transfers".
std::wstring transfers(int count)
{
    return std::to_wstring(count) + (count == 1 ? L" transfer" : L" transfers");
}

} // namespace

DWORD WINAPI CXferManager::threadMain(void* parameter)
{
    boost::shared_ptr<CXferManager> self = static_cast<CXferManager*>(parameter)->m_self;
    self->TransferThread();
    return 0;
}

void CXferManager::TransferThread()
{
    // The order matters: index 0 is the stop event and index 1 the loss event, so the wait's
    // result is read as WAIT_OBJECT_0 + index.
    const HANDLE wakes[] = {m_hStopEvent, m_link.lostEvent()};
    // Carries the milliseconds spent since the last pass, so Elapse advances the countdowns by
    // that time; it is 0 on the first pass.
    std::uint64_t waitMs = 0;
    for (;;)
    {
        // True at start, when no manager is held yet, and after a loss. A false answer from
        // AwaitService means the stop event was set.
        if (m_pManager == nullptr || m_link.lost())
        {
            if (!AwaitService(waitMs))
            {
                return;
            }
            PollJobs();
        }
        // Only whole seconds are passed on, so 2500 ms elapses 2 s.
        m_list->Elapse(static_cast<std::int64_t>(waitMs / msPerSecond));
        std::int64_t seconds = nextWaitSeconds();
        // Zero means a transfer is due now: the due ones are started, and the wait is worked out
        // again afterwards.
        if (seconds == 0)
        {
            noteStarted(StartDueTransfers());
            seconds = nextWaitSeconds();
        }
        // The cap keeps the DWORD wait below INFINITE. For example, 5,000,000 s would be 5e9 ms
        // and is cut to 4294967294.
        waitMs = std::min<std::uint64_t>(static_cast<std::uint64_t>(seconds) * msPerSecond,
                                         longestWaitMs);
        PollJobs();
        const ULONGLONG began = GetTickCount64();
        const DWORD woken = WaitForMultipleObjects(2, wakes, FALSE, static_cast<DWORD>(waitMs));
        // On a timeout, waitMs stays the full planned wait, and the next pass elapses that.
        if (woken == WAIT_OBJECT_0 + 1)
        {
            // Woken by the loss: the countdowns advance by the time waited.
            waitMs = GetTickCount64() - began;
        }
        else if (woken != WAIT_TIMEOUT)
        {
            // The stop event or a failed wait ends the thread.
            return;
        }
    }
}

// Returns true once a manager is held, or false when stop is set during a pause. Each pause is
// added to waitedMs so the caller's Elapse counts it.
bool CXferManager::AwaitService(std::uint64_t& waitedMs)
{
    std::int64_t pause = 0;
    // After a loss, the old service is dropped and the first pause is taken before asking again.
    // With no manager ever held, it asks at once.
    if (m_link.lost())
    {
        DropService();
        pause = m_limits.firstServicePauseSeconds;
    }
    for (;;)
    {
        if (pause > 0)
        {
            const std::uint64_t pauseMs = static_cast<std::uint64_t>(pause) * msPerSecond;
            if (WaitForSingleObject(m_hStopEvent, static_cast<DWORD>(pauseMs)) != WAIT_TIMEOUT)
            {
                return false;
            }
            waitedMs += pauseMs;
        }
        if (GetBitsManager())
        {
            return true;
        }
        pause = nextPause(pause, m_limits.firstServicePauseSeconds,
                          m_limits.longestServicePauseSeconds);
    }
}

bool CXferManager::GetBitsManager()
{
    if (m_link.lost())
    {
        DropService();
    }
    if (m_pManager)
    {
        return true;
    }
    IBackgroundCopyManager* manager = nullptr;
    const HRESULT hr = m_factory(&manager);
    if (FAILED(hr) || manager == nullptr)
    {
        // Warns once per outage: a warning sets m_serviceTold, and only the informational report
        // in AdoptJobs clears it.
        if (!m_serviceTold)
        {
            // A call that succeeds but yields no manager is reported as E_POINTER.
            tellService(EVENTLOG_WARNING_TYPE, L"the transfer service cannot be had (error " +
                                                   hex(FAILED(hr) ? hr : E_POINTER) + L"); " +
                                                   servicePauses());
        }
        return false;
    }
    m_pManager = manager;
    // Marked restored before AdoptJobs, whose calls go through the link.
    m_link.restored();
    // After a loss or a refusal: the return is told once the jobs are taken back, unless the
    // new service went too, whose loss is then no news.
    if (m_serviceTold)
    {
        AdoptJobs();
    }
    // The new service may have been lost during AdoptJobs, and then this counts as failure.
    return !m_link.lost();
}

void CXferManager::DropService()
{
    // Read before the manager is released.
    const HRESULT cause = m_link.cause();
    {
        // Cleared under the lock because the size watch thread reads these lists.
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
        m_watched.clear();
        m_unwatched.clear();
    }
    if (m_pManager)
    {
        m_pManager->Release();
        m_pManager = nullptr;
    }
    // The lost service's hold on the callback goes with it; each adopted job is given it again.
    CoDisconnectObject(static_cast<IBackgroundCopyCallback*>(&m_callback), 0);
    if (m_serviceTold)
    {
        return;
    }
    int waiting = 0;
    for (const auto& entry : m_list->entries())
    {
        // Counts the entries still in transfer, which are the ones waiting for a service.
        waiting += entry->dueIn() == CXferEntry::inTransfer ? 1 : 0;
    }
    tellService(EVENTLOG_WARNING_TYPE, L"the transfer service went away (error " + hex(cause) +
                                           L"); " + transfers(waiting) + L" wait for it; " +
                                           servicePauses());
}

// Walks every in-transfer entry. A job the new service still has, with a file and not ended, gets
// the callback again and is watched. Any other job is cancelled, and its entry is failed when
// ClaimFinish grants it. A loss midway returns without the report, so m_serviceTold stays set and
// the next GetBitsManager adopts again.
void CXferManager::AdoptJobs()
{
    int adopted = 0;
    int failed = 0;
    for (const auto& entry : m_list->entries())
    {
        if (m_link.lost())
        {
            return;
        }
        if (entry->dueIn() != CXferEntry::inTransfer)
        {
            continue;
        }
        const GUID id = entry->jobId();
        ComRef<IBackgroundCopyJob> job;
        const HRESULT found =
            m_link.call(m_pManager, &IBackgroundCopyManager::GetJob, id, job.out());
        // The file is only sought when GetJob succeeded and gave a job.
        ComRef<IBackgroundCopyFile> file(SUCCEEDED(found) && job ? firstFileOf(m_link, job.get())
                                                                 : nullptr);
        if (m_link.lost())
        {
            return;
        }
        if (file && !hasEnded(m_link, job.get()))
        {
            AttachCallback(job.get());
            watch(job.get(), id);
            ++adopted;
            continue;
        }
        // Gone with the lost service's queue, ended, or without its file: asked again.
        if (job)
        {
            m_link.call(job.get(), &IBackgroundCopyJob::Cancel);
        }
        if (entry->ClaimFinish(id))
        {
            failEntry(*entry);
            ++failed;
        }
    }
    // Informational, so it clears m_serviceTold.
    tellService(EVENTLOG_INFORMATION_TYPE,
                L"the transfer service answers again: " + transfers(adopted) + L" adopted, " +
                    transfers(failed) + L" asked again after their pause");
}

// Warns once per run of start failures; a successful start or a service loss rearms the warning.
void CXferManager::noteStarted(bool started)
{
    if (started || m_link.lost())
    {
        m_startTold = false;
        return;
    }
    if (!m_startTold)
    {
        m_startTold = true;
        ReportAppEvent(
            m_events, EVENTLOG_WARNING_TYPE, eventDebug,
            (L"CXferManager::StartDueTransfers no due transfer could be started (error " +
             hex(m_startFailure) + L"); each is asked again after its pause")
                .c_str());
    }
}

void CXferManager::tellService(WORD type, const std::wstring& text)
{
    // Any other type marks the service as told, and an informational one clears it.
    m_serviceTold = type != EVENTLOG_INFORMATION_TYPE;
    ReportAppEvent(m_events, type, eventDebug, (L"CXferManager::GetBitsManager " + text).c_str());
}

std::wstring CXferManager::servicePauses() const
{
    // The max keeps the stated bound from falling below the first pause when the longest is set
    // smaller.
    return L"asked for again in " + std::to_wstring(m_limits.firstServicePauseSeconds) +
           L" s, then at pauses that double up to " +
           std::to_wstring(
               std::max(m_limits.firstServicePauseSeconds, m_limits.longestServicePauseSeconds)) +
           L" s";
}

} // namespace Orbfetch
} // namespace Vantrel
