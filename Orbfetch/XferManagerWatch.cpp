#include "Orbfetch/XferManager.h"

#include <bits5_0.h>

#include <algorithm>
#include <cstdio>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

const ULONGLONG msPerSecond = 1000;

bool isRunning(BG_JOB_STATE state)
{
    return state == BG_JOB_STATE_CONNECTING || state == BG_JOB_STATE_TRANSFERRING;
}

} // namespace

void CXferManager::limitSize(IBackgroundCopyJob* job) const
{
    // Windows 8 and later: the service refuses the answer itself, before any byte past the
    // bound is written, even an unannounced one.
    ComRef<IBackgroundCopyJob5> job5;
    if (FAILED(job->QueryInterface(IID_IBackgroundCopyJob5, job5.outVoid())) || !job5)
    {
        return;
    }
    BITS_JOB_PROPERTY_VALUE value{};
    value.Uint64 = m_limits.maxBytes;
    job5->SetProperty(BITS_JOB_PROPERTY_MAX_DOWNLOAD_SIZE, value);
}

CXferManager::WatchedJob* CXferManager::watch(IBackgroundCopyJob* job, const GUID& id)
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
    for (const auto& watched : m_watched)
    {
        if (watched->id == id)
        {
            return watched.get();
        }
    }
    auto watched = std::make_unique<WatchedJob>();
    watched->id = id;
    job->AddRef();
    *watched->job.out() = job;
    *watched->file.out() = firstFileOf(job);
    watched->sinceTick = GetTickCount64();
    m_watched.push_back(std::move(watched));
    return m_watched.back().get();
}

void CXferManager::pruneWatched()
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
    m_watched.erase(std::remove_if(m_watched.begin(), m_watched.end(),
                                   [this](const std::unique_ptr<WatchedJob>& watched)
                                   {
                                       const auto entry = m_list->FindByJobId(watched->id);
                                       return !entry || entry->dueIn() != CXferEntry::inTransfer;
                                   }),
                    m_watched.end());
}

void CXferManager::WatchSizes()
{
    pruneWatched();
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
    for (const auto& watched : m_watched)
    {
        // The file's own progress: some services (Wine's) never give the job the answer's
        // announced length.
        BG_FILE_PROGRESS progress{};
        if (!watched->file || FAILED(watched->file->GetProgress(&progress)))
        {
            continue;
        }
        const std::wstring tooLarge = oversize(progress.BytesTotal, progress.BytesTransferred);
        if (!tooLarge.empty())
        {
            FailJob(watched->job.get(), tooLarge);
        }
    }
}

std::wstring CXferManager::stalled(IBackgroundCopyJob* job, const GUID& id, BG_JOB_STATE state)
{
    WatchedJob* watched = watch(job, id);
    const ULONGLONG now = GetTickCount64();
    BG_FILE_PROGRESS progress{};
    if (!isRunning(state) || (watched->file && SUCCEEDED(watched->file->GetProgress(&progress)) &&
                              progress.BytesTransferred != watched->bytes))
    {
        watched->bytes = progress.BytesTransferred;
        watched->sinceTick = now;
        return std::wstring();
    }
    if (now - watched->sinceTick < m_limits.noProgressTimeoutSeconds * msPerSecond)
    {
        return std::wstring();
    }
    wchar_t line[64] = {};
    std::swprintf(line, 64, L"No progress for %lu s while fetching ",
                  static_cast<unsigned long>((now - watched->sinceTick) / msPerSecond));
    return line + remoteNameOf(watched->file.get());
}

bool CXferManager::waitWatching(std::uint64_t waitMs)
{
    const ULONGLONG end = GetTickCount64() + waitMs;
    for (;;)
    {
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
        {
            return true;
        }
        DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(end - now, INFINITE - 1));
        {
            ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
            if (!m_watched.empty())
            {
                slice = std::min(slice, m_limits.sizeWatchMs);
            }
        }
        if (WaitForSingleObject(m_hStopEvent, slice) != WAIT_TIMEOUT)
        {
            return false;
        }
        WatchSizes();
    }
}

} // namespace Orbfetch
} // namespace Vantrel
