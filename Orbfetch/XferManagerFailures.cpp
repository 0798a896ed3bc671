#include "Orbfetch/XferManager.h"

#include "Orbfetch/ComRef.h"

#include <objbase.h>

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
    ~ServiceText() { CoTaskMemFree(text); }
    wchar_t** out() { return &text; }
    const wchar_t* get() const { return text ? text : L""; }

private:
    wchar_t* text = nullptr;
};

} // namespace

void ReportJobFailure(IAppEventSink& events, IBackgroundCopyJob* job,
                      const std::wstring& description)
{
    ServiceText name, file;
    job->GetDisplayName(name.out());
    job->GetDescription(file.out());
    ReportAppEvent(events, EVENTLOG_ERROR_TYPE, eventJobFailed, name.get(), file.get(),
                   description.c_str());
}

std::wstring ErrorDescription(IBackgroundCopyError* error)
{
    ServiceText text;
    if (error == nullptr ||
        FAILED(error->GetErrorDescription(LANGIDFROMLCID(GetThreadLocale()), text.out())))
    {
        return std::wstring();
    }
    return text.get();
}

std::wstring CXferManager::jobErrorText(IBackgroundCopyJob* job)
{
    ComRef<IBackgroundCopyError> error;
    if (FAILED(job->GetError(error.out())))
    {
        return std::wstring();
    }
    return ErrorDescription(error.get());
}

std::wstring CXferManager::oversize(IBackgroundCopyJob* job) const
{
    BG_JOB_PROGRESS progress{};
    if (FAILED(job->GetProgress(&progress)))
    {
        return std::wstring();
    }
    const bool announced =
        progress.BytesTotal != BG_SIZE_UNKNOWN && progress.BytesTotal > m_limits.maxBytes;
    if (!announced && progress.BytesTransferred <= m_limits.maxBytes)
    {
        return std::wstring();
    }
    return L"The answer passes " + std::to_wstring(m_limits.maxBytes) +
           L" bytes: no predicted-orbit file is that large";
}

bool CXferManager::ClaimJob(IBackgroundCopyJob* job, boost::shared_ptr<CXferEntry>* entry)
{
    GUID id{};
    if (FAILED(job->GetId(&id)))
    {
        return true;
    }
    *entry = m_list->FindByJobId(id);
    return !*entry || (*entry)->ClaimFinish(id);
}

void CXferManager::FailJob(IBackgroundCopyJob* job, const std::wstring& description)
{
    boost::shared_ptr<CXferEntry> entry;
    if (!ClaimJob(job, &entry))
    {
        return;
    }
    ReportJobFailure(m_events, job, description);
    // The service deletes what the job downloaded so far.
    job->Cancel();
    if (entry)
    {
        finishEntry(*entry, E_FAIL);
    }
}

} // namespace Orbfetch
} // namespace Vantrel
