#pragma once

// The downloader's transfer manager: the file entries, the background-transfer service's jobs
// that download them, the thread that starts them when they fall due, and the callback through
// which the service reports finished and failed jobs.

#include "Orbfetch/ComRef.h"
#include "Orbfetch/FileSyncNotifyInterface.h"
#include "Orbfetch/ServiceLink.h"
#include "Orbfetch/XferList.h"

#include <windows.h>

#include <bits.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel
{
namespace Orbfetch
{

// Makes the service's manager object; the program's default asks COM for the real service.
using BitsManagerFactory = boost::function<HRESULT(IBackgroundCopyManager**)>;
HRESULT createBitsManager(IBackgroundCopyManager** manager);

// Appended to a target's path while its download runs: the target is replaced only by a file
// that arrived whole and passed its check.
extern const wchar_t* const stagingSuffix;

// What one transfer may take.
struct TransferLimits
{
    // A predicted-orbit file holds one record of at most 2316 bytes (the engine's read buffer)
    // for every three hours, so a two-day file stays below 40 KB: an answer beyond this bound
    // is no such file, and its transfer is cancelled before it fills the disk.
    std::uint64_t maxBytes = 4 * 1024 * 1024;
    // The service's own default is days: a transfer that makes no progress this long after a
    // transient error ends in the error state. Not every service keeps it (Wine's does not,
    // and runs one job at a time), so a running job without progress this long is also ended
    // by the program itself.
    ULONG noProgressTimeoutSeconds = 600;
    // How often a running transfer's state and progress are looked at.
    std::int64_t watchSeconds = 5;
    // How often a running transfer's size is looked at, by a thread of its own: a service
    // without a size limit of its own writes tens of MB a second (about 50 under Wine), so the
    // bound is passed by at most a few MB before the transfer is cancelled, however long the
    // transfer thread spends making other jobs.
    DWORD sizeWatchMs = 20;
    // Pause before a failed entry is tried again; it doubles with each failure up to the cycle.
    std::int64_t firstRetrySeconds = 60;
    // Pause before the service's manager is asked for again after it went away or could not be
    // had (a restarted service takes a moment); it doubles with each refusal up to the longest.
    std::int64_t firstServicePauseSeconds = 5;
    std::int64_t longestServicePauseSeconds = 300;
};

// The pause after the given one (0: none yet): the first, then each doubled up to the longest
// (never below the first).
std::int64_t nextPause(std::int64_t pause, std::int64_t first, std::int64_t longest);

// The service's calls below go through its link: none is made once the service is lost.
// A text of the job's (its display name, its description); empty when it cannot be read.
std::wstring jobText(ServiceLink& link, IBackgroundCopyJob* job,
                     HRESULT (STDMETHODCALLTYPE IBackgroundCopyJob::*get)(LPWSTR*));
// The job's display name, its file (description) and what went wrong, as event 106.
void ReportJobFailure(IAppEventSink& events, ServiceLink& link, IBackgroundCopyJob* job,
                      const std::wstring& description);
// The service's description of a job's error, in the thread's language; when it has none (or
// no error), the error's code and the address being fetched.
std::wstring ErrorDescription(ServiceLink& link, IBackgroundCopyError* error,
                              IBackgroundCopyJob* job);
// A job's one file (a reference the caller releases), or null when the service cannot list it.
IBackgroundCopyFile* firstFileOf(ServiceLink& link, IBackgroundCopyJob* job);
// The address a file is fetched from; empty when the service cannot say.
std::wstring remoteNameOf(ServiceLink& link, IBackgroundCopyFile* file);
// True for a cancelled or completed job: Wine's service still lists one until its queue next
// moves on, where the real one no longer finds it.
bool hasEnded(ServiceLink& link, IBackgroundCopyJob* job);

class CXferManager
{
public:
    // Reports go to events; the entries read the time from clock. Reads the settings and
    // creates the program's data folder.
    explicit CXferManager(IAppEventSink& events, LocalClock clock = systemLocalTime,
                          BitsManagerFactory factory = createBitsManager,
                          TransferLimits limits = TransferLimits());
    ~CXferManager();
    CXferManager(const CXferManager&) = delete;
    CXferManager& operator=(const CXferManager&) = delete;

    // Loads the entries and starts the transfer thread; true when both succeed (at once when
    // already started).
    bool StartTransfers();
    // Ends the transfer thread and the size watch, clears the callback from this program's jobs
    // and releases the service.
    void Stop();

    // Fills the list from the "Files" key once: one entry per index that names a local or a
    // remote path, in descending order of the index; the built-in entry when there is none.
    // True when the list holds an entry.
    bool LoadEntries();
    // Adds the built-in entry with its stored download time; false without its remote path.
    bool AddDefaultEntry();

    // The full path of an entry's local name (see Navtask/Diagnostics/LocalPath.h), kept as the
    // last local path. Empty when no path can be built, which is reported: that entry gets no
    // transfer.
    std::wstring ResolveLocalPath(const std::wstring& name);
    std::wstring lastLocalPath() const;

    // The server's address joined with a remote path; empty when they cannot be joined.
    std::wstring MakeUrl(const std::wstring& remotePath) const;

    // Pieces of the transfer thread, public for tests.
    // Has the service's manager. After a loss it first drops what the lost service gave (the
    // manager, the jobs, the callback's connection); a new manager adopts the jobs of the
    // entries in transfer that the service still holds, by their ids, and fails the others
    // (asked again after their pause). The loss, or a manager that cannot be had, is told once,
    // and so is the service's return.
    bool GetBitsManager();
    // Acts on the state of this run's jobs: resumes, completes and fails them, and fails a
    // running one without progress for the no-progress time-out.
    void PollJobs();
    // Fails a running job whose answer is known to pass the size bound (the size watch's look).
    void WatchSizes();
    bool StartDueTransfers();
    bool StartTransfer(CXferEntry& entry);
    bool FindExistingJob(CXferEntry& entry);
    IBackgroundCopyJob* CreateJobForEntry(CXferEntry& entry);
    void AttachCallback(IBackgroundCopyJob* job);
    // With a proxy user, sets basic proxy credentials on the job; reported when it cannot.
    void setCredentials(IBackgroundCopyJob* job);
    // Completes a transferred job and finishes its entry (with the file check); nothing when
    // another caller has claimed the entry's finish of that job.
    void CompleteJob(IBackgroundCopyJob* job);
    // Finishes the entry holding the job unless its finish is claimed: a downloaded
    // predicted-orbit file is checked, and a download that succeeded (and passed) replaces the
    // entry's file.
    void FinishItem(const GUID& jobId, HRESULT result);
    // Ends a failed or refused transfer: reported (unless another caller has claimed the
    // entry's finish of that job), cancelled, and its entry due again after its pause.
    void FailJob(IBackgroundCopyJob* job, const std::wstring& description);
    // The entry holding the job (empty when none does) for the first caller to finish that job;
    // false when the poll or the service's callback has finished it already.
    bool ClaimJob(IBackgroundCopyJob* job, boost::shared_ptr<CXferEntry>* entry);

    // The hold on the service: lost() from a call that failed as a gone service's do until a
    // new manager is had.
    ServiceLink& link() { return m_link; }

    const std::wstring& server() const { return m_strServer; }
    const std::wstring& proxyUser() const { return m_strProxyUser; }
    CXferList& list() { return *m_list; }
    IBackgroundCopyCallback* callback() { return &m_callback; }

private:
    static DWORD WINAPI threadMain(void* parameter);
    void TransferThread();
    // Asks for the service's manager until it is had, at growing pauses after a failure (and
    // after a loss); false at the stop. The pauses are added to the wait of the pass.
    bool AwaitService(std::uint64_t& waitedMs);
    // Lets go of everything the lost service gave; told once.
    void DropService();
    // Takes back the jobs of the entries in transfer from a new manager.
    void AdoptJobs();
    // Tells once that no due transfer could be started, until one is again.
    void noteStarted(bool started);
    void tellService(WORD type, const std::wstring& text);
    std::wstring servicePauses() const;
    static DWORD WINAPI sizeWatchMain(void* parameter);
    // Looks at the running jobs' sizes while there are any, until stopped.
    void SizeWatchThread();
    bool isOwnJob(IBackgroundCopyJob* job);
    // A running job of this run's entries, watched for its size and its progress.
    struct WatchedJob
    {
        GUID id{};
        ComRef<IBackgroundCopyJob> job;
        ComRef<IBackgroundCopyFile> file;
        // What its failure reports, read once: the size watch reports an oversize answer
        // without a call into the service first.
        std::wstring name;
        std::wstring description;
        UINT64 bytes = 0;
        // When the job last made progress, or last waited its turn.
        ULONGLONG sinceTick = 0;
    };

    // The description of a job whose answer passes the size bound; empty while it does not.
    std::wstring oversize(IBackgroundCopyJob* job);
    std::wstring oversize(UINT64 bytesTotal, UINT64 bytesTransferred) const;
    // The service's description of the job's error.
    std::wstring jobErrorText(IBackgroundCopyJob* job);
    // Asks the service to refuse an answer past the bound itself, where it can.
    void limitSize(IBackgroundCopyJob* job);
    // Watches a job of this run from now on (once). A new job is watched before it is resumed:
    // what the size watch needs of it is had before its answer arrives.
    boost::shared_ptr<WatchedJob> watch(IBackgroundCopyJob* job, const GUID& id);
    // ClaimJob for a job whose id is known.
    bool claimById(const GUID& id, boost::shared_ptr<CXferEntry>* entry);
    // FailJob for a watched job, with what was read when it was watched.
    void failWatched(const WatchedJob& watched, const std::wstring& description);
    // Cancels a failed job (the service deletes what it downloaded) and finishes its entry.
    void cancelFailed(IBackgroundCopyJob* job, CXferEntry* entry);
    // Forgets the jobs whose entries are no longer in transfer with them.
    void pruneWatched();
    // Lets go of the jobs the size watch forgot (the transfer thread's).
    void releaseUnwatched();
    // The description of a running job without progress for its time-out; empty while it has
    // some. A job waiting for its turn is not stalled.
    std::wstring stalled(IBackgroundCopyJob* job, const GUID& id, BG_JOB_STATE state);

    // The pause before the entry's next attempt, doubled from the last one up to the cycle.
    void noteAttempt(const CXferEntry& entry);
    void noteSuccess(const CXferEntry& entry);
    // Holds the entry back for its pause from now: a transfer may fail long after it began.
    void noteFailure(const CXferEntry& entry);
    // The failure of an entry's transfer (not yet finished), due again after its pause.
    void failEntry(CXferEntry& entry);
    bool heldBack(const CXferEntry& entry) const;
    // The wait of one pass in seconds: 0 when an entry may be started now.
    std::int64_t nextWaitSeconds() const;
    // The schedule's part of it: the next entry due, or the pause of one held back.
    std::int64_t scheduledWaitSeconds() const;
    // Checks a staged predicted-orbit file; reported either way.
    bool checkFile(const std::wstring& staging);
    // The finish of an entry whose finish the caller has claimed.
    void finishEntry(CXferEntry& entry, HRESULT result);
    void detachCallbacks();

    IAppEventSink& m_events;
    BitsManagerFactory m_factory;
    const TransferLimits m_limits;
    bool m_bStarted = false;
    // Every call on the service's objects goes through the link: once a call has found the
    // service gone, none is made until the transfer thread has a new manager.
    ServiceLink m_link;
    IBackgroundCopyManager* m_pManager = nullptr;
    // The transfer thread's: a loss or a refusal was told and the service's return is not yet;
    // a pass that started nothing was told.
    bool m_serviceTold = false;
    bool m_startTold = false;
    // Why the last transfer could not be set up.
    HRESULT m_startFailure = S_OK;
    std::wstring m_strServer;
    std::wstring m_strProxyUser;
    boost::shared_ptr<CXferList> m_list;
    std::wstring m_strJobName;
    // The transfer thread and the callbacks resolve paths: the last one is kept under a lock.
    mutable ATL::CComAutoCriticalSection m_pathLock;
    std::wstring m_strLastLocalPath;
    CFileSyncNotifyInterface m_callback;
    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hThread = nullptr;
    // The size watch, and its wake when a job is watched.
    HANDLE m_hWatchThread = nullptr;
    HANDLE m_hWatchWake = nullptr;
    boost::shared_ptr<CXferManager> m_self;
    // When each entry (by index) may be tried again after a failed attempt, and the pause
    // that doubles with each failure.
    struct Retry
    {
        ULONGLONG notBefore = 0;
        std::int64_t pauseSeconds = 0;
    };
    mutable ATL::CComAutoCriticalSection m_retryLock;
    std::map<std::int32_t, Retry> m_retries;
    // Added by the transfer thread, looked at and pruned by the size watch; the transfer thread
    // alone keeps a job's progress.
    ATL::CComAutoCriticalSection m_watchLock;
    std::vector<boost::shared_ptr<WatchedJob>> m_watched;
    std::vector<boost::shared_ptr<WatchedJob>> m_unwatched;
};

} // namespace Orbfetch
} // namespace Vantrel
