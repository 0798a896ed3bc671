#pragma once

// Stands in for the GPS driver's "\\.\GPS1" while it lives: overlapped requests stay pending
// until the test completes them (or only signals their event, as an incomplete completion);
// the sensor-child request completes at once. The device handle is an event, so it closes like
// a file.

#include "Navtask/Hal/DeviceIo.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace VnTest
{

class PendingDeviceFake
{
public:
    struct Request
    {
        DWORD code;
        DWORD inBytes;
        DWORD outBytes;
        bool overlapped;
    };

    PendingDeviceFake();
    ~PendingDeviceFake();
    PendingDeviceFake(const PendingDeviceFake&) = delete;
    PendingDeviceFake& operator=(const PendingDeviceFake&) = delete;

    // Set before the device is opened / the request is sent.
    bool missing = false;
    bool sensorChildFails = false;

    std::wstring openedName() const;
    DWORD openedFlags() const;
    std::vector<Request> requests() const;
    int requestsOf(DWORD code) const;
    bool isPending(DWORD code) const;
    int cancels() const;

    // Completes the pending request of that code: value in its output, bytes as its count.
    bool complete(DWORD code, DWORD value, DWORD bytes = sizeof(DWORD));
    // Signals the pending request's event without completing it.
    bool signalIncomplete(DWORD code);

private:
    struct Pending
    {
        OVERLAPPED* overlapped;
        void* out;
        DWORD outBytes;
        bool completed;
        DWORD bytes;
    };

    static HANDLE WINAPI open(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    static BOOL WINAPI ioControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                 LPOVERLAPPED);
    static BOOL WINAPI overlappedResult(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    static BOOL WINAPI cancel(HANDLE, LPOVERLAPPED);

    mutable std::mutex lock;
    std::wstring name;
    DWORD flags = 0;
    std::vector<Request> sent;
    std::map<DWORD, Pending> pending; // by control code
    int cancelCount = 0;
    Vantrel::Navtask::Hal::DeviceIo::Calls saved;
};

} // namespace VnTest
