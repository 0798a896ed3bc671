/*
 * Keeps one shared DeviceFile for the GPS port in a function-local static. Instance opens it on
 * first use: it reads the port name from the navtask registry key, with "GPS1:" as the default,
 * and reads the read-strategy type to pick the open flags. destroyInstance drops only the holder's
 * reference, so the port stays open while the chipset or the read strategy still holds it.
 */
#include "Navtask/Hal/GpsDriverSingleton.h"

#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "Navtask/SharedNames.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

const wchar_t GPS_COM_PORT_PROPERTY[] = L"GpsComPort";
const wchar_t GPS_COM_PORT_DEFAULT[] = L"GPS1:";

namespace
{

GpsDriverSingleton::Pointer& holder()
{
    // Built on the first call, so no order of static initialisation matters.
    static GpsDriverSingleton::Pointer port;
    return port;
}

// The receive-event strategy waits on the port while writes and pin requests go on, which a
// handle without overlapped I/O serialises behind the wait.
DWORD openFlags()
{
    RegistryPropertyBag strategy(HKEY_LOCAL_MACHINE, READ_STRATEGY_KEY, KEY_READ);
    const std::uint32_t type = strategy.readUInt(READ_STRATEGY_TYPE, READ_STRATEGY_WORKER_THREAD);
    // When no type is stored, READ_STRATEGY_WORKER_THREAD applies and the flags are 0. Only
    // READ_STRATEGY_RX_CHAR_THREAD gives FILE_FLAG_OVERLAPPED.
    return type == READ_STRATEGY_RX_CHAR_THREAD ? FILE_FLAG_OVERLAPPED : 0;
}

GpsDriverSingleton::Pointer openPort()
{
    RegistryPropertyBag settings(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, KEY_READ);
    const DWORD flags = openFlags();
    GpsDriverSingleton::Pointer tmp(new DeviceFile);
    // When Open fails, checkExpression throws, tmp frees the file and the holder stays empty, so
    // the next Instance tries to open the port again.
    checkExpression(
        tmp->Open(settings.readString(GPS_COM_PORT_PROPERTY, GPS_COM_PORT_DEFAULT).c_str(),
                  GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                  flags),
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
    {
        port = openPort();
    }
    return port;
}

void GpsDriverSingleton::destroyInstance()
{
    // A later Instance opens a new file, even while other owners still hold the old one.
    holder().reset();
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
