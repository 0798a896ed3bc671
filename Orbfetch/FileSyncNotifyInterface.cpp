#include "Orbfetch/FileSyncNotifyInterface.h"

#include "Orbfetch/XferManager.h"

#include <objbase.h>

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

HRESULT CFileSyncNotifyInterface::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBackgroundCopyCallback))
    {
        *object = static_cast<IBackgroundCopyCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CFileSyncNotifyInterface::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refs));
}

ULONG CFileSyncNotifyInterface::Release()
{
    return static_cast<ULONG>(InterlockedDecrement(&m_refs));
}

HRESULT CFileSyncNotifyInterface::JobTransferred(IBackgroundCopyJob* job)
{
    if (m_manager)
        m_manager->CompleteJob(job);
    return S_OK;
}

HRESULT CFileSyncNotifyInterface::JobError(IBackgroundCopyJob* job, IBackgroundCopyError* error)
{
    ServiceText name, file, description;
    job->GetDisplayName(name.out());
    job->GetDescription(file.out());
    if (error)
        error->GetErrorDescription(LANGIDFROMLCID(GetThreadLocale()), description.out());
    ReportAppEvent(m_events, EVENTLOG_ERROR_TYPE, eventJobFailed, name.get(), file.get(),
                   description.get());
    job->Cancel();
    GUID id{};
    if (m_manager && SUCCEEDED(job->GetId(&id)))
        m_manager->FinishItem(id, E_FAIL);
    return S_OK;
}

HRESULT CFileSyncNotifyInterface::JobModification(IBackgroundCopyJob*, DWORD)
{
    return S_OK;
}

} // namespace Orbfetch
} // namespace Vantrel
