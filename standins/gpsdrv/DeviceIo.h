#pragma once

// The one place where the host opens a device and sends it control requests. The GPS driver's
// devices do not exist everywhere the host is tested, so a test may swap these two calls for its
// own (and must put the previous ones back).

#include <windows.h>

namespace Vantrel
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
};

// The platform's own calls until a test replaces them.
inline Calls& calls()
{
    static Calls current = {&CreateFileW, &DeviceIoControl};
    return current;
}

} // namespace DeviceIo
} // namespace Vantrel
