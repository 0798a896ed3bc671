#pragma once

// Stands in for the GPS driver's devices while it lives: records every open and control request
// and can make them fail. Opened "devices" are real event handles, so they can be duplicated
// and closed like files.

#include <windows.h>

#include <boost/function.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Navtask/Hal/DeviceIo.h"

namespace VnTest
{

class DeviceIoFake
{
public:
    struct Open
    {
        std::wstring name;
        DWORD access, share, disposition, flags;
        HANDLE handle;
    };
    struct Request
    {
        HANDLE device;
        DWORD code;
        std::vector<std::uint8_t> input;
        DWORD outBytes;
    };

    DeviceIoFake();
    ~DeviceIoFake();
    DeviceIoFake(const DeviceIoFake&) = delete;
    DeviceIoFake& operator=(const DeviceIoFake&) = delete;

    std::vector<Open> opens;
    std::vector<Request> requests;
    std::set<std::wstring> missing; // names that fail to open (lower case as the code passes)
    bool requestsFail = false;
    // Opens beyond this many fail like a missing device.
    std::size_t openLimit = static_cast<std::size_t>(-1);
    // Called with each request as it is recorded, to look around at that moment.
    boost::function<void(const Request&)> onRequest;

private:
    static HANDLE WINAPI open(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    static BOOL WINAPI ioControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                 LPOVERLAPPED);

    Vantrel::Navtask::Hal::DeviceIo::Calls saved;
};

} // namespace VnTest
