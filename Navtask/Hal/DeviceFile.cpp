/*
 * Wraps each transfer and serial-event call so that on a handle opened overlapped it is issued
 * with a fresh OVERLAPPED and waited for until it completes, while on a synchronous handle it is
 * passed straight through. Open records which kind of handle it got, every later call reads that
 * flag to choose the path, and Close clears it. Flush, SetCommMask and ClearCommError go straight
 * to the system.
 */
#include "Navtask/Hal/DeviceFile.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// One call on an overlapped handle, waited for on an event of its own.
class OverlappedCall
{
public:
    // A manual-reset event that starts unsignalled; io() zeroes the rest of the OVERLAPPED,
    // offsets included, before hEvent is set.
    OverlappedCall() : io() { io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~OverlappedCall()
    {
        if (io.hEvent != nullptr)
        {
            CloseHandle(io.hEvent);
        }
    }
    OverlappedCall(const OverlappedCall&) = delete;
    OverlappedCall& operator=(const OverlappedCall&) = delete;

    // start issues the call with the OVERLAPPED (or none on a synchronous handle); a call that
    // completed at once has already filled transferred.
    template <typename Start>
    static BOOL run(HANDLE handle, bool overlapped, DWORD* transferred, Start start)
    {
        if (!overlapped)
        {
            return start(nullptr);
        }
        OverlappedCall call;
        // Without an event the call is never issued, and GetLastError holds CreateEventW's code.
        if (call.io.hEvent == nullptr)
        {
            return FALSE;
        }
        // TRUE here means the call completed at once and start already wrote the byte count.
        if (start(&call.io))
        {
            return TRUE;
        }
        // Only a pending call goes on to wait; any other failure returns with its code.
        if (GetLastError() != ERROR_IO_PENDING)
        {
            return FALSE;
        }
        // GetOverlappedResult needs somewhere to put the count even when the caller passed none,
        // as WaitCommEvent does; waiting with TRUE keeps call and its OVERLAPPED alive until the
        // I/O ends.
        DWORD ignored = 0;
        return GetOverlappedResult(handle, &call.io, transferred ? transferred : &ignored, TRUE);
    }

private:
    OVERLAPPED io;
};

} // namespace

BOOL DeviceFile::Open(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Cleared before Create so that a failed open leaves the handle treated as synchronous.
    overlapped = false;
    if (!Create(name, access, share, disposition, flags))
    {
        return FALSE;
    }
    overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    return TRUE;
}

void DeviceFile::Close()
{
    CFileT::Close();
    overlapped = false;
}

BOOL DeviceFile::IoControl(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes)
{
    // The byte count is dropped; only success or failure reaches the caller.
    DWORD returned = 0;
    return OverlappedCall::run(
        *this, overlapped, &returned,
        [&](OVERLAPPED* io)
        { return CFileT::IoControl(code, in, inBytes, out, outBytes, &returned, io); });
}

BOOL DeviceFile::Read(void* buffer, DWORD bytes, DWORD* read)
{
    *read = 0;
    // read is filled either by the immediate completion or by GetOverlappedResult, and stays 0 on
    // failure.
    const BOOL done = OverlappedCall::run(*this, overlapped, read,
                                          [&](OVERLAPPED* io)
                                          { return ReadFile(*this, buffer, bytes, read, io); });
    // Wine ends an overlapped read that timed out empty with ERROR_TIMEOUT; Windows with 0 bytes.
    if (!done && overlapped && GetLastError() == ERROR_TIMEOUT)
    {
        *read = 0;
        return TRUE;
    }
    return done;
}

BOOL DeviceFile::Write(const void* bytes, DWORD count, DWORD* written)
{
    *written = 0;
    return OverlappedCall::run(*this, overlapped, written,
                               [&](OVERLAPPED* io)
                               { return WriteFile(*this, bytes, count, written, io); });
}

BOOL DeviceFile::Flush()
{
    return FlushFileBuffers(*this);
}

BOOL DeviceFile::WaitCommEvent(DWORD* mask)
{
    *mask = 0;
    // The system writes mask when the event arrives; run blocks until then, so the pointer stays
    // valid.
    return OverlappedCall::run(*this, overlapped, nullptr,
                               [&](OVERLAPPED* io) { return ::WaitCommEvent(*this, mask, io); });
}

BOOL DeviceFile::SetCommMask(DWORD mask)
{
    return ::SetCommMask(*this, mask);
}

BOOL DeviceFile::ClearCommError(DWORD* errors, COMSTAT* status)
{
    return ::ClearCommError(*this, errors, status);
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
