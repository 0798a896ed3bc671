#pragma once

// The open GPS port, once per process while the HAL runs. The port closes when its last owner
// (the holder, the chipset, the read strategy) lets go. It is opened for overlapped I/O when
// the read strategy waits for the port's receive event (ReadStrategy\Type 1).

#include "Navtask/Hal/DeviceFile.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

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
