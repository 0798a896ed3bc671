/*
 * While it lives, DeviceIoFake replaces the open and control-request entries of DeviceIo::calls()
 * with its own statics. It keeps the saved overlapped-result and cancel entries, and the
 * destructor restores everything saved. The statics reach the instance through active.
 */
#include "tests/Navtask/Hal/DeviceIoFake.h"

namespace VnTest
{

namespace
{
// Both statics dereference this without a check, so they may only be called while an instance
// exists.
DeviceIoFake* active = nullptr;
}

DeviceIoFake::DeviceIoFake() : saved(Vantrel::Navtask::Hal::DeviceIo::calls())
{
    active = this;
    Vantrel::Navtask::Hal::DeviceIo::calls() = {&DeviceIoFake::open, &DeviceIoFake::ioControl,
                                                saved.overlappedResult, saved.cancel};
}

DeviceIoFake::~DeviceIoFake()
{
    Vantrel::Navtask::Hal::DeviceIo::calls() = saved;
    active = nullptr;
}

HANDLE WINAPI DeviceIoFake::open(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                                 DWORD disposition, DWORD flags, HANDLE)
{
    // A failed open is not recorded; with openLimit 1, the first open succeeds and the second
    // fails.
    if (active->missing.count(name) != 0 || active->opens.size() >= active->openLimit)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Each open yields a new unsignalled auto-reset event.
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    active->opens.push_back(Open{name, access, share, disposition, flags, handle});
    return handle;
}

BOOL WINAPI DeviceIoFake::ioControl(HANDLE device, DWORD code, LPVOID in, DWORD inBytes, LPVOID,
                                    DWORD outBytes, LPDWORD returned, LPOVERLAPPED)
{
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    // The request is recorded and shown to onRequest before the failure check, so failing requests
    // appear too.
    active->requests.push_back(
        Request{device, code, std::vector<std::uint8_t>(bytes, bytes + inBytes), outBytes});
    if (active->onRequest)
    {
        active->onRequest(active->requests.back());
    }
    if (returned != nullptr)
    {
        *returned = 0;
    }
    if (active->requestsFail)
    {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

} // namespace VnTest
