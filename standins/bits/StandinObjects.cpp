#include "standins/bits/StandinObjects.h"

#include <cstdio>

namespace VnStandin
{

namespace
{

std::mutex tableLock;
// Each job with the table's reference.
std::vector<StandinJob*> table;

} // namespace

void addJob(StandinJob* job)
{
    const std::lock_guard<std::mutex> hold(tableLock);
    job->AddRef();
    table.push_back(job);
}

void removeJob(StandinJob* job)
{
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        const auto at = std::find(table.begin(), table.end(), job);
        if (at == table.end())
        {
            return;
        }
        table.erase(at);
    }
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

StandinFile::StandinFile(StandinJob* owner) : job(owner)
{
    job->AddRef();
}

StandinFile::~StandinFile()
{
    job->Release();
}

HRESULT StandinFile::GetRemoteName(LPWSTR* value)
{
    *value = taskCopy(job->remoteName());
    return S_OK;
}

HRESULT StandinFile::GetLocalName(LPWSTR* value)
{
    *value = taskCopy(job->localName());
    return S_OK;
}

HRESULT StandinFile::GetProgress(BG_FILE_PROGRESS* value)
{
    *value = job->fileProgress();
    return S_OK;
}

StandinError::StandinError(StandinJob* owner, const TransferOutcome& what)
    : job(owner), outcome(what)
{
    job->AddRef();
}

StandinError::~StandinError()
{
    job->Release();
}

HRESULT StandinError::GetError(BG_ERROR_CONTEXT* context, HRESULT* code)
{
    *context = BG_ERROR_CONTEXT_REMOTE_FILE;
    *code = outcome.code;
    return S_OK;
}

HRESULT StandinError::GetFile(IBackgroundCopyFile** file)
{
    *file = new StandinFile(job);
    return S_OK;
}

HRESULT StandinError::GetErrorDescription(DWORD, LPWSTR* text)
{
    *text = taskCopy(outcome.description);
    return S_OK;
}

HRESULT StandinError::GetErrorContextDescription(DWORD, LPWSTR* text)
{
    *text = taskCopy(L"The error occurred while the remote file was being processed.");
    return S_OK;
}

HRESULT StandinError::GetProtocol(LPWSTR* protocol)
{
    *protocol = taskCopy(L"http");
    return S_OK;
}

} // namespace VnStandin
