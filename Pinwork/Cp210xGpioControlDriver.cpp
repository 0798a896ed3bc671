/*
 * Drives a CP210x bridge's latch bits through the runtime library's port handle, mapping each
 * control pin to one latch bit. The constructor marks every control unconfigured and then runs
 * configure, which needs the registry key and a part number of 3 or 4; any failure closes the port
 * instead. setPinHigh, setPinLow and readPin look the pin up in controlSettings and then write a
 * one-bit mask or read the whole latch byte. When the port is unusable, writes still report
 * success while reads report failure.
 */
#include "Pinwork/Cp210xGpioControlDriver.h"

#include "Pinwork/Cp210xRuntime.h"
#include "Pinwork/DebugOutput.h"
#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"
#include "standins/atl/RegKey.h"

namespace Vantrel
{
namespace Pinwork
{

using Navtask::Hal::GpioPinId;

namespace
{

const wchar_t* const settingsKey = Names::RegistryKey::pinwork;

// Pairs a registry value name with the pin it configures.
struct ControlSetting
{
    const wchar_t* valueName;
    GpioPinId pin;
};

// In the order of the driver's members, which is also the order they are read in.
const ControlSetting controlSettings[] = {
    {L"CorePin", Navtask::Hal::GPIO_PIN_CORE},
    {L"ResetPin", Navtask::Hal::GPIO_PIN_RESET},
    {L"StandbyPin", Navtask::Hal::GPIO_PIN_STANDBY},
    {L"AntennaPin", Navtask::Hal::GPIO_PIN_ANTENNA},
};

constexpr std::uint8_t highestLatchBit = 3;

// A latch bit is one byte of binary data, 0 to 3; anything else leaves the pin unconfigured.
std::uint8_t readLatchBit(const ATL::CRegKey& key, const wchar_t* valueName)
{
    // A missing value, an unreadable one, or a value above 3 leaves the pin notConfigured.
    std::uint8_t bit = 0;
    if (!Registry::readByte(key, valueName, bit) || bit > highestLatchBit)
    {
        return Cp210xGpioControlDriver::notConfigured;
    }
    return bit;
}

} // namespace

// Every bit is set to notConfigured before configure, so any early return there leaves all pins
// unconfigured.
Cp210xGpioControlDriver::Cp210xGpioControlDriver(HANDLE port) : port(port)
{
    for (std::uint8_t& bit : bits)
    {
        bit = notConfigured;
    }
    configure();
}

Cp210xGpioControlDriver::~Cp210xGpioControlDriver()
{
    closePort();
}

// Resetting the handle makes a second call, such as the destructor's after a failed configure,
// close nothing.
void Cp210xGpioControlDriver::closePort()
{
    if (port != INVALID_HANDLE_VALUE)
    {
        CloseHandle(port);
    }
    port = INVALID_HANDLE_VALUE;
}

// Any failure leaves the driver unavailable rather than failing its creation.
void Cp210xGpioControlDriver::configure()
{
    ATL::CRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, settingsKey, KEY_READ);
    if (rc != ERROR_SUCCESS)
    {
        debugPrint(L"Registry key: %ls not set %d\n", settingsKey, static_cast<int>(rc));
        closePort();
        return;
    }

    BYTE partNumber = 0;
    if (CP210xRT_GetPartNumber(port, &partNumber) != 0)
    {
        debugPrint(L"CP210xRT_GetPartNumber failed\n");
        closePort();
        return;
    }
    // Parts 1 and 2 have no GPIO, and only 3 and 4 are accepted; 3 gives the name "CP2103".
    if (partNumber == 1 || partNumber == 2)
    {
        debugPrint(L"CP210%d does not support GPIO\n", partNumber);
        closePort();
        return;
    }
    if (partNumber != 3 && partNumber != 4)
    {
        debugPrint(L"%d as part number is not recognized\n", partNumber);
        closePort();
        return;
    }

    bridgeName = L"CP210" + std::to_wstring(partNumber);
    std::wstring controls = L"Controls:";
    // controlSettings and bits are indexed in parallel, one slot per control.
    for (int c = 0; c < controlCount; ++c)
    {
        bits[c] = readLatchBit(key, controlSettings[c].valueName);
        if (bits[c] != notConfigured)
        {
            controls += std::wstring(L" ") + controlSettings[c].valueName;
        }
    }
    debugPrint(L"%ls\n", controls.c_str());
}

// Linear search of controlSettings. A pin absent from the table, or present but unconfigured,
// yields notConfigured.
std::uint8_t Cp210xGpioControlDriver::lookUp(GpioPinId pin) const
{
    for (int c = 0; c < controlCount; ++c)
    {
        if (controlSettings[c].pin != pin)
        {
            continue;
        }
        if (bits[c] == notConfigured)
        {
            debugPrint(L"%ls not defined in registry or not supported\n",
                       controlSettings[c].valueName);
        }
        else
        {
            debugPrint(L"%ls\n", controlSettings[c].valueName);
        }
        return bits[c];
    }
    debugPrint(L"bit %d not defined in registry or not supported\n", static_cast<int>(pin));
    return notConfigured;
}

bool Cp210xGpioControlDriver::writeLatch(GpioPinId pin, bool high)
{
    // An unusable port still reports success for writes.
    if (!available())
    {
        debugPrint(L"GPIO not available (such as CP2101/2 or serial port), just fake that it did "
                   L"successfully.\n");
        return true;
    }
    // The antenna pin is refused before any lookup.
    if (pin == Navtask::Hal::GPIO_PIN_ANTENNA)
    {
        debugPrint(L"Writing to the output pin prohibited.\n");
        return false;
    }
    std::uint8_t bit = lookUp(pin);
    if (bit == notConfigured)
    {
        return false;
    }
    // Bit 2 gives mask 4. The value written is the mask when high and 0 when low, so the mask
    // names that one bit alone.
    WORD mask = static_cast<WORD>(1u << bit);
    debugPrint(L"mask = %d, set = %d\n", mask, high ? 1 : 0);
    return CP210xRT_WriteLatch(port, mask, high ? mask : 0) == 0;
}

bool Cp210xGpioControlDriver::setPinHigh(GpioPinId pin)
{
    return writeLatch(pin, true);
}

bool Cp210xGpioControlDriver::setPinLow(GpioPinId pin)
{
    return writeLatch(pin, false);
}

bool Cp210xGpioControlDriver::readPin(GpioPinId pin, std::uint8_t* state)
{
    // A null state is refused. When the port is unusable, the state is set to 0 and false is
    // returned.
    if (state == nullptr)
    {
        debugPrint(L"readPin without a place for the state\n");
        return false;
    }
    if (!available())
    {
        debugPrint(L"GPIO not available (such as CP2101/2 or serial port).\n");
        *state = 0;
        return false;
    }
    std::uint8_t bit = lookUp(pin);
    if (bit == notConfigured)
    {
        return false;
    }
    // The bit is taken from the whole latch byte: latch 0x05 with bit 2 gives state 1.
    BYTE latch = 0;
    if (CP210xRT_ReadLatch(port, &latch) != 0)
    {
        return false;
    }
    *state = (latch >> bit) & 1;
    debugPrint(L"bit = %d, pin = %d, latch = 0x%x, state = %d\n", static_cast<int>(pin), bit, latch,
               *state);
    return true;
}

std::wstring Cp210xGpioControlDriver::name()
{
    return bridgeName;
}

// Always succeeds; it does nothing else.
bool Cp210xGpioControlDriver::notify()
{
    return true;
}

} // namespace Pinwork
} // namespace Vantrel
