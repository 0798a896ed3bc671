#pragma once

// A stand-in for the background-transfer service, in the test's own process, for what this
// Wine's service does not do: a failing transfer is retried by the service itself in the
// transient-error state until no progress was made for the job's no-progress time-out, and only
// then ends in the error state; a job's size is known from the answer's length as the transfer
// goes. Errors of the server (4xx) end the job at once, like the service's. Jobs download over
// WinHTTP into a hidden temporary file beside the local name, which Complete moves into place
// and Cancel deletes. The jobs are the process's, shared by every manager it makes; the
// callbacks run on each job's own transfer thread in the multithreaded apartment.
//
// A test fixture, never shipped.

#include <windows.h>

#include <bits.h>

namespace VnStandin
{

struct BitsStandinOptions
{
    // The service's defaults for a new job.
    ULONG minimumRetryDelaySeconds = 600;
    ULONG noProgressTimeoutSeconds = 1209600;
    // WinHTTP's own defaults: a server that accepts and never answers is a transient error.
    DWORD connectTimeoutMs = 60000;
    DWORD receiveTimeoutMs = 30000;
    // As Windows 8 and later: jobs answer for the job interfaces up to the fifth, whose maximum
    // download size fails a job (BG_E_TOO_LARGE) before a byte past it is written.
    bool maxDownloadSize = false;
    // How long making a job takes: the real service writes its queue to disk then, and Wine's
    // spends about 0.1 s of calls on each job its client makes.
    DWORD createJobMs = 0;
};

// Sets the options for jobs made from now on.
void setBitsStandinOptions(const BitsStandinOptions& options);
// A manager over the process's jobs.
HRESULT createBitsStandin(IBackgroundCopyManager** manager);
// Cancels every job; returns once their transfer threads have ended.
void cancelAllBitsStandinJobs();

} // namespace VnStandin
