#pragma once

// One job of the stand-in service, with its one file and its transfer thread.

#include "standins/bits/BitsStandin.h"

#include <bits1_5.h>
#include <bits5_0.h>

#include <atomic>
#include <mutex>
#include <string>

namespace VnStandin
{

// The service's process the objects live in, counted from 0: each kill starts the next.
unsigned long standinGeneration();
// A call that reached an object of an ended process: counted, and failing as a dead proxy's
// does, which writes nothing back but nulls its out-pointers.
HRESULT deadCall();
template <class T> void clearOut(T** out)
{
    if (out)
    {
        *out = nullptr;
    }
}
template <class... Out> HRESULT deadCall(Out**... outs)
{
    (clearOut(outs), ...);
    return deadCall();
}

// IUnknown of the stand-in's objects: the object answers for Interface and the interfaces in
// Also (each a base of Interface), and deletes itself when its last reference goes. AddRef and
// Release stay local, as a proxy's do, when the object's process has ended.
template <class Interface, class... Also> class StandinUnknown : public Interface
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (dead())
        {
            return deadCall(object);
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface)) ||
            (IsEqualIID(riid, __uuidof(Also)) || ...))
        {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = --refs;
        if (left == 0)
        {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    // The process the object was made in has ended.
    bool dead() const { return generation != standinGeneration(); }
    unsigned long bornIn() const { return generation; }

protected:
    // An object made for another belongs to that one's process.
    explicit StandinUnknown(unsigned long born = standinGeneration()) : generation(born) {}
    virtual ~StandinUnknown() = default;

private:
    std::atomic<LONG> refs{1};
    const unsigned long generation;
};

// A copy for a caller that frees it with the task allocator.
LPWSTR taskCopy(const std::wstring& text);

// What one attempt of a transfer came to.
struct TransferOutcome
{
    HRESULT code = S_OK;
    // A failure the service retries (the connection, the answer) rather than one of the server.
    bool transient = false;
    std::wstring description;
    // Bytes of the answer's body this attempt received: progress.
    UINT64 received = 0;
};

class StandinJob final
    : public StandinUnknown<IBackgroundCopyJob5, IBackgroundCopyJob4, IBackgroundCopyJob3,
                            IBackgroundCopyJob2, IBackgroundCopyJob>
{
public:
    StandinJob(const std::wstring& displayName, const GUID& id, const BitsStandinOptions& options,
               unsigned long born);

    // The third to fifth job interfaces only as Windows 8 and later.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    // The maximum download size; 0: none.
    UINT64 maxDownloadBytes() const;

    const GUID& jobId() const { return id; }

    // Ends the transfer thread (cancelling the job first when asked) and waits for it.
    void join(bool cancel);
    // The job's process ended: its callback goes at once and its transfer thread ends, leaving
    // the temporary file.
    void endWithProcess();
    // The job as the next process reads it back from the queue: a new object with the same id,
    // properties, file and progress but no callback; null once cancelled or acknowledged. A job
    // under way is left suspended to start over (restart).
    StandinJob* remake(bool& restart) const;
    // Deletes the temporary file of a job whose transfer thread has ended.
    void discardTemp();

    // The progress of the one file, for the transfer and for its file object.
    void noteTotal(UINT64 bytes);
    void noteBytes(UINT64 bytes);
    // The job was cancelled or its process ended: the transfer stops.
    bool stopRequested() const { return cancelled || dead(); }
    std::wstring remoteName() const;
    std::wstring localName() const;
    std::wstring tempName() const { return temp; }
    BG_FILE_PROGRESS fileProgress() const;
    const BitsStandinOptions& timings() const { return options; }

    HRESULT STDMETHODCALLTYPE AddFile(LPCWSTR remoteUrl, LPCWSTR localName) override;
    HRESULT STDMETHODCALLTYPE AddFileSet(ULONG count, BG_FILE_INFO* files) override;
    HRESULT STDMETHODCALLTYPE EnumFiles(IEnumBackgroundCopyFiles** files) override;
    HRESULT STDMETHODCALLTYPE Suspend() override;
    HRESULT STDMETHODCALLTYPE Resume() override;
    HRESULT STDMETHODCALLTYPE Cancel() override;
    HRESULT STDMETHODCALLTYPE Complete() override;
    HRESULT STDMETHODCALLTYPE GetId(GUID* value) override;
    HRESULT STDMETHODCALLTYPE GetType(BG_JOB_TYPE* value) override;
    HRESULT STDMETHODCALLTYPE GetProgress(BG_JOB_PROGRESS* value) override;
    HRESULT STDMETHODCALLTYPE GetTimes(BG_JOB_TIMES* value) override;
    HRESULT STDMETHODCALLTYPE GetState(BG_JOB_STATE* value) override;
    HRESULT STDMETHODCALLTYPE GetError(IBackgroundCopyError** value) override;
    HRESULT STDMETHODCALLTYPE GetOwner(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE SetPriority(BG_JOB_PRIORITY value) override;
    HRESULT STDMETHODCALLTYPE GetPriority(BG_JOB_PRIORITY* value) override;
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(ULONG value) override;
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(ULONG* value) override;
    HRESULT STDMETHODCALLTYPE SetNotifyInterface(IUnknown* value) override;
    HRESULT STDMETHODCALLTYPE GetNotifyInterface(IUnknown** value) override;
    HRESULT STDMETHODCALLTYPE SetMinimumRetryDelay(ULONG seconds) override;
    HRESULT STDMETHODCALLTYPE GetMinimumRetryDelay(ULONG* seconds) override;
    HRESULT STDMETHODCALLTYPE SetNoProgressTimeout(ULONG seconds) override;
    HRESULT STDMETHODCALLTYPE GetNoProgressTimeout(ULONG* seconds) override;
    HRESULT STDMETHODCALLTYPE GetErrorCount(ULONG* value) override;
    HRESULT STDMETHODCALLTYPE SetProxySettings(BG_JOB_PROXY_USAGE usage, const WCHAR* list,
                                               const WCHAR* bypass) override;
    HRESULT STDMETHODCALLTYPE GetProxySettings(BG_JOB_PROXY_USAGE* usage, LPWSTR* list,
                                               LPWSTR* bypass) override;
    HRESULT STDMETHODCALLTYPE TakeOwnership() override;
    HRESULT STDMETHODCALLTYPE SetNotifyCmdLine(LPCWSTR program, LPCWSTR parameters) override;
    HRESULT STDMETHODCALLTYPE GetNotifyCmdLine(LPWSTR* program, LPWSTR* parameters) override;
    HRESULT STDMETHODCALLTYPE GetReplyProgress(BG_JOB_REPLY_PROGRESS* progress) override;
    HRESULT STDMETHODCALLTYPE GetReplyData(byte** buffer, UINT64* length) override;
    HRESULT STDMETHODCALLTYPE SetReplyFileName(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetReplyFileName(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE SetCredentials(BG_AUTH_CREDENTIALS* credentials) override;
    HRESULT STDMETHODCALLTYPE RemoveCredentials(BG_AUTH_TARGET target,
                                                BG_AUTH_SCHEME scheme) override;
    HRESULT STDMETHODCALLTYPE ReplaceRemotePrefix(LPCWSTR oldPrefix, LPCWSTR newPrefix) override;
    HRESULT STDMETHODCALLTYPE AddFileWithRanges(LPCWSTR remoteUrl, LPCWSTR localName,
                                                DWORD rangeCount, BG_FILE_RANGE ranges[]) override;
    HRESULT STDMETHODCALLTYPE SetFileACLFlags(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetFileACLFlags(DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE SetPeerCachingFlags(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetPeerCachingFlags(DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetOwnerIntegrityLevel(ULONG* level) override;
    HRESULT STDMETHODCALLTYPE GetOwnerElevationState(WINBOOL* elevated) override;
    HRESULT STDMETHODCALLTYPE SetMaximumDownloadTime(ULONG timeout) override;
    HRESULT STDMETHODCALLTYPE GetMaximumDownloadTime(ULONG* timeout) override;
    HRESULT STDMETHODCALLTYPE SetProperty(BITS_JOB_PROPERTY_ID id,
                                          BITS_JOB_PROPERTY_VALUE value) override;
    HRESULT STDMETHODCALLTYPE GetProperty(BITS_JOB_PROPERTY_ID id,
                                          BITS_JOB_PROPERTY_VALUE* value) override;

private:
    ~StandinJob();
    static DWORD WINAPI threadMain(void* parameter);
    void run();
    // Waits until the time (GetTickCount64) or a cancel; false on a cancel.
    bool sleepUntil(ULONGLONG when);
    void setState(BG_JOB_STATE next);
    void notify(bool transferred);
    void deleteTemp();
    // Under the job's lock.
    BG_FILE_PROGRESS heldProgress() const;
    // An ended job lets go of its callback at once, as the service's do: its transfer thread
    // may outlive the callback's owner. Called under the job's lock.
    void dropNotifyInterface();
    // A plain property's set and get under the job's lock, where a kill cannot come between
    // the look at the process and the property.
    template <typename T> HRESULT store(T& field, T value)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (dead())
        {
            return deadCall();
        }
        field = value;
        return S_OK;
    }
    template <typename T> HRESULT load(const T& field, T* value) const
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (dead())
        {
            return deadCall();
        }
        *value = field;
        return S_OK;
    }

    const GUID id;
    const BitsStandinOptions options;
    mutable std::mutex lock;
    std::wstring displayName, description, remote, local, temp;
    BG_JOB_STATE state = BG_JOB_STATE_SUSPENDED;
    ULONG notifyFlags = BG_NOTIFY_JOB_TRANSFERRED | BG_NOTIFY_JOB_ERROR;
    IUnknown* notifyInterface = nullptr;
    ULONG retryDelaySeconds;
    ULONG noProgressSeconds;
    UINT64 bytesTotal = BG_SIZE_UNKNOWN;
    UINT64 bytesTransferred = 0;
    UINT64 maxDownload = 0;
    ULONG errorCount = 0;
    TransferOutcome lastError;
    std::atomic<bool> cancelled{false};
    // The transfer thread has not ended yet.
    bool running = false;
    HANDLE wake;
    HANDLE thread = nullptr;
};

// One attempt at the job's file: the answer goes into the job's temporary file.
TransferOutcome transferOnce(StandinJob& job);

} // namespace VnStandin
