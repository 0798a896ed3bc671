#pragma once

// A stand-in for the background-transfer service, in the test's own process, for what this
// Wine's service does not do: a failing transfer is retried by the service itself in the
// transient-error state until no progress was made for the job's no-progress time-out, and only
// then ends in the error state; a job's size is known from the answer's length as the transfer
// goes. Errors of the server (4xx) end the job at once, like the service's. Jobs download over
// WinHTTP into a hidden temporary file beside the local name, which Complete moves into place
// and Cancel deletes. The jobs are the process's, shared by every manager it makes; the
// callbacks run on each job's own transfer thread in the multithreaded apartment. The service's
// process can be killed and started again, as updates, an administrator or the service manager
// do, so that the objects made before fail as dead proxies do.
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
// Cancels every job of the current process; returns once their transfer threads have ended.
void cancelAllBitsStandinJobs();

// The service's process goes away and a new one takes its place. Every object made before is
// dead: each call on it but AddRef and Release fails, the first after the kill with
// RPC_S_CALL_FAILED and the later ones with RPC_S_SERVER_UNAVAILABLE, writing nothing back but
// null out-pointers. The old jobs let go of their callbacks and call none again. With keepJobs
// the new process reads the queue back: each job neither cancelled nor acknowledged is a new
// object with the same id and properties but no callback, one under way starting over from the
// first byte; without it the queue and the temporary files are gone. Returns once the old jobs'
// transfer threads have ended.
void killBitsStandin(bool keepJobs);
// Calls that reached dead objects since the start or the last reset, and GetTickCount64 at the
// latest one's entry (0: none).
unsigned long bitsStandinDeadCalls();
ULONGLONG bitsStandinLastDeadCallTick();
// Zeroes both; the next dead call is the first again (RPC_S_CALL_FAILED).
void resetBitsStandinDeadCalls();
// The next count CreateJob calls on a live manager fail with E_ACCESSDENIED and make no job, as
// the service's do with a full queue or a policy against it; 0 refuses none.
void refuseBitsStandinJobs(int count);

} // namespace VnStandin
