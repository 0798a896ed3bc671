#pragma once

// The chipset of a receiver on a serial line, the HAL's default. Its construction puts the GPS
// port into the state the chip protocol needs: the speed from "Uart\GpsComSpeed", 8 data bits,
// no parity, one stop bit, driver queues, purged queues, the "Uart" time-outs and DTR raised.
// The port itself is the GPS port singleton's; this chipset neither opens nor closes it.
//
// The control-pin driver's notify is never called from here: with a UART the read strategy's
// notifications end in doNotifyDriver, which does nothing.

#include "Navtask/Hal/ChipsetBase.h"

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace Generic
{

// Under HKEY_LOCAL_MACHINE: the serial settings, each read with readUInt.
constexpr wchar_t UART_KEY[] = L"Software\\Vantrel\\Navtask\\Uart";
constexpr wchar_t UART_SPEED[] = L"GpsComSpeed";
constexpr std::uint32_t UART_SPEED_DEFAULT = 115200;
// The driver's receive and transmit queues, bytes.
constexpr DWORD UART_QUEUE_BYTES = 8192;

class UartChipset : public ChipsetBase
{
public:
    // Throws the expression-check error of the first set-up call that fails.
    UartChipset(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                const boost::shared_ptr<IPropertyBag>& propertyBag);
    // The same on a given port and driver.
    UartChipset(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                const boost::shared_ptr<DeviceFile>& gpsPort,
                const boost::shared_ptr<IGpioControlDriver>& gpioDriver);
    ~UartChipset() override;

protected:
    void doNotifyDriver() override {}

private:
    void configurePort();
};

} // namespace Generic
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
