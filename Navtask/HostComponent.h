#pragma once

// A host component: a part of the control task that the main loop creates, starts, feeds with
// the host events of its mask and stops. Any function may be absent. The loop knows components
// only through this table: what one needs from the host record it takes in its own hooks.

#include "Navtask/Hal/HostEvent.h"

#include <cstdint>

class VnEngine;

namespace Vantrel
{
namespace Navtask
{

struct HostContext;

struct HostComponent
{
    void* (*create)();
    void (*stop)(void* instance, VnEngine* engine);
    // An additional value of the job file's "hal" element.
    void (*setValue)(void* instance, const char* name, const char* value);
    void (*start)(void* instance, VnEngine* engine);
    std::uint32_t eventMask; // VNCTEV_ bits of the events it takes
    void (*events)(void* instance, VnEngine* engine, const NAVTASKRL_EVENT* event);
    // After every component is created, before the job is parsed: joins the instance to the
    // host record (the task runner gives the parser its task list, idle without a job name).
    void (*attach)(void* instance, HostContext& context);
    // Once the engine is made, before any start: forgets what a former engine left behind.
    void (*reset)(void* instance, VnEngine* engine);
    // A start argument's text or an additional "hal" value's name, for the run-mode argument.
    void (*takeArgument)(void* instance, HostContext& context, const char* text);
};

constexpr int kMaxComponents = 8; // entries of the component table

// An entry that registers nothing: registration stops at the first one.
constexpr HostComponent kEmptyComponent = {nullptr, nullptr, nullptr, nullptr, VNCTEV_NONE,
                                           nullptr, nullptr, nullptr, nullptr};

} // namespace Navtask
} // namespace Vantrel
