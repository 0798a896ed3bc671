#pragma once

// The job file's "hal" element as the HAL manager carries it. The job parser writes the
// attributes straight into it; the HAL manager never reads it (its own settings come from the
// registry), the control task reads cLogEnabled. Plain and packed: the layout is the record's
// contract with whoever holds the HAL by its address.

#include <cstddef>
#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

#pragma pack(push, 1)
struct HalSettings
{
    char acPortName[64];
    std::int32_t lBaudRate;
    char acNmeaOutName[64];
    std::uint8_t cLogEnabled; // when set, the engine's log lines are taken
    char acLogDirectory[256];
    char acLogFileName[256];
    char acXeoDir[256];
    char xeoFileName[256];
    char acNvStoDir[256];
    char acNvStoName[256];
};
#pragma pack(pop)

static_assert(offsetof(HalSettings, cLogEnabled) == 132, "HalSettings is packed");
static_assert(sizeof(HalSettings) == 133 + 6 * 256, "HalSettings is packed");

} // namespace Navtask
} // namespace Vantrel
