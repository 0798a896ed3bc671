#include "Navtask/Hal/GpsDriverSingleton.h"

#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/DeviceIo.h"
#include "Navtask/SharedNames.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

const wchar_t GPS_COM_PORT_PROPERTY[] = L"GpsComPort";
const wchar_t GPS_COM_PORT_DEFAULT[] = L"GPS1:";

BOOL DeviceFile::Open(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    Close();
    handle = DeviceIo::calls().open(name, access, share, nullptr, disposition, flags, nullptr);
    return handle != INVALID_HANDLE_VALUE;
}

void DeviceFile::Close()
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

BOOL DeviceFile::IoControl(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes)
{
    DWORD returned = 0;
    return DeviceIo::calls().ioControl(handle, code, const_cast<void*>(in), inBytes, out, outBytes,
                                       &returned, nullptr);
}

namespace
{

GpsDriverSingleton::Pointer& holder()
{
    static GpsDriverSingleton::Pointer port;
    return port;
}

GpsDriverSingleton::Pointer openPort()
{
    RegistryPropertyBag settings(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, KEY_READ);
    GpsDriverSingleton::Pointer tmp(new DeviceFile);
    checkExpression(
        tmp->Open(settings.readString(GPS_COM_PORT_PROPERTY, GPS_COM_PORT_DEFAULT).c_str(),
                  GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                  0),
        "Expression 'tmp->Open( settings.readString(GPS_COM_PORT_PROPERTY, "
        "GPS_COM_PORT_DEFAULT).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | "
        "FILE_SHARE_WRITE, OPEN_EXISTING, 0)' failed in '.\\Hal\\GpsDriverSingleton', line: 30");
    return tmp;
}

} // namespace

GpsDriverSingleton::Pointer GpsDriverSingleton::Instance()
{
    Pointer& port = holder();
    if (!port)
        port = openPort();
    return port;
}

void GpsDriverSingleton::destroyInstance()
{
    holder().reset();
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
