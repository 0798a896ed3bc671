#include "standins/bits/BitsStandin.h"

#include "standins/bits/StandinObjects.h"

#include <objbase.h>

namespace VnStandin
{

namespace
{

std::mutex optionsLock;
BitsStandinOptions currentOptions;

BitsStandinOptions options()
{
    const std::lock_guard<std::mutex> hold(optionsLock);
    return currentOptions;
}

class StandinManager final : public StandinUnknown<IBackgroundCopyManager>
{
public:
    HRESULT STDMETHODCALLTYPE CreateJob(LPCWSTR name, BG_JOB_TYPE type, GUID* id,
                                        IBackgroundCopyJob** job) override
    {
        if (name == nullptr || type != BG_JOB_TYPE_DOWNLOAD)
        {
            return E_INVALIDARG;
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
        auto* made = new StandinJob(name, *id, chosen);
        addJob(made);
        *job = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetJob(REFGUID id, IBackgroundCopyJob** job) override
    {
        *job = nullptr;
        for (StandinJob* each : allJobs())
        {
            GUID its{};
            each->GetId(&its);
            if (*job == nullptr && IsEqualGUID(its, id))
            {
                *job = each;
            }
            else
            {
                each->Release();
            }
        }
        return *job ? S_OK : BG_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE EnumJobs(DWORD, IEnumBackgroundCopyJobs** jobs) override
    {
        const std::vector<StandinJob*> all = allJobs();
        *jobs = new StandinEnum<IEnumBackgroundCopyJobs, IBackgroundCopyJob>(
            std::vector<IBackgroundCopyJob*>(all.begin(), all.end()));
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
        job->join(true);
        job->Release();
    }
}

} // namespace VnStandin
