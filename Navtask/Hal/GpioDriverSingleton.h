#pragma once

// The control-pin driver, once per process while the HAL runs. "GpsControlPort" chooses it:
// "none:" sends pin requests to the GPS port's own driver, "dll:<file>" loads a plug-in that
// makes the driver, any other value names a control-pin device.

#include "Navtask/Hal/IGpioControlDriver.h"

#include <boost/shared_ptr.hpp>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class GpioDriverSingleton
{
public:
    typedef boost::shared_ptr<IGpioControlDriver> Pointer;

    // Creates the driver on the first call; throws the expression-check error when it cannot.
    static Pointer Instance();
    // Lets go of the driver; the next Instance() creates it again.
    static void destroyInstance();
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
