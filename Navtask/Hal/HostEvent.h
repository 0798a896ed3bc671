#pragma once

// The host event: what one pass of the control task's main loop has to handle. The HAL manager
// turns everything that happens on the main thread during a wait into one such record.

#include <cstdint>

// Event codes, one bit each; one code per event.
enum VnCtEvent : std::uint32_t
{
    VNCTEV_NONE = 0x1,            // nothing happened
    VNCTEV_HAL_FATAL_ERROR = 0x2, // the HAL failed; the main loop stops it
    VNCTEV_CHIPSET_DATA = 0x4,    // bytes from the chip: data and length
    VNCTEV_TIMEOUT = 0x10,        // the engine's wake-up time has come
    VNCTEV_CONTROL_TEXT = 0x20,   // a control sentence for the command interpreter
    VNCTEV_ENGINE_EVENT = 0x400,  // the engine asks for assistance data
    VNCTEV_RUN_MODE = 0x100000,   // a run-mode command: data points to it
};

struct NAVTASKRL_EVENT
{
    std::uint32_t code;
    // Meaningful for the codes that carry data; otherwise left from an earlier event.
    const void* data;
    std::uint16_t length;
};
