#pragma once

// The open GPS port, once per process while the HAL runs. The port closes when its last owner
// (the holder, the chipset, the read strategy) lets go.

#include <windows.h>

#include <boost/shared_ptr.hpp>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// A device or port file that closes its handle when destroyed. Opening and control requests
// go through the host's device I/O calls.
class DeviceFile
{
public:
    DeviceFile() = default;
    ~DeviceFile() { Close(); }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // 1 opened, 0 not (the system's error is left for GetLastError).
    BOOL Open(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    void Close();
    // Synchronous request.
    BOOL IoControl(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes);

    operator HANDLE() const { return handle; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Registry value under Software\Vantrel\Navtask naming the GPS port.
extern const wchar_t GPS_COM_PORT_PROPERTY[];
extern const wchar_t GPS_COM_PORT_DEFAULT[];

class GpsDriverSingleton
{
public:
    typedef boost::shared_ptr<DeviceFile> Pointer;

    // Opens the port on the first call; throws the expression-check error when it cannot.
    static Pointer Instance();
    // Lets go of the port; the next Instance() opens it again.
    static void destroyInstance();
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
