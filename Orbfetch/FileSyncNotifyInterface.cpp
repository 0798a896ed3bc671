#include "Orbfetch/FileSyncNotifyInterface.h"

#include "Orbfetch/XferManager.h"

#include <objbase.h>

namespace Vantrel
{
namespace Orbfetch
{

HRESULT CFileSyncNotifyInterface::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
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
    {
        m_manager->CompleteJob(job);
    }
    return S_OK;
}

HRESULT CFileSyncNotifyInterface::JobError(IBackgroundCopyJob* job, IBackgroundCopyError* error)
{
    if (m_manager)
    {
        m_manager->FailJob(job, ErrorDescription(m_manager->link(), error, job));
        return S_OK;
    }
    // The manager is going: the service that calls is there, and no loss is looked for.
    ServiceLink unwatched;
    ReportJobFailure(m_events, unwatched, job, ErrorDescription(unwatched, error, job));
    job->Cancel();
    return S_OK;
}

HRESULT CFileSyncNotifyInterface::JobModification(IBackgroundCopyJob*, DWORD)
{
    return S_OK;
}

} // namespace Orbfetch
} // namespace Vantrel
