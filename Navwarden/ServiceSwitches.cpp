/*
 * Names the service's registry switch values and reads one switch.
 */
#include "Navwarden/ServiceSwitches.h"

#include "Navtask/Diagnostics/RegistryReader.h"

#include <cstdint>

namespace Vantrel
{
namespace Navwarden
{

const wchar_t filterDriverValue[] = L"FilterDriver";
const wchar_t sensorDriverValue[] = L"SensorDriver";
const wchar_t collectEphemerisPeriodValue[] = L"CollectEphemerisPeriodMinute";

bool readSwitch(HKEY navtaskKey, const wchar_t* name)
{
    std::uint8_t value = 0;
    // Only a successful read of a nonzero byte is on; a failed read is off, whatever value holds.
    return Registry::readByte(navtaskKey, name, value) && value != 0;
}

} // namespace Navwarden
} // namespace Vantrel
