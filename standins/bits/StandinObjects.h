#pragma once

// The stand-in service's small objects: a job's file, its error, the enumerators, and the
// process's table of jobs.

#include "standins/bits/StandinJob.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

namespace VnStandin
{

// The process's jobs, as the service lists them. A job of an ended process is not listed
// (false).
bool addJob(StandinJob* job);
void removeJob(StandinJob* job);
// Each with a reference the caller releases.
std::vector<StandinJob*> allJobs();
// Jobs whose transfer thread runs, listed or not, each held by its thread.
void addRunning(StandinJob* job);
void removeRunning(StandinJob* job);
// Held while a job calls its callback: a kill waits for the callbacks under way, but not for
// one on its own thread.
class CallbackTurn
{
public:
    CallbackTurn();
    ~CallbackTurn();
    CallbackTurn(const CallbackTurn&) = delete;
    CallbackTurn& operator=(const CallbackTurn&) = delete;

private:
    std::shared_lock<std::shared_timed_mutex> turn;
};
// Ends the service's process: every object made so far is dead from now on. Hands over the
// jobs it listed (with the table's references) and those whose transfer thread runs (each with
// a reference of its own).
void endProcess(std::vector<StandinJob*>& listed, std::vector<StandinJob*>& threaded);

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
    StandinEnum(std::vector<Item*> held, unsigned long born)
        : StandinUnknown<Enum>(born), items(std::move(held))
    {
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, Item** out, ULONG* fetched) override
    {
        if (this->dead())
        {
            for (ULONG i = 0; out && i < wanted; ++i)
            {
                out[i] = nullptr;
            }
            return deadCall();
        }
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
        if (this->dead())
        {
            return deadCall();
        }
        next = std::min<std::size_t>(items.size(), next + count);
        return next < items.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        if (this->dead())
        {
            return deadCall();
        }
        next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** copy) override
    {
        if (this->dead())
        {
            return deadCall(copy);
        }
        for (Item* item : items)
        {
            item->AddRef();
        }
        *copy = new StandinEnum(items, this->bornIn());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) override
    {
        if (this->dead())
        {
            return deadCall();
        }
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
