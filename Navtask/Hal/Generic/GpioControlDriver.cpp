/*
 * Turns pin requests into IOCTL_GPIO_SET_PIN calls on a device file, one record of pin id and
 * value per call, and logs each call with its last error; notify sends IOCTL_GPIO_NOTIFY with no
 * buffers.
 */
#include "Navtask/Hal/Generic/GpioControlDriver.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/GpsDeviceDriver.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace Generic
{

GpioControlDriver::GpioControlDriver(const boost::shared_ptr<DeviceFile>& deviceFile)
    : gpioDriver(deviceFile)
{
    // A null file throws here, so every later call uses gpioDriver without a check.
    checkExpression(static_cast<bool>(gpioDriver),
                    "Expression 'gpioDriver' failed in '.\\Hal\\Generic\\GpioControlDriver', "
                    "line: 22");
}

bool GpioControlDriver::readPin(GpioPinId, std::uint8_t*)
{
    return true;
}

bool GpioControlDriver::setPinHigh(GpioPinId pin)
{
    return setPin(pin, 1);
}

bool GpioControlDriver::setPinLow(GpioPinId pin)
{
    return setPin(pin, 0);
}

// Only the reset, standby and core pins are the driver's; other ids are not sent.
bool GpioControlDriver::setPin(GpioPinId pin, std::uint32_t value)
{
    if (pin < GPIO_PIN_RESET || pin > GPIO_PIN_CORE)
    {
        // Ids outside the range report success, so callers see no failure for a pin that is not
        // sent.
        return true;
    }
    const GpioSetPinRecord record = {pin, value};
    const bool done = gpioDriver->IoControl(IOCTL_GPIO_SET_PIN, &record, sizeof record, nullptr, 0);
    // Taken at once, before logging can change the thread's last error; 0 when the call succeeded.
    const DWORD error = done ? 0 : GetLastError();
    logLine(asicIoLog(), LogLevel::info,
            [&](std::wostream& line)
            {
                line << L"ChipsetBase::doPio: ioctl code 0x" << std::hex << IOCTL_GPIO_SET_PIN
                     << std::dec << L", {id " << record.pinId << L", value " << record.value
                     << L"}, last error " << error;
            });
    return done;
}

bool GpioControlDriver::notify()
{
    return gpioDriver->IoControl(IOCTL_GPIO_NOTIFY, nullptr, 0, nullptr, 0);
}

} // namespace Generic
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
