#include "standins/bits/BitsStandin.h"

#include "standins/bits/StandinObjects.h"

#include <objbase.h>

namespace VnStandin
{

namespace
{

std::mutex optionsLock;
BitsStandinOptions currentOptions;
std::atomic<int> refusals{0};
// One kill at a time: each waits for the threads of the jobs it ended.
std::mutex killLock;

BitsStandinOptions options()
{
    const std::lock_guard<std::mutex> hold(optionsLock);
    return currentOptions;
}

bool refuseJob()
{
    int left = refusals;
    // Takes one refusal without going below zero, retrying when another thread changed the count
    // in between; with 2 left, two calls refuse and the third does not.
    while (left > 0 && !refusals.compare_exchange_weak(left, left - 1))
    {
    }
    return left > 0;
}

class StandinManager final : public StandinUnknown<IBackgroundCopyManager>
{
public:
    HRESULT STDMETHODCALLTYPE CreateJob(LPCWSTR name, BG_JOB_TYPE type, GUID* id,
                                        IBackgroundCopyJob** job) override
    {
        if (dead())
        {
            return deadCall(job);
        }
        if (name == nullptr || type != BG_JOB_TYPE_DOWNLOAD)
        {
            return E_INVALIDARG;
        }
        if (refuseJob())
        {
            *job = nullptr;
            return E_ACCESSDENIED;
        }
        if (FAILED(CoCreateGuid(id)))
        {
            return E_FAIL;
        }
        const BitsStandinOptions chosen = options();
        if (chosen.createJobMs != 0)
        {
            Sleep(chosen.createJobMs);
        }
        // The job takes the manager's generation, not the current one, so a kill during the sleep
        // above leaves it dead and addJob turns it away.
        auto* made = new StandinJob(name, *id, chosen, bornIn());
        if (!addJob(made))
        {
            // The process ended while the job was being made.
            made->Release();
            return deadCall(job);
        }
        *job = made;
        return S_OK;
    }
    // The table holds only the jobs of the latest process: a manager that a kill overtook
    // during the call finds none of them.
    HRESULT STDMETHODCALLTYPE GetJob(REFGUID id, IBackgroundCopyJob** job) override
    {
        if (dead())
        {
            return deadCall(job);
        }
        *job = nullptr;
        for (StandinJob* each : allJobs())
        {
            // The first match keeps the reference allJobs handed out, as the caller's; every other
            // job's reference is released.
            if (*job == nullptr && each->bornIn() == bornIn() && IsEqualGUID(each->jobId(), id))
            {
                *job = each;
            }
            else
            {
                each->Release();
            }
        }
        // An empty result caused by a kill mid-call fails as a dead call rather than as not found.
        if (*job == nullptr && dead())
        {
            return deadCall(job);
        }
        return *job ? S_OK : BG_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE EnumJobs(DWORD, IEnumBackgroundCopyJobs** jobs) override
    {
        if (dead())
        {
            return deadCall(jobs);
        }
        std::vector<IBackgroundCopyJob*> mine;
        for (StandinJob* each : allJobs())
        {
            if (each->bornIn() == bornIn())
            {
                mine.push_back(each);
            }
            else
            {
                each->Release();
            }
        }
        if (mine.empty() && dead())
        {
            return deadCall(jobs);
        }
        *jobs = new StandinEnum<IEnumBackgroundCopyJobs, IBackgroundCopyJob>(mine, bornIn());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorDescription(HRESULT, DWORD, LPWSTR*) override
    {
        return E_NOTIMPL;
    }

private:
    ~StandinManager() = default;
};

} // namespace

void setBitsStandinOptions(const BitsStandinOptions& chosen)
{
    const std::lock_guard<std::mutex> hold(optionsLock);
    currentOptions = chosen;
}

HRESULT createBitsStandin(IBackgroundCopyManager** manager)
{
    *manager = new StandinManager();
    return S_OK;
}

void cancelAllBitsStandinJobs()
{
    for (StandinJob* job : allJobs())
    {
        // Cancels and waits for the transfer thread before the table's handed-out reference goes.
        job->join(true);
        job->Release();
    }
}

void killBitsStandin(bool keepJobs)
{
    const std::lock_guard<std::mutex> one(killLock);
    std::vector<StandinJob*> listed, threaded;
    endProcess(listed, threaded);
    // Every old job lets go before any thread is waited for.
    for (StandinJob* job : listed)
    {
        job->endWithProcess();
    }
    for (StandinJob* job : threaded)
    {
        job->endWithProcess();
    }
    for (StandinJob* job : threaded)
    {
        job->join(false);
        job->Release();
    }
    for (StandinJob* job : listed)
    {
        bool restart = false;
        // A cancelled or acknowledged job yields no copy; with keepJobs set, its temporary file is
        // then left in place.
        StandinJob* kept = keepJobs ? job->remake(restart) : nullptr;
        if (kept)
        {
            if (restart)
            {
                // A job that was under way was remade suspended and starts its transfer over here.
                kept->Resume();
            }
            addJob(kept);
            kept->Release();
        }
        else if (!keepJobs)
        {
            job->discardTemp();
        }
        job->Release();
    }
}

void refuseBitsStandinJobs(int count)
{
    // Negative counts are stored as zero.
    refusals = count > 0 ? count : 0;
}

} // namespace VnStandin
