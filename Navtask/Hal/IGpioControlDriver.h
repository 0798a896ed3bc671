#pragma once

// The control-pin driver: drives the chip's reset, standby and core pins and reads its antenna
// pin. Objects may live in a plug-in module; the slot order below is shared with it and must not
// change.

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

typedef std::uint32_t GpioPinId;

enum : GpioPinId
{
    GPIO_PIN_ANTENNA = 0, // read only
    GPIO_PIN_RESET = 4,
    GPIO_PIN_STANDBY = 5,
    GPIO_PIN_CORE = 6,
};

class IGpioControlDriver
{
public:
    virtual ~IGpioControlDriver() {}

    // state: 0 low, 1 high.
    virtual bool readPin(GpioPinId pin, std::uint8_t* state) = 0;
    virtual std::wstring name() { return std::wstring(); }
    virtual bool setPinHigh(GpioPinId pin) = 0;
    virtual bool setPinLow(GpioPinId pin) = 0;
    virtual bool notify() = 0;
};

// The plug-in's exports, looked up by these names.
typedef bool (*createGpioControlDriverFunc)(void** driver, void* portHandle);
typedef void (*deleteGpioControlDriverFunc)(void* driver);

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
