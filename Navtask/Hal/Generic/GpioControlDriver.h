#pragma once

// The device control-pin driver: pin requests go by device control code to a driver, the GPS
// port's own or a control-pin device.

#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/IGpioControlDriver.h"

#include <boost/shared_ptr.hpp>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace Generic
{

class GpioControlDriver : public IGpioControlDriver
{
public:
    // Throws the expression-check error when given no file.
    explicit GpioControlDriver(const boost::shared_ptr<DeviceFile>& deviceFile);

    // The driver has no pin to read: succeeds and leaves the state as it is.
    bool readPin(GpioPinId pin, std::uint8_t* state) override;
    bool setPinHigh(GpioPinId pin) override;
    bool setPinLow(GpioPinId pin) override;
    bool notify() override;

private:
    bool setPin(GpioPinId pin, std::uint32_t value);

    boost::shared_ptr<DeviceFile> gpioDriver;
};

} // namespace Generic
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
