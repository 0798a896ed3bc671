#pragma once

// A host component: a part of the control task that the main loop creates, starts, feeds with
// the host events of its mask and stops. Any function may be absent.

#include "Navtask/Hal/HostEvent.h"

#include <cstdint>

class VnEngine;

namespace Vantrel
{
namespace Navtask
{

struct HostComponent
{
    void* (*create)();
    void (*stop)(void* instance, VnEngine* engine);
    // An additional value of the job file's "hal" element.
    void (*setValue)(void* instance, const char* name, const char* value);
    void (*start)(void* instance, VnEngine* engine);
    std::uint32_t eventMask; // VNCTEV_ bits of the events it takes
    void (*events)(void* instance, VnEngine* engine, const NAVTASKRL_EVENT* event);
};

constexpr int kMaxComponents = 8; // entries of the component table

// An entry that registers nothing: registration stops at the first one.
constexpr HostComponent kEmptyComponent = {nullptr, nullptr,     nullptr,
                                           nullptr, VNCTEV_NONE, nullptr};

} // namespace Navtask
} // namespace Vantrel
