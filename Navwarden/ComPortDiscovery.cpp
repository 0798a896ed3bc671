#include "Navwarden/ComPortDiscovery.h"

#include "Navwarden/NavtaskKey.h"
#include "Navwarden/Trace.h"
#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"

#include <cfgmgr32.h>
#include <process.h>

namespace Vantrel
{
namespace Navwarden
{

namespace
{

// The system's list of serial ports: value name the device, data the port's name.
const wchar_t serialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The bridge's device names, looked for in this order.
const wchar_t* const bridgeDevices[] = {L"\\Device\\Silabser0", L"\\Device\\slabser0"};
// A port name is read as at most 256 bytes, terminating zero included.
constexpr std::size_t portNameChars = 256 / sizeof(wchar_t) - 1;
// What a port name is prefixed with to make it a device path.
const wchar_t devicePrefix[] = L"\\\\.\\";

} // namespace

bool EnumerateHardware()
{
    DEVINST root = 0;
    return CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS &&
           CM_Reenumerate_DevNode(root, 0) == CR_SUCCESS;
}

ComPortDiscovery::ComPortDiscovery(const Enumerator& enumerate) : enumerate(enumerate), retry(true)
{
}

ComPortDiscovery::~ComPortDiscovery()
{
    // The thread uses this object: it must be gone before the object is.
    clearRetry();
    waitForEnd(INFINITE);
}

void ComPortDiscovery::startDiscoveryThread()
{
    if (thread.isSet())
    {
        return;
    }
    thread.reset(reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, 0, &ComPortDiscovery::MonitorGpsComPortThreadFuction, this, 0, nullptr)));
}

bool ComPortDiscovery::waitForEnd(DWORD milliseconds) const
{
    return !thread.isSet() || WaitForSingleObject(thread.get(), milliseconds) == WAIT_OBJECT_0;
}

unsigned __stdcall ComPortDiscovery::MonitorGpsComPortThreadFuction(void* self)
{
    static_cast<ComPortDiscovery*>(self)->discover();
    return 0;
}

void ComPortDiscovery::discover()
{
    trace("%s started\n", "MonitorGpsComPortThreadFuction");
    ATL::CRegKey serialComm;
    const LONG opened = serialComm.Open(HKEY_LOCAL_MACHINE, serialCommKey, KEY_READ);
    if (opened != ERROR_SUCCESS)
    {
        trace("Key HKLM\\%s read failed: %d\n", narrow(serialCommKey).c_str(),
              static_cast<int>(opened));
        return;
    }
    do
    {
        if (!enumerate())
        {
            trace("EnumerateHardware fail: %d\n", static_cast<int>(GetLastError()));
            return;
        }
        Sleep(passPauseMs);
        if (findPort(serialComm))
        {
            return;
        }
    } while (retry);
}

// True when a bridge's port was found (and the setting written or its failure reported).
bool ComPortDiscovery::findPort(HKEY serialComm)
{
    for (const wchar_t* device : bridgeDevices)
    {
        std::wstring port;
        if (Registry::readString(serialComm, device, portNameChars, port))
        {
            writePort(port);
            return true;
        }
        // The registry returns its error rather than setting the thread's last error.
        LONG error = Registry::query(serialComm, device, nullptr, nullptr, nullptr);
        if (error == ERROR_SUCCESS)
        {
            error = ERROR_INVALID_DATA;
        }
        trace("%s not detected: %d\n", narrow(device).c_str(), static_cast<int>(error));
    }
    return false;
}

void ComPortDiscovery::writePort(const std::wstring& port)
{
    retry = false;
    ATL::CRegKey navtask;
    if (!openNavtaskKey(navtask, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, "open"))
    {
        return;
    }
    const std::wstring value = devicePrefix + port;
    const LONG written = navtask.SetStringValue(Names::RegistryValue::gpsComPort, value.c_str());
    if (written == ERROR_SUCCESS)
    {
        trace("GpsComPort set to %s\n", narrow(value).c_str());
    }
    else
    {
        trace("Set HKLM\\%s\\GpsComPort failed: %d\n", narrow(Names::RegistryKey::navtask).c_str(),
              static_cast<int>(written));
    }
}

} // namespace Navwarden
} // namespace Vantrel
