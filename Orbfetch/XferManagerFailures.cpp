/*
 * Turns a failed background-transfer job into a report and a cancellation. The free helpers read a
 * job's texts, its first file and that file's address through the service link, and each gives an
 * empty or null result when a call fails. ErrorDescription prefers the service's own text and
 * otherwise builds a line from the error code and the address. FailJob and failWatched both claim
 * the entry's finish first, by asking the job for its id or by the id stored when the job was
 * watched, so that the poll and the service's callback never finish one job twice. The caller that
 * wins reports the failure, then cancelFailed cancels the job and fails the entry.
 */
#include "Orbfetch/XferManager.h"

#include "Orbfetch/ComRef.h"

#include <objbase.h>

#include <cstdio>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// A text the service returned, freed with the task allocator; empty when the call failed.
class ServiceText
{
public:
    // The text is freed whether or not the call filled it; CoTaskMemFree accepts null.
    ~ServiceText() { CoTaskMemFree(text); }
    wchar_t** out() { return &text; }
    // Never null, so callers can build a std::wstring from it or test its first character
    // directly.
    const wchar_t* get() const { return text ? text : L""; }

private:
    wchar_t* text = nullptr;
};

} // namespace

std::wstring jobText(ServiceLink& link, IBackgroundCopyJob* job,
                     HRESULT (STDMETHODCALLTYPE IBackgroundCopyJob::*get)(LPWSTR*))
{
    ServiceText text;
    // The member pointer picks which text is read; a failed call, including one skipped on a lost
    // service, gives an empty text.
    if (FAILED(link.call(job, get, text.out())))
    {
        return std::wstring();
    }
    return text.get();
}

void ReportJobFailure(IAppEventSink& events, ServiceLink& link, IBackgroundCopyJob* job,
                      const std::wstring& description)
{
    // Both texts are read at report time, so a job whose service is gone reports empty names.
    const std::wstring name = jobText(link, job, &IBackgroundCopyJob::GetDisplayName);
    const std::wstring file = jobText(link, job, &IBackgroundCopyJob::GetDescription);
    ReportAppEvent(events, EVENTLOG_ERROR_TYPE, eventJobFailed, name.c_str(), file.c_str(),
                   description.c_str());
}

IBackgroundCopyFile* firstFileOf(ServiceLink& link, IBackgroundCopyJob* job)
{
    ComRef<IEnumBackgroundCopyFiles> files;
    ComRef<IBackgroundCopyFile> file;
    // Next must return exactly S_OK; S_FALSE, meaning no file is left, counts as no file just like
    // a failed call.
    if (FAILED(link.call(job, &IBackgroundCopyJob::EnumFiles, files.out())) || !files ||
        link.call(files.get(), &IEnumBackgroundCopyFiles::Next, 1, file.out(), nullptr) != S_OK)
    {
        return nullptr;
    }
    // detach hands the reference to the caller, so the ComRef does not release it on return.
    return file.detach();
}

std::wstring remoteNameOf(ServiceLink& link, IBackgroundCopyFile* file)
{
    ServiceText name;
    // A null file is accepted because ErrorDescription may pass a file it could not find.
    if (file == nullptr || FAILED(link.call(file, &IBackgroundCopyFile::GetRemoteName, name.out())))
    {
        return std::wstring();
    }
    return name.get();
}

std::wstring ErrorDescription(ServiceLink& link, IBackgroundCopyError* error,
                              IBackgroundCopyJob* job)
{
    ServiceText text;
    // An empty description is treated like a failed call, so it falls through to the
    // code-and-address line.
    if (error != nullptr &&
        SUCCEEDED(link.call(error, &IBackgroundCopyError::GetErrorDescription,
                            LANGIDFROMLCID(GetThreadLocale()), text.out())) &&
        *text.get() != L'\0')
    {
        return text.get();
    }
    // Wine's service describes no error: the code and the address tell what went wrong.
    HRESULT code = S_OK;
    BG_ERROR_CONTEXT context{};
    ComRef<IBackgroundCopyFile> file;
    // With no error object, or no readable code, the code stays S_OK and the line below says there
    // is no error code.
    if (error == nullptr ||
        FAILED(link.call(error, &IBackgroundCopyError::GetError, &context, &code)))
    {
        code = S_OK;
    }
    // When the error names no file, the job's first file supplies the address instead.
    if (error == nullptr || FAILED(link.call(error, &IBackgroundCopyError::GetFile, file.out())) ||
        !file)
    {
        *file.out() = firstFileOf(link, job);
    }
    wchar_t line[64] = L"No error code";
    // HRESULT_CODE keeps the low 16 bits: for 0x80190194, facility HTTP, the line reads "Error
    // 0x80190194 (HTTP status 404)".
    if (HRESULT_FACILITY(code) == FACILITY_HTTP && FAILED(code))
    {
        std::swprintf(line, 64, L"Error 0x%08lX (HTTP status %u)", static_cast<unsigned long>(code),
                      static_cast<unsigned>(HRESULT_CODE(code)));
    }
    else if (code != S_OK)
    {
        std::swprintf(line, 64, L"Error 0x%08lX", static_cast<unsigned long>(code));
    }
    // The address is empty when no file could be found, leaving the line ending in "while fetching
    // ".
    return line + std::wstring(L" while fetching ") + remoteNameOf(link, file.get());
}

std::wstring CXferManager::jobErrorText(IBackgroundCopyJob* job)
{
    ComRef<IBackgroundCopyError> error;
    // On failure the ComRef is reset to null, so ErrorDescription takes its code-and-address path.
    if (FAILED(m_link.call(job, &IBackgroundCopyJob::GetError, error.out())))
    {
        error.reset();
    }
    return ErrorDescription(m_link, error.get(), job);
}

std::wstring CXferManager::oversize(IBackgroundCopyJob* job)
{
    BG_JOB_PROGRESS progress{};
    // Progress that cannot be read counts as within the bound; the next look tries again.
    if (FAILED(m_link.call(job, &IBackgroundCopyJob::GetProgress, &progress)))
    {
        return std::wstring();
    }
    return oversize(progress.BytesTotal, progress.BytesTransferred);
}

std::wstring CXferManager::oversize(UINT64 bytesTotal, UINT64 bytesTransferred) const
{
    // Either a known total above the bound or more bytes already received than the bound fails:
    // with the default 4194304, an unknown total with 4194305 bytes received fails, and so does an
    // announced 5 MB with nothing received yet.
    const bool announced = bytesTotal != BG_SIZE_UNKNOWN && bytesTotal > m_limits.maxBytes;
    if (!announced && bytesTransferred <= m_limits.maxBytes)
    {
        return std::wstring();
    }
    return L"The answer passes " + std::to_wstring(m_limits.maxBytes) +
           L" bytes: no predicted-orbit file is that large";
}

bool CXferManager::ClaimJob(IBackgroundCopyJob* job, boost::shared_ptr<CXferEntry>* entry)
{
    GUID id{};
    if (FAILED(m_link.call(job, &IBackgroundCopyJob::GetId, &id)))
    {
        // A lost service's job is left to its return: a call that failed because the service
        // went away is no end of the job.
        return !m_link.lost();
    }
    return claimById(id, entry);
}

bool CXferManager::claimById(const GUID& id, boost::shared_ptr<CXferEntry>* entry)
{
    *entry = m_list->FindByJobId(id);
    // A job no entry holds gives true with an empty entry; otherwise ClaimFinish lets only the
    // first caller for that id go on.
    return !*entry || (*entry)->ClaimFinish(id);
}

void CXferManager::FailJob(IBackgroundCopyJob* job, const std::wstring& description)
{
    boost::shared_ptr<CXferEntry> entry;
    if (!ClaimJob(job, &entry))
    {
        return;
    }
    // Reported only after the claim, so one failure is reported once.
    ReportJobFailure(m_events, m_link, job, description);
    cancelFailed(job, entry.get());
}

void CXferManager::failWatched(const WatchedJob& watched, const std::wstring& description)
{
    // Under Wine a call made while an answer arrives at full speed may wait for a connection
    // that the service opens only once the answer has ended: the failure is reported first,
    // from what was read before the job ran.
    boost::shared_ptr<CXferEntry> entry;
    // On a lost service nothing is reported or cancelled; the job is left to the service's return.
    if (m_link.lost() || !claimById(watched.id, &entry))
    {
        return;
    }
    ReportAppEvent(m_events, EVENTLOG_ERROR_TYPE, eventJobFailed, watched.name.c_str(),
                   watched.description.c_str(), description.c_str());
    // The job reference kept when it was watched is cancelled, with no fresh lookup.
    cancelFailed(watched.job.get(), entry.get());
}

void CXferManager::cancelFailed(IBackgroundCopyJob* job, CXferEntry* entry)
{
    // The service deletes what the job downloaded so far.
    m_link.call(job, &IBackgroundCopyJob::Cancel);
    if (entry)
    {
        // finishEntry with E_FAIL holds the entry back and finishes it as failed.
        finishEntry(*entry, E_FAIL);
    }
}

} // namespace Orbfetch
} // namespace Vantrel
