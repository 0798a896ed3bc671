#pragma once

// The control data of the NV-ignore code: what the next NV read is to leave out or distrust. A
// job task's start-up settings and the "startup" command pack it; the main loop unpacks it.

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

constexpr std::uint16_t kNvIgnoreDataSize = 9; // the control data's bytes that count

struct NvIgnoreSettings
{
    std::uint32_t mask = 0;       // the NV data to ignore ("ignore_*" bits)
    std::uint32_t rtcErrorMs = 0; // the clock's error to assume ("rtc_error_ms"); 0: none
    std::uint8_t posError = 0;    // nonzero: distrust the stored position ("pos_error")
};

void packNvIgnore(const NvIgnoreSettings& settings, std::uint8_t (&data)[kNvIgnoreDataSize]);
// False, and the settings untouched, when the data are too short to hold them.
bool unpackNvIgnore(const void* data, std::uint16_t length, NvIgnoreSettings& settings);

} // namespace Navtask
} // namespace Vantrel
