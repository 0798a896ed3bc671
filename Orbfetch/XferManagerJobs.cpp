/*
 * Runs the transfer thread's work against the background-transfer service. StartTransfers loads
 * the entries and starts the transfer thread and the size watch. StartDueTransfers walks entries
 * that are due and not held back; StartTransfer first looks for a live job through FindExistingJob
 * and otherwise makes one with CreateJobForEntry, which sets the callback, the limits and the
 * description before the file is added. PollJobs acts on each of this program's jobs whose id a
 * listed entry holds, and CompleteJob and FailJob finish entries only after claiming them. Retry
 * pauses live in m_retries under m_retryLock: noteAttempt grows them, noteFailure holds an entry
 * back and noteSuccess clears them.
 */
#include "Orbfetch/XferManager.h"

#include "Orbfetch/ComRef.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Notifications the program asks for: transferred and error.
const ULONG notifyFlags = BG_NOTIFY_JOB_TRANSFERRED | BG_NOTIFY_JOB_ERROR;

// A zero id marks an entry that has no recorded job.
bool isZero(const GUID& id)
{
    return id == GUID();
}

// Calls visit for each job of this user's the service can list, until visit returns true or
// the service is lost.
template <class Visit>
void forEachJob(ServiceLink& link, IBackgroundCopyManager* manager, Visit visit)
{
    ComRef<IEnumBackgroundCopyJobs> jobs;
    ULONG count = 0;
    // A flags value of 0 lists only the current user's jobs; without a manager or an enumeration
    // nothing is visited.
    if (manager == nullptr ||
        FAILED(link.call(manager, &IBackgroundCopyManager::EnumJobs, 0, jobs.out())) ||
        FAILED(link.call(jobs.get(), &IEnumBackgroundCopyJobs::GetCount, &count)))
    {
        return;
    }
    // The walk stops at a loss because every further call through the link would be skipped.
    for (ULONG i = 0; i < count && !link.lost(); ++i)
    {
        ComRef<IBackgroundCopyJob> job;
        // A slot that cannot be read is skipped, and the walk goes on with the next.
        if (link.call(jobs.get(), &IEnumBackgroundCopyJobs::Next, 1, job.out(), nullptr) != S_OK ||
            !job)
        {
            continue;
        }
        // true from visit ends the walk early, as when a job was found.
        if (visit(job.get()))
        {
            return;
        }
    }
}

// True when the job's one file goes from url to path.
bool holdsFile(ServiceLink& link, IBackgroundCopyJob* job, const std::wstring& url,
               const std::wstring& path)
{
    ComRef<IEnumBackgroundCopyFiles> files;
    ULONG count = 0;
    if (FAILED(link.call(job, &IBackgroundCopyJob::EnumFiles, files.out())) ||
        FAILED(link.call(files.get(), &IEnumBackgroundCopyFiles::GetCount, &count)))
    {
        return false;
    }
    for (ULONG i = 0; i < count; ++i)
    {
        ComRef<IBackgroundCopyFile> file;
        if (link.call(files.get(), &IEnumBackgroundCopyFiles::Next, 1, file.out(), nullptr) !=
                S_OK ||
            !file)
        {
            continue;
        }
        wchar_t* local = nullptr;
        wchar_t* remote = nullptr;
        // The local path is compared case-insensitively, as Windows paths are, and the address
        // exactly.
        bool same =
            SUCCEEDED(link.call(file.get(), &IBackgroundCopyFile::GetLocalName, &local)) &&
            SUCCEEDED(link.call(file.get(), &IBackgroundCopyFile::GetRemoteName, &remote)) &&
            local && remote && lstrcmpiW(local, path.c_str()) == 0 && url == remote;
        // Both texts are freed whether or not the comparison ran; null is accepted.
        CoTaskMemFree(local);
        CoTaskMemFree(remote);
        if (same)
        {
            return true;
        }
    }
    return false;
}

// The folder of a full path, made with its parents.
void createFolderOf(const std::wstring& path)
{
    // Both kinds of separator count; a separator at position 0 or none at all means there is no
    // folder to make.
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0)
    {
        // The result is not checked: an existing folder is fine, and a missing one shows up when
        // the file is added.
        SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
    }
}

} // namespace

std::int64_t nextPause(std::int64_t pause, std::int64_t first, std::int64_t longest)
{
    // Example with first 60 and longest 3600: 0 gives 60, then 120, 240, and so on up to 1920,
    // then min(3840, 3600) = 3600. A longest below first is raised to first, so the pause never
    // drops under it.
    return pause == 0 ? first : std::min(pause * 2, std::max(longest, first));
}

bool hasEnded(ServiceLink& link, IBackgroundCopyJob* job)
{
    BG_JOB_STATE state{};
    // A state that cannot be read counts as not ended; ACKNOWLEDGED is the state after Complete.
    return SUCCEEDED(link.call(job, &IBackgroundCopyJob::GetState, &state)) &&
           (state == BG_JOB_STATE_CANCELLED || state == BG_JOB_STATE_ACKNOWLEDGED);
}

bool CXferManager::StartTransfers()
{
    // Once started, nothing is reloaded and no thread is made again.
    if (m_bStarted)
    {
        return true;
    }
    if (!LoadEntries())
    {
        return false;
    }
    // Each thread is made only when missing, so a call after a partial failure starts only the
    // missing one.
    if (m_hThread == nullptr)
    {
        m_hThread = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
    }
    if (m_hWatchThread == nullptr)
    {
        m_hWatchThread = CreateThread(nullptr, 0, sizeWatchMain, this, 0, nullptr);
    }
    // Started only when both threads exist.
    m_bStarted = m_hThread != nullptr && m_hWatchThread != nullptr;
    return m_bStarted;
}

void CXferManager::Stop()
{
    if (m_hStopEvent)
    {
        // The event is set before the waits, since both waits are unbounded.
        SetEvent(m_hStopEvent);
    }
    for (HANDLE* thread : {&m_hThread, &m_hWatchThread})
    {
        if (*thread)
        {
            // Both threads are joined before anything they use is released.
            WaitForSingleObject(*thread, INFINITE);
            CloseHandle(*thread);
            *thread = nullptr;
        }
    }
    // Runs after the joins but before the manager is released, because the job walk needs
    // m_pManager.
    detachCallbacks();
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
        // The watched jobs' references go before the manager that gave them.
        m_watched.clear();
        m_unwatched.clear();
    }
    if (m_pManager)
    {
        m_pManager->Release();
    }
    m_pManager = nullptr;
    m_bStarted = false;
}

std::int64_t CXferManager::nextWaitSeconds() const
{
    const std::int64_t wait = scheduledWaitSeconds();
    // A running transfer is watched (its state, its progress) more often than the schedule
    // asks, also while a failed entry waits out its pause.
    for (const auto& entry : m_list->entries())
    {
        if (entry->dueIn() == CXferEntry::inTransfer)
        {
            // Example: schedule 3600, one entry in transfer, watchSeconds 5, so the pass waits 5
            // seconds.
            return std::min(wait, m_limits.watchSeconds);
        }
    }
    return wait;
}

std::int64_t CXferManager::scheduledWaitSeconds() const
{
    // A non-zero answer is used as it is; only 0, some entry due now, needs the retry pauses
    // checked.
    const std::int64_t next = m_list->SecondsToNextDue();
    if (next != 0)
    {
        return next;
    }
    // Due entries held back after a failure wait for their pause, not a spin.
    std::int64_t wait = -1;
    const ULONGLONG now = GetTickCount64();
    for (const auto& entry : m_list->entries())
    {
        const std::int64_t due = entry->dueIn();
        std::int64_t left = due;
        if (due == 0)
        {
            ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_retryLock);
            const auto retry = m_retries.find(entry->index());
            if (retry == m_retries.end() || retry->second.notBefore <= now)
            {
                // A due entry that is not held back is startable now.
                return 0;
            }
            // Milliseconds are rounded up, so 1500 ms left gives 2 s and the wait never ends just
            // before the pause.
            left = static_cast<std::int64_t>((retry->second.notBefore - now + 999) / 1000);
        }
        // The smallest positive wait wins among the entries.
        if (left > 0 && (wait < 0 || left < wait))
        {
            wait = left;
        }
    }
    // No positive wait found gives 0.
    return wait < 0 ? 0 : wait;
}

bool CXferManager::isOwnJob(IBackgroundCopyJob* job)
{
    // A job is this program's by display name, compared case-insensitively.
    return lstrcmpiW(jobText(m_link, job, &IBackgroundCopyJob::GetDisplayName).c_str(),
                     m_strJobName.c_str()) == 0;
}

void CXferManager::PollJobs()
{
    // The jobs the size watch forgot are released here, on the transfer thread.
    releaseUnwatched();
    forEachJob(m_link, m_pManager,
               [this](IBackgroundCopyJob* job)
               {
                   GUID id{};
                   // Jobs of other programs, or without a readable id, are skipped and the walk
                   // goes on.
                   if (!isOwnJob(job) || FAILED(m_link.call(job, &IBackgroundCopyJob::GetId, &id)))
                   {
                       return false;
                   }
                   // Only the jobs of this run's entries: any other is left as it is.
                   const boost::shared_ptr<CXferEntry> entry = m_list->FindByJobId(id);
                   if (!entry)
                   {
                       return false;
                   }
                   BG_JOB_STATE state{};
                   if (FAILED(m_link.call(job, &IBackgroundCopyJob::GetState, &state)))
                   {
                       // The job of a lost service is not gone: the service's return tells.
                       if (m_link.lost())
                       {
                           // true ends the walk: further calls on the lost service would be
                           // skipped anyway.
                           return true;
                       }
                       // With the service present, an unreadable state is handled as a cancelled
                       // job, so the entry ends as failed.
                       state = BG_JOB_STATE_CANCELLED;
                   }
                   switch (state)
                   {
                   case BG_JOB_STATE_SUSPENDED:
                       // A suspended job, such as one adopted or left by an earlier pass, is set
                       // running again.
                       m_link.call(job, &IBackgroundCopyJob::Resume);
                       break;
                   // The service retries a transient error itself, for as long as the job's
                   // no-progress time-out; this program retries on its own schedule instead.
                   case BG_JOB_STATE_ERROR:
                   case BG_JOB_STATE_TRANSIENT_ERROR:
                       FailJob(job, jobErrorText(job));
                       break;
                   case BG_JOB_STATE_TRANSFERRED:
                       CompleteJob(job);
                       break;
                   case BG_JOB_STATE_CANCELLED:
                       // A job cancelled from outside finishes its entry as failed, unless its
                       // finish was claimed.
                       FinishItem(id, E_FAIL);
                       break;
                   default:
                   {
                       // Running and queued states are checked for an oversize answer first, then
                       // for a stall.
                       std::wstring failure = oversize(job);
                       if (failure.empty())
                       {
                           failure = stalled(job, id, state);
                       }
                       if (!failure.empty())
                       {
                           FailJob(job, failure);
                       }
                       break;
                   }
                   }
                   // false keeps the walk going over the remaining jobs.
                   return false;
               });
}

bool CXferManager::StartDueTransfers()
{
    if (m_pManager == nullptr)
    {
        return false;
    }
    bool attempted = false;
    bool started = false;
    for (const auto& entry : m_list->entries())
    {
        if (m_link.lost())
        {
            break;
        }
        // Entries not due, or still in their pause after a failure, are passed over.
        if (entry->dueIn() != 0 || heldBack(*entry))
        {
            continue;
        }
        attempted = true;
        // StartTransfer runs before the ||, so each due entry is tried even after one has started.
        started = StartTransfer(*entry) || started;
    }
    // False only when every attempt failed; a pass with nothing due counts as success.
    return started || !attempted;
}

bool CXferManager::StartTransfer(CXferEntry& entry)
{
    // A live job counts as started and notes no attempt.
    if (FindExistingJob(entry))
    {
        return true;
    }
    // Not an attempt of the entry's: the service's return lets it go on at once.
    if (m_link.lost())
    {
        return false;
    }
    // Noted before any setup, so every failure below holds the entry back for its pause; each
    // attempt doubles it, for example 60, then 120.
    noteAttempt(entry);
    const std::wstring target = ResolveLocalPath(entry.localName());
    const std::wstring url = MakeUrl(entry.remotePath());
    if (target.empty())
    {
        // The reason is kept, and the entry is not in transfer yet, so nothing else needs undoing.
        m_startFailure = E_INVALIDARG;
        return false;
    }
    ComRef<IBackgroundCopyJob> job(CreateJobForEntry(entry));
    if (!job)
    {
        return false;
    }
    // Marked only once a job exists, so a failure below can finish it through failEntry.
    entry.MarkInTransfer();
    // The folder has to exist before the service is given the staging path.
    createFolderOf(target);
    const std::wstring staging = target + stagingSuffix;
    // An empty address fails without a call to the service.
    const HRESULT added = url.empty() ? E_INVALIDARG
                                      : m_link.call(job.get(), &IBackgroundCopyJob::AddFile,
                                                    url.c_str(), staging.c_str());
    if (FAILED(added))
    {
        m_startFailure = added;
        // The job without its file is cancelled so it does not stay queued.
        m_link.call(job.get(), &IBackgroundCopyJob::Cancel);
        // A job that a restarted service may still hold, without its file: never adopted.
        if (m_link.lost())
        {
            entry.setJobId(GUID());
        }
        failEntry(entry);
        return false;
    }
    // Watched before Resume, so the size watch has the job before its answer arrives.
    watch(job.get(), entry.jobId());
    m_link.call(job.get(), &IBackgroundCopyJob::Resume);
    return true;
}

bool CXferManager::FindExistingJob(CXferEntry& entry)
{
    const GUID recorded = entry.jobId();
    // The recorded id is tried first, for a job from an earlier pass or run that has not ended.
    if (!isZero(recorded))
    {
        ComRef<IBackgroundCopyJob> job;
        if (m_pManager &&
            SUCCEEDED(
                m_link.call(m_pManager, &IBackgroundCopyManager::GetJob, recorded, job.out())) &&
            job && !hasEnded(m_link, job.get()))
        {
            entry.MarkInTransfer();
            return true;
        }
    }
    if (m_link.lost())
    {
        return false;
    }
    const std::wstring target = ResolveLocalPath(entry.localName());
    const std::wstring url = MakeUrl(entry.remotePath());
    // Without both a path and an address no job can be matched by its file.
    if (target.empty() || url.empty())
    {
        return false;
    }
    const std::wstring staging = target + stagingSuffix;
    bool adopted = false;
    forEachJob(m_link, m_pManager,
               [&](IBackgroundCopyJob* job)
               {
                   // A job matches when it is this program's, has not ended and moves the same
                   // address to the same staging file.
                   if (!isOwnJob(job) || hasEnded(m_link, job) ||
                       !holdsFile(m_link, job, url, staging))
                   {
                       return false;
                   }
                   adopted = true;
                   // This run's callback replaces whatever the job carried before.
                   AttachCallback(job);
                   entry.MarkInTransfer();
                   GUID id{};
                   if (SUCCEEDED(m_link.call(job, &IBackgroundCopyJob::GetId, &id)))
                   {
                       entry.setJobId(id);
                   }
                   BG_JOB_STATE state{};
                   if (FAILED(m_link.call(job, &IBackgroundCopyJob::GetState, &state)))
                   {
                       // State unknown: the job is still adopted and the next poll acts on it.
                       return true;
                   }
                   if (state == BG_JOB_STATE_ERROR || state == BG_JOB_STATE_TRANSIENT_ERROR)
                   {
                       FailJob(job, jobErrorText(job));
                   }
                   else if (state == BG_JOB_STATE_TRANSFERRED)
                   {
                       CompleteJob(job);
                   }
                   else
                   {
                       // A job still queued or running is watched for size and progress.
                       watch(job, id);
                   }
                   return true;
               });
    return adopted;
}

IBackgroundCopyJob* CXferManager::CreateJobForEntry(CXferEntry& entry)
{
    GUID id{};
    ComRef<IBackgroundCopyJob> job;
    // Without a manager the failure is E_POINTER and the service is not called.
    const HRESULT made =
        m_pManager == nullptr
            ? E_POINTER
            : m_link.call(m_pManager, &IBackgroundCopyManager::CreateJob, m_strJobName.c_str(),
                          BG_JOB_TYPE_DOWNLOAD, &id, job.out());
    if (FAILED(made) || !job)
    {
        // A success that returned no job is recorded as E_POINTER.
        m_startFailure = FAILED(made) ? made : E_POINTER;
        return nullptr;
    }
    // The callback and the id are set before the job gets its file, so a notice about it finds its
    // entry.
    AttachCallback(job.get());
    entry.setJobId(id);
    m_link.call(job.get(), &IBackgroundCopyJob::SetNoProgressTimeout,
                m_limits.noProgressTimeoutSeconds);
    limitSize(job.get());
    // The description is the local path, which failure reports show as the file.
    m_link.call(job.get(), &IBackgroundCopyJob::SetDescription,
                ResolveLocalPath(entry.localName()).c_str());
    setCredentials(job.get());
    // detach hands the job's reference to the caller.
    return job.detach();
}

void CXferManager::AttachCallback(IBackgroundCopyJob* job)
{
    // Always this run's callback: one left by an earlier run died with it.
    if (SUCCEEDED(m_link.call(job, &IBackgroundCopyJob::SetNotifyInterface,
                              static_cast<IUnknown*>(&m_callback))))
    {
        // Flags are set only when the callback was accepted.
        m_link.call(job, &IBackgroundCopyJob::SetNotifyFlags, notifyFlags);
    }
}

void CXferManager::detachCallbacks()
{
    forEachJob(m_link, m_pManager,
               [this](IBackgroundCopyJob* job)
               {
                   GUID id{};
                   // Only this program's jobs held by listed entries lose the callback; others
                   // keep theirs.
                   if (isOwnJob(job) &&
                       SUCCEEDED(m_link.call(job, &IBackgroundCopyJob::GetId, &id)) &&
                       m_list->FindByJobId(id))
                   {
                       m_link.call(job, &IBackgroundCopyJob::SetNotifyInterface,
                                   static_cast<IUnknown*>(nullptr));
                   }
                   return false;
               });
}

void CXferManager::CompleteJob(IBackgroundCopyJob* job)
{
    // An answer past the bound is never moved into place, however fast it arrived.
    const std::wstring tooLarge = oversize(job);
    // Checked before the claim, since FailJob makes its own claim.
    if (!tooLarge.empty())
    {
        FailJob(job, tooLarge);
        return;
    }
    // Completed by the other caller: a second Complete would fail and undo its success.
    boost::shared_ptr<CXferEntry> entry;
    if (!ClaimJob(job, &entry))
    {
        return;
    }
    const HRESULT hr = m_link.call(job, &IBackgroundCopyJob::Complete);
    // On a loss the entry stays in transfer, and the returning service decides.
    if (FAILED(hr) && m_link.lost())
    {
        // Still in transfer: the service's return finds the job transferred, or not at all.
        if (entry)
        {
            entry->MarkInTransfer();
        }
        return;
    }
    if (FAILED(hr))
    {
        // Any other failure cancels the job, and finishEntry with the failed result fails the
        // entry.
        m_link.call(job, &IBackgroundCopyJob::Cancel);
    }
    if (entry)
    {
        // On success finishEntry checks the staged file and moves it into place.
        finishEntry(*entry, hr);
    }
}

bool CXferManager::heldBack(const CXferEntry& entry) const
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_retryLock);
    const auto retry = m_retries.find(entry.index());
    // Held back only while the tick count is below notBefore.
    return retry != m_retries.end() && GetTickCount64() < retry->second.notBefore;
}

void CXferManager::noteAttempt(const CXferEntry& entry)
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_retryLock);
    Retry& retry = m_retries[entry.index()];
    // The entry's refresh cycle is the cap: with first 60 the pause doubles from 60 until it
    // reaches the cycle.
    retry.pauseSeconds =
        nextPause(retry.pauseSeconds, m_limits.firstRetrySeconds, entry.refreshCycle());
    // The pause runs from the attempt's start.
    retry.notBefore = GetTickCount64() + static_cast<ULONGLONG>(retry.pauseSeconds) * 1000;
}

void CXferManager::noteFailure(const CXferEntry& entry)
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_retryLock);
    // A job adopted from an earlier run had no attempt of this run's: it is tried again at once.
    const auto retry = m_retries.find(entry.index());
    // An entry with no record has no pause to wait out.
    if (retry != m_retries.end())
    {
        retry->second.notBefore =
            GetTickCount64() + static_cast<ULONGLONG>(retry->second.pauseSeconds) * 1000;
    }
}

void CXferManager::failEntry(CXferEntry& entry)
{
    // Held back before it is due again, so that the transfer thread never sees it free.
    noteFailure(entry);
    // The hold is written before Finish, so the entry is never seen due and unheld.
    entry.Finish(E_FAIL);
}

void CXferManager::noteSuccess(const CXferEntry& entry)
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_retryLock);
    // Erasing the record means the next failure's pause starts again from the first.
    m_retries.erase(entry.index());
}

} // namespace Orbfetch
} // namespace Vantrel
