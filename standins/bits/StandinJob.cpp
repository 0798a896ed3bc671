#include "standins/bits/StandinJob.h"

#include "standins/bits/StandinObjects.h"

#include <objbase.h>

#include <cstring>

namespace VnStandin
{

namespace
{

// Multiplying a ULONG seconds value by this 64-bit constant keeps the product in 64 bits:
// 5,000,000 s gives 5,000,000,000 ms, past the 32-bit range.
constexpr ULONGLONG msPerSecond = 1000;
// Longest single wait of the transfer thread between looks at a cancel.
constexpr DWORD idleWaitMs = INFINITE;
// A transfer thread blocked in a call past its own time-outs is not waited for longer.
constexpr DWORD joinLimitMs = 60000;

} // namespace

// Returns a copy in COM task memory, for out-strings the caller frees with CoTaskMemFree; the
// terminator is copied too, so "ab" takes 3 characters, 6 bytes. A failed allocation gives null,
// which the getters pass on with S_OK.
LPWSTR taskCopy(const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
    {
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    return copy;
}

// The wake event is manual-reset and starts unsignalled: once Cancel or endWithProcess sets it, it
// stays set, so each later wait in sleepUntil returns at once and the loop sees the stop.
StandinJob::StandinJob(const std::wstring& name, const GUID& jobId,
                       const BitsStandinOptions& jobOptions, unsigned long born)
    : StandinUnknown(born), id(jobId), options(jobOptions), displayName(name),
      retryDelaySeconds(jobOptions.minimumRetryDelaySeconds),
      noProgressSeconds(jobOptions.noProgressTimeoutSeconds),
      wake(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

// The transfer thread keeps the reference Resume took until its last step, so the job cannot be
// destroyed while the thread still uses it; only the handle is closed here.
StandinJob::~StandinJob()
{
    if (notifyInterface)
    {
        notifyInterface->Release();
    }
    if (thread)
    {
        CloseHandle(thread);
    }
    CloseHandle(wake);
}

HRESULT StandinJob::AddFile(LPCWSTR remoteUrl, LPCWSTR localName)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall();
    }
    if (remoteUrl == nullptr || localName == nullptr || *remoteUrl == L'\0')
    {
        return E_INVALIDARG;
    }
    // One file per job: a second AddFile fails, even with the same names.
    if (!remote.empty())
    {
        return BG_E_TOO_MANY_FILES;
    }
    remote = remoteUrl;
    local = localName;
    const std::size_t slash = local.find_last_of(L"\\/");
    // The temporary name is "BIT", eight hex digits of the id's first field and ".tmp", in the
    // local file's folder: local C:\d\x.bin with Data1 0x1A2B gives C:\d\BIT00001A2B.tmp; a local
    // name without a separator gives the bare temporary name.
    wchar_t name[40] = {};
    swprintf(name, 40, L"BIT%08lX.tmp", static_cast<unsigned long>(id.Data1));
    temp = (slash == std::wstring::npos ? std::wstring() : local.substr(0, slash + 1)) + name;
    return S_OK;
}

// Zero or one file, matching AddFile's limit; the list is filled under the lock and the enumerator
// made after it is released.
HRESULT StandinJob::EnumFiles(IEnumBackgroundCopyFiles** files)
{
    std::vector<IBackgroundCopyFile*> held;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (dead())
        {
            return deadCall(files);
        }
        if (!remote.empty())
        {
            held.push_back(new StandinFile(this));
        }
    }
    *files = new StandinEnum<IEnumBackgroundCopyFiles, IBackgroundCopyFile>(held, bornIn());
    return S_OK;
}

// Only a suspended job starts; any other live state answers S_OK unchanged, except cancelled or
// acknowledged, which answer BG_E_INVALID_STATE.
HRESULT StandinJob::Resume()
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall();
    }
    if (remote.empty())
    {
        return BG_E_EMPTY;
    }
    if (state != BG_JOB_STATE_SUSPENDED)
    {
        return state == BG_JOB_STATE_CANCELLED || state == BG_JOB_STATE_ACKNOWLEDGED
                   ? BG_E_INVALID_STATE
                   : S_OK;
    }
    state = BG_JOB_STATE_QUEUED;
    running = true;
    AddRef(); // the thread's
    // Before the thread, which may end at once.
    addRunning(this);
    thread = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
    return S_OK;
}

// A second Cancel, or one after Complete, gives BG_E_INVALID_STATE. The job is taken off the
// process's list only after its lock is released.
HRESULT StandinJob::Cancel()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (dead())
        {
            return deadCall();
        }
        if (state == BG_JOB_STATE_CANCELLED || state == BG_JOB_STATE_ACKNOWLEDGED)
        {
            return BG_E_INVALID_STATE;
        }
        state = BG_JOB_STATE_CANCELLED;
        // threadMain reads this flag after run returns, to delete the temporary file that the
        // running transfer left behind.
        cancelled = true;
        SetEvent(wake);
        // A running transfer deletes its file as it ends.
        if (!running)
        {
            deleteTemp();
        }
        dropNotifyInterface();
    }
    removeJob(this);
    return S_OK;
}

// Only a transferred job completes. If the move fails, the Win32 error comes back as an HRESULT
// and the job stays TRANSFERRED, so Complete can be called again.
HRESULT StandinJob::Complete()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (dead())
        {
            return deadCall();
        }
        if (state != BG_JOB_STATE_TRANSFERRED)
        {
            return BG_E_INVALID_STATE;
        }
        if (!MoveFileExW(temp.c_str(), local.c_str(), MOVEFILE_REPLACE_EXISTING))
        {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        SetFileAttributesW(local.c_str(), FILE_ATTRIBUTE_NORMAL);
        state = BG_JOB_STATE_ACKNOWLEDGED;
        dropNotifyInterface();
    }
    removeJob(this);
    return S_OK;
}

// Cancels only a live job, then waits for its transfer thread, at most joinLimitMs.
void StandinJob::join(bool cancel)
{
    if (cancel && !dead())
    {
        Cancel();
    }
    HANDLE running = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lock);
        running = thread;
    }
    // The handle is read under the lock but waited on outside it, because threadMain takes the
    // same lock before it ends. A call from the transfer thread itself, as from a callback, skips
    // the wait, which could otherwise only end at the limit.
    if (running && GetThreadId(running) != GetCurrentThreadId())
    {
        WaitForSingleObject(running, joinLimitMs);
    }
}

// Lets go of the callback so none is called again and wakes a sleeping transfer loop; the state is
// left for remake to read.
void StandinJob::endWithProcess()
{
    const std::lock_guard<std::mutex> hold(lock);
    dropNotifyInterface();
    SetEvent(wake);
}

// Returns the job as the restarted process reads it back, without a callback, or null for a
// cancelled or acknowledged one. A job queued, connecting, transferring or in a transient error
// comes back SUSPENDED with an unknown size and 0 bytes, and restart tells the caller to start it;
// a suspended, transferred or failed job keeps its state and progress.
StandinJob* StandinJob::remake(bool& restart) const
{
    const std::lock_guard<std::mutex> hold(lock);
    restart = false;
    if (state == BG_JOB_STATE_CANCELLED || state == BG_JOB_STATE_ACKNOWLEDGED)
    {
        return nullptr;
    }
    auto* kept = new StandinJob(displayName, id, options, standinGeneration());
    kept->description = description;
    kept->remote = remote;
    kept->local = local;
    kept->temp = temp;
    kept->notifyFlags = notifyFlags;
    kept->retryDelaySeconds = retryDelaySeconds;
    kept->noProgressSeconds = noProgressSeconds;
    kept->bytesTotal = bytesTotal;
    kept->bytesTransferred = bytesTransferred;
    kept->maxDownload = maxDownload;
    kept->errorCount = errorCount;
    kept->lastError = lastError;
    kept->state = state;
    if (state == BG_JOB_STATE_QUEUED || state == BG_JOB_STATE_CONNECTING ||
        state == BG_JOB_STATE_TRANSFERRING || state == BG_JOB_STATE_TRANSIENT_ERROR)
    {
        // The transfer starts over from the first byte.
        kept->state = BG_JOB_STATE_SUSPENDED;
        kept->bytesTotal = BG_SIZE_UNKNOWN;
        kept->bytesTransferred = 0;
        restart = true;
    }
    return kept;
}

void StandinJob::discardTemp()
{
    const std::lock_guard<std::mutex> hold(lock);
    deleteTemp();
}

// Enters the multithreaded apartment the callbacks run in. After run, the temporary file is
// deleted if a Cancel came while the thread ran, since Cancel left it then. The final Release
// drops the Resume reference and may destroy the job, so nothing touches it afterwards.
DWORD WINAPI StandinJob::threadMain(void* parameter)
{
    auto* job = static_cast<StandinJob*>(parameter);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    job->run();
    {
        const std::lock_guard<std::mutex> hold(job->lock);
        job->running = false;
        if (job->cancelled)
        {
            job->deleteTemp();
        }
    }
    CoUninitialize();
    removeRunning(job);
    job->Release();
    return 0;
}

// Tries until the file arrived, the server refused it, or no progress was made for the
// no-progress time-out since the first transient error; waits the retry delay between tries.
void StandinJob::run()
{
    // Zero until the first transient error; from then on, the tick of the latest failed try that
    // received bytes, or of that first error.
    ULONGLONG stalledSince = 0;
    for (;;)
    {
        setState(BG_JOB_STATE_CONNECTING);
        const TransferOutcome outcome = transferOnce(*this);
        // A cancel or kill during the try ends the loop without a state change or callback.
        if (stopRequested())
        {
            return;
        }
        if (SUCCEEDED(outcome.code))
        {
            setState(BG_JOB_STATE_TRANSFERRED);
            notify(true);
            return;
        }
        const ULONGLONG now = GetTickCount64();
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (dead())
            {
                return;
            }
            lastError = outcome;
            // Counts every failed try, transient or not.
            ++errorCount;
        }
        if (!outcome.transient)
        {
            setState(BG_JOB_STATE_ERROR);
            notify(false);
            return;
        }
        if (stalledSince == 0 || outcome.received > 0)
        {
            stalledSince = now;
        }
        setState(BG_JOB_STATE_TRANSIENT_ERROR);
        const ULONGLONG giveUpAt = stalledSince + noProgressSeconds * msPerSecond;
        const ULONGLONG retryAt = now + retryDelaySeconds * msPerSecond;
        // Example: retry delay 60 s, no-progress 100 s. A first failure at tick T gives give-up
        // T+100 s and retry T+60 s; a retry at T+60 s that again receives nothing keeps
        // stalledSince at T, so give-up at T+100 s comes before a retry at T+120 s, and the job
        // sleeps until then and fails.
        if (giveUpAt <= retryAt)
        {
            if (!sleepUntil(giveUpAt))
            {
                return;
            }
            setState(BG_JOB_STATE_ERROR);
            notify(false);
            return;
        }
        if (!sleepUntil(retryAt))
        {
            return;
        }
    }
}

// Waits on the wake event in slices, returning false as soon as a stop is requested and true once
// the tick reaches when. idleWaitMs is INFINITE, so a slice is capped one below it: a wait of
// 5,000,000,000 ms is split into 4,294,967,294 ms and the rest.
bool StandinJob::sleepUntil(ULONGLONG when)
{
    for (;;)
    {
        if (stopRequested())
        {
            return false;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= when)
        {
            return true;
        }
        const ULONGLONG left = when - now;
        WaitForSingleObject(wake,
                            left > idleWaitMs - 1 ? idleWaitMs - 1 : static_cast<DWORD>(left));
    }
}

// Once stopRequested() holds, the transfer thread no longer moves the state.
void StandinJob::setState(BG_JOB_STATE next)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (!stopRequested())
    {
        state = next;
    }
}

// Calls the callback without holding the job: it may cancel or complete the job. The gate is
// held through the call, so that a kill comes wholly before or after it.
void StandinJob::notify(bool transferred)
{
    const CallbackTurn calling;
    IBackgroundCopyCallback* callback = nullptr;
    IBackgroundCopyError* error = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lock);
        const ULONG wanted = transferred ? BG_NOTIFY_JOB_TRANSFERRED : BG_NOTIFY_JOB_ERROR;
        // The error callback is made only in an error state: if a Cancel came between setState and
        // here, the state is CANCELLED and no JobError follows. The wanted bit must also be set in
        // notifyFlags.
        const bool failed = state == BG_JOB_STATE_ERROR || state == BG_JOB_STATE_TRANSIENT_ERROR;
        if (dead() || notifyInterface == nullptr || (notifyFlags & wanted) == 0 ||
            (!transferred && !failed) ||
            FAILED(notifyInterface->QueryInterface(IID_IBackgroundCopyCallback,
                                                   reinterpret_cast<void**>(&callback))))
        {
            return;
        }
        if (!transferred)
        {
            // The error object takes lastError under the lock; it and the callback reference from
            // QueryInterface are released after the call returns.
            error = new StandinError(this, lastError);
        }
    }
    if (transferred)
    {
        callback->JobTransferred(this);
    }
    else
    {
        callback->JobError(this, error);
        error->Release();
    }
    callback->Release();
}

// Callers hold the lock.
void StandinJob::dropNotifyInterface()
{
    if (notifyInterface)
    {
        notifyInterface->Release();
        notifyInterface = nullptr;
    }
}

// Callers hold the lock; a job without AddFile has no temporary name and deletes nothing.
void StandinJob::deleteTemp()
{
    if (!temp.empty())
    {
        DeleteFileW(temp.c_str());
    }
}

// The first size report moves a connecting job to TRANSFERRING; later ones only update the total.
void StandinJob::noteTotal(UINT64 bytes)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return;
    }
    bytesTotal = bytes;
    if (state == BG_JOB_STATE_CONNECTING)
    {
        state = BG_JOB_STATE_TRANSFERRING;
    }
}

void StandinJob::noteBytes(UINT64 bytes)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return;
    }
    bytesTransferred = bytes;
}

std::wstring StandinJob::remoteName() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return remote;
}

std::wstring StandinJob::localName() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return local;
}

BG_FILE_PROGRESS StandinJob::fileProgress() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return heldProgress();
}

// Callers hold the lock; Completed is true in TRANSFERRED and ACKNOWLEDGED.
BG_FILE_PROGRESS StandinJob::heldProgress() const
{
    BG_FILE_PROGRESS progress{};
    progress.BytesTotal = bytesTotal;
    progress.BytesTransferred = bytesTransferred;
    progress.Completed = state == BG_JOB_STATE_TRANSFERRED || state == BG_JOB_STATE_ACKNOWLEDGED;
    return progress;
}

// Read without the lock: in this file id is set only by the constructor.
HRESULT StandinJob::GetId(GUID* value)
{
    if (dead())
    {
        return deadCall();
    }
    *value = id;
    return S_OK;
}

HRESULT StandinJob::GetType(BG_JOB_TYPE* value)
{
    if (dead())
    {
        return deadCall();
    }
    *value = BG_JOB_TYPE_DOWNLOAD;
    return S_OK;
}

HRESULT StandinJob::GetProgress(BG_JOB_PROGRESS* value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall();
    }
    const BG_FILE_PROGRESS file = heldProgress();
    value->BytesTotal = file.BytesTotal;
    value->BytesTransferred = file.BytesTransferred;
    // A job has at most one file, so both file counts are 0 or 1.
    value->FilesTotal = remote.empty() ? 0 : 1;
    value->FilesTransferred = file.Completed ? 1 : 0;
    return S_OK;
}

HRESULT StandinJob::GetState(BG_JOB_STATE* value)
{
    return load(state, value);
}

HRESULT StandinJob::GetError(IBackgroundCopyError** value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall(value);
    }
    // Outside the two error states the out-pointer is nulled and
    // BG_E_ERROR_INFORMATION_UNAVAILABLE is returned.
    if (state != BG_JOB_STATE_ERROR && state != BG_JOB_STATE_TRANSIENT_ERROR)
    {
        *value = nullptr;
        return BG_E_ERROR_INFORMATION_UNAVAILABLE;
    }
    *value = new StandinError(this, lastError);
    return S_OK;
}

HRESULT StandinJob::GetDisplayName(LPWSTR* value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall(value);
    }
    *value = taskCopy(displayName);
    return S_OK;
}

HRESULT StandinJob::SetDisplayName(LPCWSTR value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall();
    }
    displayName = value ? value : L"";
    return S_OK;
}

HRESULT StandinJob::SetDescription(LPCWSTR value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall();
    }
    description = value ? value : L"";
    return S_OK;
}

HRESULT StandinJob::GetDescription(LPWSTR* value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall(value);
    }
    *value = taskCopy(description);
    return S_OK;
}

HRESULT StandinJob::SetNotifyFlags(ULONG value)
{
    return store(notifyFlags, value);
}

HRESULT StandinJob::GetNotifyFlags(ULONG* value)
{
    return load(notifyFlags, value);
}

HRESULT StandinJob::SetNotifyInterface(IUnknown* value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall();
    }
    // The new interface is referenced before the old one is released, so setting the same pointer
    // again never drops its last reference.
    if (value)
    {
        value->AddRef();
    }
    if (notifyInterface)
    {
        notifyInterface->Release();
    }
    notifyInterface = value;
    return S_OK;
}

HRESULT StandinJob::GetNotifyInterface(IUnknown** value)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (dead())
    {
        return deadCall(value);
    }
    *value = notifyInterface;
    // The caller receives its own reference, or null when none is set.
    if (notifyInterface)
    {
        notifyInterface->AddRef();
    }
    return S_OK;
}

HRESULT StandinJob::SetMinimumRetryDelay(ULONG seconds)
{
    return store(retryDelaySeconds, seconds);
}

HRESULT StandinJob::GetMinimumRetryDelay(ULONG* seconds)
{
    return load(retryDelaySeconds, seconds);
}

HRESULT StandinJob::SetNoProgressTimeout(ULONG seconds)
{
    return store(noProgressSeconds, seconds);
}

HRESULT StandinJob::GetNoProgressTimeout(ULONG* seconds)
{
    return load(noProgressSeconds, seconds);
}

HRESULT StandinJob::GetErrorCount(ULONG* value)
{
    return load(errorCount, value);
}

HRESULT StandinJob::SetCredentials(BG_AUTH_CREDENTIALS*)
{
    if (dead())
    {
        return deadCall();
    }
    return S_OK;
}

HRESULT StandinJob::QueryInterface(REFIID riid, void** object)
{
    if (dead())
    {
        return deadCall(object);
    }
    // Interfaces three to five are refused with a null out-pointer unless options.maxDownloadSize
    // is set; every other id goes to StandinUnknown.
    if (!options.maxDownloadSize && (IsEqualIID(riid, __uuidof(IBackgroundCopyJob3)) ||
                                     IsEqualIID(riid, __uuidof(IBackgroundCopyJob4)) ||
                                     IsEqualIID(riid, __uuidof(IBackgroundCopyJob5))))
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    return StandinUnknown::QueryInterface(riid, object);
}

UINT64 StandinJob::maxDownloadBytes() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return maxDownload;
}

HRESULT StandinJob::SetProperty(BITS_JOB_PROPERTY_ID id, BITS_JOB_PROPERTY_VALUE value)
{
    if (dead())
    {
        return deadCall();
    }
    // Only the maximum download size is handled; any other property gives E_NOTIMPL.
    if (id != BITS_JOB_PROPERTY_MAX_DOWNLOAD_SIZE)
    {
        return E_NOTIMPL;
    }
    return store(maxDownload, static_cast<UINT64>(value.Uint64));
}

HRESULT StandinJob::GetProperty(BITS_JOB_PROPERTY_ID id, BITS_JOB_PROPERTY_VALUE* value)
{
    if (dead())
    {
        return deadCall();
    }
    if (id != BITS_JOB_PROPERTY_MAX_DOWNLOAD_SIZE)
    {
        return E_NOTIMPL;
    }
    UINT64 bytes = 0;
    const HRESULT result = load(maxDownload, &bytes);
    if (SUCCEEDED(result))
    {
        value->Uint64 = bytes;
    }
    return result;
}

// What the program under test never calls.
HRESULT StandinJob::AddFileSet(ULONG, BG_FILE_INFO*)
{
    return E_NOTIMPL;
}
// Without Suspend, a job reaches SUSPENDED again only through remake after a kill, and Resume
// starts it from there.
HRESULT StandinJob::Suspend()
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetTimes(BG_JOB_TIMES*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetOwner(LPWSTR*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetPriority(BG_JOB_PRIORITY)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetPriority(BG_JOB_PRIORITY*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetProxySettings(BG_JOB_PROXY_USAGE, const WCHAR*, const WCHAR*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetProxySettings(BG_JOB_PROXY_USAGE*, LPWSTR*, LPWSTR*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::TakeOwnership()
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetNotifyCmdLine(LPCWSTR, LPCWSTR)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetNotifyCmdLine(LPWSTR*, LPWSTR*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetReplyProgress(BG_JOB_REPLY_PROGRESS*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetReplyData(byte**, UINT64*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetReplyFileName(LPCWSTR)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetReplyFileName(LPWSTR*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::RemoveCredentials(BG_AUTH_TARGET, BG_AUTH_SCHEME)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::ReplaceRemotePrefix(LPCWSTR, LPCWSTR)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::AddFileWithRanges(LPCWSTR, LPCWSTR, DWORD, BG_FILE_RANGE[])
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetFileACLFlags(DWORD)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetFileACLFlags(DWORD*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetPeerCachingFlags(DWORD)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetPeerCachingFlags(DWORD*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetOwnerIntegrityLevel(ULONG*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetOwnerElevationState(WINBOOL*)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::SetMaximumDownloadTime(ULONG)
{
    return E_NOTIMPL;
}
HRESULT StandinJob::GetMaximumDownloadTime(ULONG*)
{
    return E_NOTIMPL;
}

} // namespace VnStandin
