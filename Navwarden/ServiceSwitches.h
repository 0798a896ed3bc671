#pragma once

// The two switches the service reads once at start from Software\Vantrel\Navtask.

#include <windows.h>

namespace Vantrel
{
namespace Navwarden
{

struct ServiceSwitches
{
    // "FilterDriver": the GPS filter driver is installed, so the device's open and close are
    // followed and no COM port is looked for.
    bool filterDriver = false;
    // "SensorDriver": the driver is asked to create its sensor child.
    bool sensorDriver = false;
};

// Each a one-byte REG_BINARY, nonzero = on; a missing value or another type is off.
bool readSwitch(HKEY navtaskKey, const wchar_t* name);

extern const wchar_t filterDriverValue[];
extern const wchar_t sensorDriverValue[];
// A REG_DWORD in minutes; absent, no periodic ephemeris collection.
extern const wchar_t collectEphemerisPeriodValue[];

} // namespace Navwarden
} // namespace Vantrel
