#pragma once

// The task runner, the first built-in component: one idle tick per main-loop pass plays the
// loaded job task by task (NV settings, assistance, requests one per tick, then the wait for the
// engine to stop), with task and job repeats, and asks the control task to quit at the end.

#include "Navtask/HostComponent.h"
#include "Navtask/HostContext.h"

namespace Vantrel
{
namespace Navtask
{

enum TaskRunnerState : std::uint32_t
{
    RUNNER_IDLE = 0,
    RUNNER_START_JOB = 1,
    RUNNER_START_TASK = 2,
    RUNNER_NV_SETTINGS = 3,
    RUNNER_ASSISTANCE = 4,
    RUNNER_REQUESTS = 5,
    RUNNER_WAIT_ENGINE = 6,
    RUNNER_QUIT = 7,
};

// The process's one task runner, reset: no job (repeat count -1), state 1.
TaskRunner* createTaskRunner();
// Its events function (idle ticks).
void runTaskScript(void* runner, VnEngine* engine, const NAVTASKRL_EVENT* event);
// A "req_brm" listener's request for the set-up: the slot, also when its start failed; null when
// no listener or no slot was free.
TaskSlot* startTaskRunnerRequest(VnEngine* engine, const TaskRequestSpec& setup);

HostComponent taskRunnerComponent();

} // namespace Navtask
} // namespace Vantrel
