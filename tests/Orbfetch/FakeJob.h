/*
 * Two hand-written COM objects whose public fields are the test's controls. A test sets what the
 * calls will return before it gives the object to the code under test, then reads the counters and
 * the recorded credentials afterwards. Every string result is produced by taskCopy, so the caller
 * frees it as it would free a real one. Only the members with real bodies do anything; all the
 * others return E_NOTIMPL, so an unplanned call fails instead of appearing to work.
 */
#pragma once

// A transfer job and a job error that the test controls, for the service's calls this Wine does
// not make (job errors) or cannot show (credentials). Live on the stack: counting never frees.

#include <windows.h>

#include <bits.h>
#include <bits1_5.h>

#include <boost/function.hpp>

#include <cstring>
#include <string>

namespace VnTest
{

// A copy for a caller that frees it with the task allocator.
inline LPWSTR taskCopy(const std::wstring& text)
{
    // Room for the characters plus the terminator: "Xeo Files" has 9 characters, so 10 wide
    // characters, or 20 bytes, are requested.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    // If the allocation fails, the null pointer is returned as is, and the callers below still
    // report S_OK.
    if (copy)
    {
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    return copy;
}

class FakeJob : public IBackgroundCopyJob2
{
public:
    // GetId always copies this fixed value out.
    GUID id = {0x5401, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::wstring displayName = L"Xeo Files";
    bool hasDescription = true;
    std::wstring description;
    // Setting this to false makes the IBackgroundCopyJob2 query fail, for the path where a job
    // offers only the first interface.
    bool hasJob2 = true;
    // The value SetCredentials returns; the call is recorded either way.
    HRESULT credentialsResult = S_OK;
    int cancels = 0;
    int completes = 0;
    // Runs inside the first Complete, before that call returns S_OK; if it is empty, nothing runs.
    boost::function<void()> whileCompleting;
    int credentialCalls = 0;
    BG_AUTH_TARGET target{};
    BG_AUTH_SCHEME scheme{};
    std::wstring user, password;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // IBackgroundCopyJob2 derives from IBackgroundCopyJob, so one static_cast pointer serves
        // all three interfaces; IUnknown and the first interface are always granted.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IBackgroundCopyJob)) ||
            (hasJob2 && IsEqualIID(riid, __uuidof(IBackgroundCopyJob2))))
        {
            *object = static_cast<IBackgroundCopyJob2*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        ++cancels;
        return S_OK;
    }
    // The first Complete succeeds and runs whileCompleting, as another thread would run once
    // the service has acknowledged the job; later ones fail as the service's do.
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        // The count goes up on every call, failed ones included: the first call makes it 1 and
        // succeeds, the second makes it 2 and gets BG_E_INVALID_STATE.
        if (++completes > 1)
        {
            return BG_E_INVALID_STATE;
        }
        if (whileCompleting)
        {
            whileCompleting();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(GUID* value) override
    {
        *value = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* value) override
    {
        *value = taskCopy(displayName);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR* value) override
    {
        // Without a description the call fails and leaves *value unset.
        if (!hasDescription)
        {
            return E_FAIL;
        }
        *value = taskCopy(description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCredentials(BG_AUTH_CREDENTIALS* credentials) override
    {
        ++credentialCalls;
        // The target, the scheme and the Basic user name and password are copied, so a test can
        // read them after the caller's structure is gone.
        target = credentials->Target;
        scheme = credentials->Scheme;
        user = credentials->Credentials.Basic.UserName;
        password = credentials->Credentials.Basic.Password;
        return credentialsResult;
    }

    // Everything else this program never calls.
    HRESULT STDMETHODCALLTYPE AddFileSet(ULONG, BG_FILE_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFiles(IEnumBackgroundCopyFiles**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetType(BG_JOB_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProgress(BG_JOB_PROGRESS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimes(BG_JOB_TIMES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(BG_JOB_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetError(IBackgroundCopyError**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOwner(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPriority(BG_JOB_PRIORITY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPriority(BG_JOB_PRIORITY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyInterface(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNotifyInterface(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMinimumRetryDelay(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMinimumRetryDelay(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNoProgressTimeout(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNoProgressTimeout(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProxySettings(BG_JOB_PROXY_USAGE, const WCHAR*,
                                               const WCHAR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetProxySettings(BG_JOB_PROXY_USAGE*, LPWSTR*, LPWSTR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TakeOwnership() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyCmdLine(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNotifyCmdLine(LPWSTR*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetReplyProgress(BG_JOB_REPLY_PROGRESS*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetReplyData(byte**, UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetReplyFileName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetReplyFileName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveCredentials(BG_AUTH_TARGET, BG_AUTH_SCHEME) override
    {
        return E_NOTIMPL;
    }
};

class FakeError : public IBackgroundCopyError
{
public:
    std::wstring description;

    // Refuses every interface, IUnknown included, so only direct calls through this pointer work.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The language id is ignored; each call returns a new copy of description.
    HRESULT STDMETHODCALLTYPE GetErrorDescription(DWORD, LPWSTR* value) override
    {
        *value = taskCopy(description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetError(BG_ERROR_CONTEXT*, HRESULT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFile(IBackgroundCopyFile**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorContextDescription(DWORD, LPWSTR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetProtocol(LPWSTR*) override { return E_NOTIMPL; }
};

} // namespace VnTest
