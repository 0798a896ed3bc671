/*
 * Performs one HTTP or HTTPS GET of a job's remote name into its temporary file and reports the
 * result as a TransferOutcome. The URL is split, then a WinHTTP session, connection and request
 * are opened in turn, each in a wrapper that closes it on every return path. Status and length are
 * checked before the file is touched. The body is then streamed in chunks, with the stop request
 * checked before each read and progress noted after each write. Outcomes marked transient are the
 * ones the service tries again later.
 */
#include "standins/bits/StandinJob.h"

#include <winhttp.h>

#include <cstdio>
#include <vector>

namespace VnStandin
{

namespace
{

// The service's code for a server's answer with an HTTP error status: this base plus the
// status.
constexpr HRESULT httpErrorBase = static_cast<HRESULT>(0x80190000);
// Statuses from 400 up fail the transfer; only those from 500 up are marked transient.
constexpr DWORD firstErrorStatus = 400;
constexpr DWORD firstServerErrorStatus = 500;
constexpr DWORD readChunk = 64 * 1024;

// Declared as session, connection, request, these wrappers are destroyed in reverse, so each child
// handle closes before its parent.
class InternetHandle
{
public:
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle()
    {
        if (handle)
        {
            WinHttpCloseHandle(handle);
        }
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    HINTERNET handle;
};

class FileHandle
{
public:
    explicit FileHandle(HANDLE h) : handle(h) {}
    ~FileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
        {
            CloseHandle(handle);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

TransferOutcome failure(HRESULT code, bool transient, const std::wstring& what)
{
    TransferOutcome outcome;
    outcome.code = code;
    outcome.transient = transient;
    outcome.description = what;
    return outcome;
}

// A connection or answer that failed: the service tries again later.
TransferOutcome transientFailure(const wchar_t* step)
{
    // Read first, before swprintf can overwrite the thread's last error.
    const DWORD error = GetLastError();
    wchar_t text[160] = {};
    swprintf(text, 160, L"%ls failed with WinHTTP error %lu", step,
             static_cast<unsigned long>(error));
    return failure(HRESULT_FROM_WIN32(error), true, text);
}

// An answer past the job's maximum download size: refused before it is written.
TransferOutcome tooLarge()
{
    return failure(BG_E_TOO_LARGE, false,
                   L"The file is larger than the job's maximum download size");
}

bool queryNumber(HINTERNET request, DWORD what, DWORD& value)
{
    DWORD bytes = sizeof value;
    return WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &value, &bytes,
                               WINHTTP_NO_HEADER_INDEX) != FALSE;
}

} // namespace

TransferOutcome transferOnce(StandinJob& job)
{
    const std::wstring url = job.remoteName();
    // Progress starts over on each attempt: unknown total, zero bytes.
    job.noteTotal(BG_SIZE_UNKNOWN);
    job.noteBytes(0);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {}, path[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    // Host and path must fit the 256- and 2048-character buffers; a URL that does not fit, or does
    // not parse, fails here and is not retried.
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
    {
        return failure(E_INVALIDARG, false, L"The remote name is not a URL");
    }
    InternetHandle session(WinHttpOpen(L"Microsoft BITS/7.8", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
    {
        return transientFailure(L"Opening a session");
    }
    const BitsStandinOptions& times = job.timings();
    // A resolve time-out of 0 means no limit; connect, send and receive use the job's timings.
    WinHttpSetTimeouts(session.get(), 0, static_cast<int>(times.connectTimeoutMs),
                       static_cast<int>(times.receiveTimeoutMs),
                       static_cast<int>(times.receiveTimeoutMs));
    InternetHandle connection(WinHttpConnect(session.get(), host, parts.nPort, 0));
    if (!connection)
    {
        return transientFailure(L"Connecting");
    }
    InternetHandle request(WinHttpOpenRequest(
        connection.get(), L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
    {
        return transientFailure(L"Opening the request");
    }
    // The wait for the answer's head has a time-out of its own.
    DWORD receiveMs = times.receiveTimeoutMs;
    WinHttpSetTimeouts(request.get(), 0, static_cast<int>(times.connectTimeoutMs),
                       static_cast<int>(times.receiveTimeoutMs),
                       static_cast<int>(times.receiveTimeoutMs));
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receiveMs,
                     sizeof receiveMs);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    {
        return transientFailure(L"Sending the request");
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr))
    {
        return transientFailure(L"Receiving the answer");
    }
    DWORD status = 0;
    if (!queryNumber(request.get(), WINHTTP_QUERY_STATUS_CODE, status))
    {
        return transientFailure(L"Reading the status");
    }
    if (status >= firstErrorStatus)
    {
        wchar_t text[80] = {};
        swprintf(text, 80, L"HTTP status %lu", static_cast<unsigned long>(status));
        // A 404 gives 0x80190000 + 0x194 = 0x80190194, not transient; a 503 gives 0x801901F7,
        // transient.
        return failure(httpErrorBase + static_cast<HRESULT>(status),
                       status >= firstServerErrorStatus, text);
    }
    DWORD length = 0;
    const bool known = queryNumber(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, length);
    const UINT64 limit = job.maxDownloadBytes();
    // A limit of 0 means none. A known length is checked here, before the file exists; without one
    // the loop enforces the limit per chunk.
    if (limit != 0 && known && length > limit)
    {
        return tooLarge();
    }
    job.noteTotal(known ? length : BG_SIZE_UNKNOWN);

    const std::wstring temp = job.tempName();
    TransferOutcome outcome;
    // A job whose process ended leaves its file as it was.
    if (job.stopRequested())
    {
        // The outcome is still default-constructed: nothing received and the file not opened.
        return outcome;
    }
    {
        // CREATE_ALWAYS truncates what an earlier attempt left; the block closes the file before
        // the length check.
        FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE)
        {
            return failure(HRESULT_FROM_WIN32(GetLastError()), false,
                           L"The temporary file cannot be made");
        }
        std::vector<char> buffer(readChunk);
        for (;;)
        {
            if (job.stopRequested())
            {
                // The file keeps the bytes so far, and the outcome carries their count.
                return outcome;
            }
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), buffer.data(), readChunk, &read))
            {
                outcome = transientFailure(L"Reading the answer");
                break;
            }
            if (read == 0)
            {
                break;
            }
            // With limit 100000, 65536 bytes written and a read of 65536, the sum 131072 is past
            // the limit, so this chunk is not written and the file keeps the first 65536 bytes.
            if (limit != 0 && outcome.received + read > limit)
            {
                outcome = tooLarge();
                break;
            }
            DWORD written = 0;
            if (!WriteFile(file.get(), buffer.data(), read, &written, nullptr) || written != read)
            {
                outcome = failure(HRESULT_FROM_WIN32(GetLastError()), false,
                                  L"The temporary file cannot be written");
                break;
            }
            outcome.received += read;
            job.noteBytes(outcome.received);
        }
    }
    // With 1000 bytes announced and 600 read, the attempt is transient. failure() builds a fresh
    // outcome, so the received count is put back after it.
    if (SUCCEEDED(outcome.code) && known && outcome.received != length)
    {
        const UINT64 received = outcome.received;
        outcome = failure(HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE), true,
                          L"The answer ended before its length");
        outcome.received = received;
    }
    return outcome;
}

} // namespace VnStandin
