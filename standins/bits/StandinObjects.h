#pragma once

// The stand-in service's small objects: a job's file, its error, the enumerators, and the
// process's table of jobs.

#include "standins/bits/StandinJob.h"

#include <algorithm>
#include <vector>

namespace VnStandin
{

// The process's jobs, as the service lists them.
void addJob(StandinJob* job);
void removeJob(StandinJob* job);
// Each with a reference the caller releases.
std::vector<StandinJob*> allJobs();

class StandinFile final : public StandinUnknown<IBackgroundCopyFile>
{
public:
    explicit StandinFile(StandinJob* job);

    HRESULT STDMETHODCALLTYPE GetRemoteName(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetLocalName(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetProgress(BG_FILE_PROGRESS* value) override;

private:
    ~StandinFile();
    StandinJob* job;
};

class StandinError final : public StandinUnknown<IBackgroundCopyError>
{
public:
    StandinError(StandinJob* job, const TransferOutcome& outcome);

    HRESULT STDMETHODCALLTYPE GetError(BG_ERROR_CONTEXT* context, HRESULT* code) override;
    HRESULT STDMETHODCALLTYPE GetFile(IBackgroundCopyFile** file) override;
    HRESULT STDMETHODCALLTYPE GetErrorDescription(DWORD language, LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE GetErrorContextDescription(DWORD language, LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE GetProtocol(LPWSTR* protocol) override;

private:
    ~StandinError();
    StandinJob* job;
    TransferOutcome outcome;
};

// An enumerator over a fixed list, holding a reference to each item.
template <class Enum, class Item> class StandinEnum final : public StandinUnknown<Enum>
{
public:
    explicit StandinEnum(std::vector<Item*> held) : items(std::move(held)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, Item** out, ULONG* fetched) override
    {
        ULONG given = 0;
        while (given < wanted && next < items.size())
        {
            out[given] = items[next++];
            out[given++]->AddRef();
        }
        if (fetched)
        {
            *fetched = given;
        }
        return given == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        next = std::min<std::size_t>(items.size(), next + count);
        return next < items.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** copy) override
    {
        for (Item* item : items)
        {
            item->AddRef();
        }
        *copy = new StandinEnum(items);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) override
    {
        *count = static_cast<ULONG>(items.size());
        return S_OK;
    }

private:
    ~StandinEnum()
    {
        for (Item* item : items)
        {
            item->Release();
        }
    }
    std::vector<Item*> items;
    std::size_t next = 0;
};

} // namespace VnStandin
