#pragma once

// The control task's main loop: builds the host context, the HAL, the components and the
// engine; then, pass after pass, flushes the queued chip bytes, waits for one host event and
// dispatches it; then tears everything down, the engine before the HAL.

#include "Navtask/Hal/IHalManager.h"
#include "Navtask/HostContext.h"
#include "Navtask/LoopControl.h"

#include <VnEngine.h>

#include <boost/function.hpp>

#include <memory>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

constexpr std::uint16_t kRxSlice = 160; // the chip protocol's receive payload limit

// One start argument: (text, value).
struct StartArgument
{
    const char* text;
    const char* value;
};

using EngineCreate = VnEngine* (*)(VnConfigureFunc, VnEngineStoppedFunc, VnTimeMsFunc,
                                   VnChipWriteFunc, VnNvReadFunc, VnNvWriteFunc, VnXeoReadFunc,
                                   VnMemAllocFunc, VnMemFreeFunc);

// What the main loop is built from; the defaults are the product's.
struct MainLoopParts
{
    boost::function<std::unique_ptr<IHalManager>()> makeHal; // null: createHal
    EngineCreate createEngine = &VnEngine::Create;
    std::vector<HostComponent> components;              // the built-in components, in table order
    void (*sleepMs)(std::uint32_t ms) = nullptr;        // null: Sleep
    const RequestFactories* requestFactories = nullptr; // null: the engine's
};

std::uint32_t runMainLoop(HostContext& context, const MainLoopParts& parts, const char* jobText,
                          const char* jobName, int argumentCount, const StartArgument* arguments);

VnEngine* createMainContext(HostContext& context, const MainLoopParts& parts, const char* jobText,
                            const char* jobName, int argumentCount, const StartArgument* arguments);
void registerComponents(HostContext& context, const std::vector<HostComponent>& builtins);

// True when the loop must end.
bool dispatchHostEvent(VnEngine* engine, const NAVTASKRL_EVENT& event);
bool dispatchEngineEvent(VnEngine* engine, const NAVTASKRL_EVENT& event);
void dispatchComponentEvent(VnEngine* engine, const NAVTASKRL_EVENT& event);
// Never throws: a failure becomes VNCTEV_HAL_FATAL_ERROR in the record.
void waitAndFlush(HostContext& context, NAVTASKRL_EVENT& event, std::uint32_t timeoutMs) noexcept;

// Returns the last stop reason.
std::uint32_t destroyMainContext(HostContext& context, VnEngine* engine);

} // namespace Navtask
} // namespace Vantrel
