#pragma once

// A control-pin driver on a CP210x bridge's GPIO latch. Which latch bit drives which chip pin
// comes from the registry. Without settings or without a bridge that has GPIO the driver is
// unavailable: writes pretend success, reads fail.

#include "Navtask/Hal/IGpioControlDriver.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Pinwork
{

class Cp210xGpioControlDriver : public Navtask::Hal::IGpioControlDriver
{
public:
    // Takes ownership of the port handle.
    explicit Cp210xGpioControlDriver(HANDLE port);
    ~Cp210xGpioControlDriver() override;
    Cp210xGpioControlDriver(const Cp210xGpioControlDriver&) = delete;
    Cp210xGpioControlDriver& operator=(const Cp210xGpioControlDriver&) = delete;

    bool readPin(Navtask::Hal::GpioPinId pin, std::uint8_t* state) override;
    std::wstring name() override;
    bool setPinHigh(Navtask::Hal::GpioPinId pin) override;
    bool setPinLow(Navtask::Hal::GpioPinId pin) override;
    bool notify() override;

    static constexpr std::uint8_t notConfigured = 255;

private:
    enum Control
    {
        corePin,
        resetPin,
        standbyPin,
        antennaPin,
        controlCount
    };

    void configure();
    void closePort();
    bool available() const { return port != INVALID_HANDLE_VALUE; }
    std::uint8_t lookUp(Navtask::Hal::GpioPinId pin) const;
    bool writeLatch(Navtask::Hal::GpioPinId pin, bool high);

    HANDLE port;
    std::uint8_t bits[controlCount];
    std::wstring bridgeName;
};

} // namespace Pinwork
} // namespace Vantrel
