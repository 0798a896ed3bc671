#pragma once

// The GPS port and the control-pin device: the host's file handle with the port's transfers and
// serial events on top. Opening and control requests go through the host's device I/O calls.
//
// A handle opened with FILE_FLAG_OVERLAPPED lets a port wait for its receive event while other
// threads write and drive pins; every call here then waits on its own OVERLAPPED, so callers
// stay synchronous either way. The transfer and serial-event calls are virtual so that tests
// can stand in a port for what a pseudo-terminal cannot show (driver errors, partial writes).

#include "Navtask/Hal/CFileT.h"

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class DeviceFile : public ATL::CFileT
{
public:
    DeviceFile() = default;
    virtual ~DeviceFile() = default;

    // 1 opened, 0 not (the system's error is left for GetLastError).
    BOOL Open(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    void Close();
    bool isOverlapped() const { return overlapped; }

    // Each returns the call's BOOL and leaves a failure's code for GetLastError.
    virtual BOOL IoControl(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes);
    // A read that the port's time-outs end before any byte came succeeds with 0 bytes.
    virtual BOOL Read(void* buffer, DWORD bytes, DWORD* read);
    virtual BOOL Write(const void* bytes, DWORD count, DWORD* written);
    virtual BOOL Flush();
    virtual BOOL WaitCommEvent(DWORD* mask);
    virtual BOOL SetCommMask(DWORD mask);
    // The serial set-up calls (DeviceFileSerial.cpp), virtual so a test can fail each one.
    virtual BOOL GetCommState(DCB* dcb);
    virtual BOOL SetCommState(DCB* dcb);
    virtual BOOL SetupComm(DWORD inQueue, DWORD outQueue);
    virtual BOOL PurgeComm(DWORD flags);
    virtual BOOL SetCommTimeouts(COMMTIMEOUTS* timeouts);
    virtual BOOL EscapeCommFunction(DWORD function);
    virtual BOOL GetCommProperties(COMMPROP* properties);
    virtual BOOL ClearCommError(DWORD* errors, COMSTAT* status);

private:
    bool overlapped = false;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
