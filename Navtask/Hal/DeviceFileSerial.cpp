// The serial-port set-up calls of the port layer. Kept apart from the transfers: only the UART
// chipset uses them, once, before anything reads the port.

#include "Navtask/Hal/DeviceFile.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

BOOL DeviceFile::GetCommState(DCB* dcb)
{
    return ::GetCommState(*this, dcb);
}

BOOL DeviceFile::SetCommState(DCB* dcb)
{
    return ::SetCommState(*this, dcb);
}

BOOL DeviceFile::SetupComm(DWORD inQueue, DWORD outQueue)
{
    return ::SetupComm(*this, inQueue, outQueue);
}

BOOL DeviceFile::PurgeComm(DWORD flags)
{
    return ::PurgeComm(*this, flags);
}

BOOL DeviceFile::SetCommTimeouts(COMMTIMEOUTS* timeouts)
{
    return ::SetCommTimeouts(*this, timeouts);
}

BOOL DeviceFile::EscapeCommFunction(DWORD function)
{
    return ::EscapeCommFunction(*this, function);
}

BOOL DeviceFile::GetCommProperties(COMMPROP* properties)
{
    return ::GetCommProperties(*this, properties);
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
