/*
 * Keeps the process-wide job table and list of running jobs, implements the BITS file and error
 * interfaces over a job, and makes calls fail once the service's process has ended. Jobs enter the
 * table through addJob and leave through removeJob. endProcess hands the whole table to its caller
 * and advances the generation counter that standinGeneration reports. Callbacks hold a
 * CallbackTurn, a shared hold on the gate that endProcess takes exclusively, so an end waits for
 * the callbacks under way. Each call on a dead object goes through deadCall, which counts and
 * times it.
 */
#include "standins/bits/StandinObjects.h"

#include <chrono>
#include <cstdio>

namespace VnStandin
{

namespace
{

// A callback that keeps its thread past this does not hold up a kill longer.
constexpr std::chrono::milliseconds callbackWaitLimit{60000};

// Changed only under the table's lock, so that a job is listed only in its own process.
std::atomic<unsigned long> generation{0};
// Guards table, running and the generation bump in endProcess.
std::mutex tableLock;
// Each job with the table's reference.
std::vector<StandinJob*> table;
// Entries here hold no reference of their own, so endProcess takes one for each job it hands out.
std::vector<StandinJob*> running;
std::shared_timed_mutex gate;
// Set while this thread holds a CallbackTurn, so an endProcess called from inside a callback does
// not wait on its own shared hold.
thread_local bool inCallback = false;

std::atomic<unsigned long> deadCalls{0};
std::atomic<ULONGLONG> lastDeadCallTick{0};
// The next dead call is the one that finds the connection broken.
std::atomic<bool> firstDeadCall{true};

} // namespace

unsigned long standinGeneration()
{
    return generation;
}

HRESULT deadCall()
{
    const ULONGLONG now = GetTickCount64();
    ULONGLONG latest = lastDeadCallTick;
    // Moves the tick forward only; compare_exchange_weak reloads latest on failure, so the loop
    // ends once the stored value is at least now.
    while (latest < now && !lastDeadCallTick.compare_exchange_weak(latest, now))
    {
    }
    ++deadCalls;
    // Three dead calls after an endProcess give RPC_S_CALL_FAILED, then RPC_S_SERVER_UNAVAILABLE
    // twice.
    return firstDeadCall.exchange(false) ? HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)
                                         : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

unsigned long bitsStandinDeadCalls()
{
    return deadCalls;
}

ULONGLONG bitsStandinLastDeadCallTick()
{
    return lastDeadCallTick;
}

void resetBitsStandinDeadCalls()
{
    deadCalls = 0;
    lastDeadCallTick = 0;
    firstDeadCall = true;
}

bool addJob(StandinJob* job)
{
    const std::lock_guard<std::mutex> hold(tableLock);
    // Checked under the lock that endProcess holds while it bumps the generation and swaps the
    // table out, so a job either leaves with that table or is checked after the swap.
    if (job->dead())
    {
        return false;
    }
    // The table's reference, given back by removeJob or handed to endProcess's caller.
    job->AddRef();
    table.push_back(job);
    return true;
}

void removeJob(StandinJob* job)
{
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        const auto at = std::find(table.begin(), table.end(), job);
        if (at == table.end())
        {
            // The job is absent when endProcess already handed the table over; that reference
            // belongs to its caller now, so none is released here.
            return;
        }
        table.erase(at);
    }
    // Released after the lock is dropped, so a last release that destroys the job does not run
    // under tableLock.
    job->Release();
}

std::vector<StandinJob*> allJobs()
{
    const std::lock_guard<std::mutex> hold(tableLock);
    for (StandinJob* job : table)
    {
        job->AddRef();
    }
    return table;
}

void addRunning(StandinJob* job)
{
    const std::lock_guard<std::mutex> hold(tableLock);
    running.push_back(job);
}

void removeRunning(StandinJob* job)
{
    const std::lock_guard<std::mutex> hold(tableLock);
    const auto at = std::find(running.begin(), running.end(), job);
    if (at != running.end())
    {
        running.erase(at);
    }
}

CallbackTurn::CallbackTurn() : turn(gate)
{
    inCallback = true;
}

CallbackTurn::~CallbackTurn()
{
    inCallback = false;
}

void endProcess(std::vector<StandinJob*>& listed, std::vector<StandinJob*>& threaded)
{
    // No callback starts once the process has ended.
    std::unique_lock<std::shared_timed_mutex> calling(gate, std::defer_lock);
    if (!inCallback)
    {
        // The result is ignored: after callbackWaitLimit the end goes ahead with callbacks still
        // running. The exclusive hold lasts until endProcess returns.
        calling.try_lock_for(callbackWaitLimit);
    }
    const std::lock_guard<std::mutex> hold(tableLock);
    ++generation;
    firstDeadCall = true;
    // listed should come in empty, because its previous contents become the new table.
    listed.swap(table);
    for (StandinJob* job : running)
    {
        job->AddRef();
        threaded.push_back(job);
    }
}

// Takes the owner's generation and a reference to it, so the file cannot outlive its job.
StandinFile::StandinFile(StandinJob* owner) : StandinUnknown(owner->bornIn()), job(owner)
{
    job->AddRef();
}

StandinFile::~StandinFile()
{
    job->Release();
}

HRESULT StandinFile::GetRemoteName(LPWSTR* value)
{
    if (dead())
    {
        return deadCall(value);
    }
    *value = taskCopy(job->remoteName());
    return S_OK;
}

HRESULT StandinFile::GetLocalName(LPWSTR* value)
{
    if (dead())
    {
        return deadCall(value);
    }
    *value = taskCopy(job->localName());
    return S_OK;
}

HRESULT StandinFile::GetProgress(BG_FILE_PROGRESS* value)
{
    if (dead())
    {
        return deadCall();
    }
    *value = job->fileProgress();
    return S_OK;
}

StandinError::StandinError(StandinJob* owner, const TransferOutcome& what)
    : StandinUnknown(owner->bornIn()), job(owner), outcome(what)
{
    job->AddRef();
}

StandinError::~StandinError()
{
    job->Release();
}

HRESULT StandinError::GetError(BG_ERROR_CONTEXT* context, HRESULT* code)
{
    if (dead())
    {
        return deadCall();
    }
    *context = BG_ERROR_CONTEXT_REMOTE_FILE;
    *code = outcome.code;
    return S_OK;
}

HRESULT StandinError::GetFile(IBackgroundCopyFile** file)
{
    if (dead())
    {
        return deadCall(file);
    }
    *file = new StandinFile(job);
    return S_OK;
}

HRESULT StandinError::GetErrorDescription(DWORD, LPWSTR* text)
{
    if (dead())
    {
        return deadCall(text);
    }
    *text = taskCopy(outcome.description);
    return S_OK;
}

HRESULT StandinError::GetErrorContextDescription(DWORD, LPWSTR* text)
{
    if (dead())
    {
        return deadCall(text);
    }
    *text = taskCopy(L"The error occurred while the remote file was being processed.");
    return S_OK;
}

HRESULT StandinError::GetProtocol(LPWSTR* protocol)
{
    if (dead())
    {
        return deadCall(protocol);
    }
    *protocol = taskCopy(L"http");
    return S_OK;
}

} // namespace VnStandin
