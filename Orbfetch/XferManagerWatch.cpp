#include "Orbfetch/XferManager.h"

#include <bits5_0.h>

#include <boost/make_shared.hpp>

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

void CXferManager::limitSize(IBackgroundCopyJob* job)
{
    // Windows 8 and later: the service refuses the answer itself, before any byte past the
    // bound is written, even an unannounced one.
    ComRef<IBackgroundCopyJob5> job5;
    if (FAILED(m_link.query(job, IID_IBackgroundCopyJob5, job5.outVoid())) || !job5)
    {
        return;
    }
    BITS_JOB_PROPERTY_VALUE value{};
    value.Uint64 = m_limits.maxBytes;
    m_link.call(job5.get(), &IBackgroundCopyJob5::SetProperty, BITS_JOB_PROPERTY_MAX_DOWNLOAD_SIZE,
                value);
}

boost::shared_ptr<CXferManager::WatchedJob> CXferManager::watch(IBackgroundCopyJob* job,
                                                                const GUID& id)
{
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
        for (const auto& watched : m_watched)
        {
            if (watched->id == id)
            {
                return watched;
            }
        }
    }
    // Read outside the lock, which the size watch takes for each look; the transfer thread
    // alone adds jobs.
    auto watched = boost::make_shared<WatchedJob>();
    watched->id = id;
    job->AddRef();
    *watched->job.out() = job;
    *watched->file.out() = firstFileOf(m_link, job);
    watched->name = jobText(m_link, job, &IBackgroundCopyJob::GetDisplayName);
    watched->description = jobText(m_link, job, &IBackgroundCopyJob::GetDescription);
    // Its first look, made here, also opens the way the size watch's looks take.
    BG_FILE_PROGRESS progress{};
    if (watched->file &&
        SUCCEEDED(m_link.call(watched->file.get(), &IBackgroundCopyFile::GetProgress, &progress)))
    {
        watched->bytes = progress.BytesTransferred;
    }
    watched->sinceTick = GetTickCount64();
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
    m_watched.push_back(watched);
    if (m_hWatchWake)
    {
        SetEvent(m_hWatchWake);
    }
    return watched;
}

void CXferManager::pruneWatched()
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
    const auto ended =
        std::stable_partition(m_watched.begin(), m_watched.end(),
                              [this](const boost::shared_ptr<WatchedJob>& watched)
                              {
                                  const auto entry = m_list->FindByJobId(watched->id);
                                  return entry && entry->dueIn() == CXferEntry::inTransfer;
                              });
    // Released by the transfer thread: a release is a call into the service too, and one made
    // beside the transfer thread's own may wait as long as a look would (see ServiceLink.h).
    m_unwatched.insert(m_unwatched.end(), ended, m_watched.end());
    m_watched.erase(ended, m_watched.end());
}

void CXferManager::releaseUnwatched()
{
    std::vector<boost::shared_ptr<WatchedJob>> unwatched;
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
        unwatched.swap(m_unwatched);
    }
}

void CXferManager::WatchSizes()
{
    pruneWatched();
    // The service's calls are made outside the lock: the transfer thread adds jobs meanwhile.
    std::vector<boost::shared_ptr<WatchedJob>> running;
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
        running = m_watched;
    }
    for (const auto& watched : running)
    {
        // The file's own progress: some services (Wine's) never give the job the answer's
        // announced length.
        BG_FILE_PROGRESS progress{};
        if (m_link.lost())
        {
            return;
        }
        if (!watched->file ||
            FAILED(m_link.call(watched->file.get(), &IBackgroundCopyFile::GetProgress, &progress)))
        {
            continue;
        }
        const std::wstring tooLarge = oversize(progress.BytesTotal, progress.BytesTransferred);
        if (!tooLarge.empty())
        {
            failWatched(*watched, tooLarge);
        }
    }
}

std::wstring CXferManager::stalled(IBackgroundCopyJob* job, const GUID& id, BG_JOB_STATE state)
{
    const boost::shared_ptr<WatchedJob> watched = watch(job, id);
    const ULONGLONG now = GetTickCount64();
    BG_FILE_PROGRESS progress{};
    if (!isRunning(state) ||
        (watched->file &&
         SUCCEEDED(
             m_link.call(watched->file.get(), &IBackgroundCopyFile::GetProgress, &progress)) &&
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
    return line + remoteNameOf(m_link, watched->file.get());
}

DWORD WINAPI CXferManager::sizeWatchMain(void* parameter)
{
    boost::shared_ptr<CXferManager> self = static_cast<CXferManager*>(parameter)->m_self;
    self->SizeWatchThread();
    return 0;
}

void CXferManager::SizeWatchThread()
{
    const HANDLE wakes[] = {m_hStopEvent, m_hWatchWake};
    for (;;)
    {
        // Asleep while nothing runs, and while the service is lost: its jobs are the transfer
        // thread's to drop, and a new one's are watched again once adopted.
        DWORD wait = INFINITE;
        {
            ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_watchLock);
            if (!m_watched.empty() && !m_link.lost())
            {
                wait = m_limits.sizeWatchMs;
            }
        }
        const DWORD woken = WaitForMultipleObjects(2, wakes, FALSE, wait);
        if (woken != WAIT_TIMEOUT && woken != WAIT_OBJECT_0 + 1)
        {
            return;
        }
        WatchSizes();
    }
}

} // namespace Orbfetch
} // namespace Vantrel
