#pragma once

// The one place where the host programs open a device and send it control requests: the HAL's
// GPS port and control-pin device, the NMEA sink and sensor drivers, the service's device watch.
// The GPS driver's devices do not exist everywhere the host is tested, so a test may swap these
// calls for its own (and must put the previous ones back).

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace DeviceIo
{

struct Calls
{
    HANDLE(WINAPI* open)
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* ioControl)
    (HANDLE device, DWORD code, LPVOID in, DWORD inBytes, LPVOID out, DWORD outBytes,
     LPDWORD returned, LPOVERLAPPED overlapped);
    // The result of an overlapped request, and cancelling the requests still pending.
    BOOL(WINAPI* overlappedResult)
    (HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);
    BOOL(WINAPI* cancel)(HANDLE device, LPOVERLAPPED overlapped);
};

// The platform's own calls until a test replaces them.
inline Calls& calls()
{
    static Calls current = {&CreateFileW, &DeviceIoControl, &GetOverlappedResult, &CancelIoEx};
    return current;
}

} // namespace DeviceIo
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
