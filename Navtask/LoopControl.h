#pragma once

// The host's control codes: what the components ask of the main loop (an NV-ignore setting for
// the next NV read, the end of the task) without holding the loop itself.

#include <VnEngine.h>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

// Host control codes.
enum HostControlCode : std::uint32_t
{
    VNCTRL_NV_IGNORE = 0x800003, // u32 mask, u32 second mask, byte flag for the next NV read
    VNCTRL_QUIT = 0x800008,
};

// Applies a control code to the engine's host context; true while the loop is to go on.
bool handleControlCode(VnEngine* engine, std::uint32_t code, const void* data,
                       std::uint16_t length);
bool requestQuit(VnEngine* engine);

} // namespace Navtask
} // namespace Vantrel
