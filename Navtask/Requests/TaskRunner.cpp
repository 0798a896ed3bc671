/*
 * Plays the loaded job as a table-driven state machine: runTaskScript calls the step for
 * runner.state again and again until a step returns false, so one idle tick moves through as many
 * states as it can and stops at a request start, during the wait for the engine to stop, or after
 * asking to quit. There is one static TaskRunner, reset by createTaskRunner and bound to the host
 * context when attached. Each request gets a "req_brm" listener and a task slot from the request
 * starter; the slots are cleared when a new engine arrives.
 */
#include "Navtask/Requests/TaskRunner.h"

#include "Navtask/HostCallbacks.h"
#include "Navtask/LoopControl.h"
#include "Navtask/NvIgnoreData.h"
#include "Navtask/Requests/RequestListeners.h"
#include "Navtask/Requests/RequestStarter.h"
#include "Navtask/VnlText.h"

#include <cstdio>
#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const char kTaskRunnerListener[] = "req_brm"; // the NMEA processor of job requests
// Holds the fixed text, up to 319 name characters and two numbers; snprintf truncates anything
// longer.
constexpr std::size_t kTaskLineSize = 400;    // the task line with its 320-character name

// One step of the script: false when the tick ends here.
using Step = bool (*)(TaskRunner& runner, VnEngine* engine);

// No bounds check; every caller runs after startTask has checked currentTask.
JobTask& currentTask(TaskRunner& runner)
{
    return runner.tasks[runner.currentTask];
}

bool currentTaskValid(const TaskRunner& runner)
{
    return runner.currentTask >= 0 && runner.currentTask < kMaxTasks;
}

// After the NV settings: the assistance items first when there are any.
void toAssistanceOrRequests(TaskRunner& runner, JobTask& task)
{
    // With no assistance items the task goes straight to its requests, starting again at request
    // 0.
    if (task.asstCount <= 0)
    {
        task.requestIndex = 0;
        runner.state = RUNNER_REQUESTS;
    }
    else
    {
        task.asstIndex = 0;
        runner.state = RUNNER_ASSISTANCE;
    }
}

bool idle(TaskRunner&, VnEngine*)
{
    return false;
}

bool startJob(TaskRunner& runner, VnEngine*)
{
    runner.jobRepeatIndex = 0;
    runner.currentTask = 0;
    runner.state = RUNNER_START_TASK;
    return true;
}

bool startTask(TaskRunner& runner, VnEngine*)
{
    if (!currentTaskValid(runner))
    {
        runner.state = RUNNER_QUIT;
        return true;
    }
    JobTask& task = currentTask(runner);
    if (task.name[0] != '\0')
    {
        char line[kTaskLineSize];
        // %.*s reads at most 319 characters even when the name is not terminated. The count is
        // shown from 1: repeat index 0 of 3 prints "|1 of 3|".
        std::snprintf(line, sizeof line, "---TASK---<%.*s>---TASK---|%d of %d|\n",
                      kTaskNameSize - 1, task.name, task.repeatIndex + 1, task.repeatCount);
        writeVnlText(line);
    }
    // nvValue2 alone does not lead to the NV step; only the mask or the flag does.
    if (task.nvIgnoreMask != 0 || task.nvFlag != 0)
    {
        runner.state = RUNNER_NV_SETTINGS;
    }
    else
    {
        toAssistanceOrRequests(runner, task);
    }
    return true;
}

bool nvSettings(TaskRunner& runner, VnEngine* engine)
{
    JobTask& task = currentTask(runner);
    NvIgnoreSettings settings;
    settings.mask = task.nvIgnoreMask;
    settings.rtcErrorMs = task.nvValue2;
    settings.posError = task.nvFlag;
    std::uint8_t data[kNvIgnoreDataSize];
    packNvIgnore(settings, data);
    handleControlCode(engine, VNCTRL_NV_IGNORE, data, sizeof data);
    toAssistanceOrRequests(runner, task);
    return true;
}

void handOver(VnEngine* engine, const TaskAsstItem& item)
{
    if (item.kind == ASST_KIND_POSITION)
    {
        const VnAsstPos pos = {item.pos.lat, item.pos.lon, item.pos.alt, item.pos.horAcc,
                               item.pos.verAcc};
        engine->SetAsstPos(pos);
    }
    else if (item.kind == ASST_KIND_REF_FREQ)
    {
        VnRefFreqStatus status = {};
        status.offsetPpb = item.freq.offsetPpb;
        status.uncertaintyPpb = item.freq.uncPpb;
        status.status = item.freq.status;
        engine->RefFreqStatus(status);
    }
}

bool assistance(TaskRunner& runner, VnEngine* engine)
{
    JobTask& task = currentTask(runner);
    // Capped at kMaxAsstItems, so an asstCount above 5 cannot read past the array. Kinds other
    // than position and reference frequency do nothing in handOver.
    for (; task.asstIndex < task.asstCount && task.asstIndex < kMaxAsstItems; ++task.asstIndex)
    {
        handOver(engine, task.asst[task.asstIndex]);
    }
    task.requestIndex = 0;
    runner.state = RUNNER_REQUESTS;
    return true;
}

// One request per tick.
bool requests(TaskRunner& runner, VnEngine* engine)
{
    JobTask& task = currentTask(runner);
    if (task.requestIndex < 0 || task.requestIndex >= kMaxTaskRequests)
    {
        runner.state = RUNNER_WAIT_ENGINE;
        return true;
    }
    TaskSlot* slot = startTaskRunnerRequest(engine, task.requests[task.requestIndex]);
    // Stored even when null.
    task.slots[task.requestIndex] = slot;
    if (!slot)
    {
        runner.state = RUNNER_QUIT; // no listener or slot: the job ends
        // The tick ends here; the quit step runs on the next tick.
        return false;
    }
    ++task.requestIndex;
    if (task.requestIndex >= task.requestCount)
    {
        runner.state = RUNNER_WAIT_ENGINE;
    }
    // False even on success, so each tick starts only one request.
    return false;
}

void restartJob(TaskRunner& runner)
{
    for (JobTask& task : runner.tasks)
    {
        task.repeatIndex = 0;
        task.asstIndex = 0;
        task.requestIndex = 0;
    }
    runner.currentTask = 0;
}

// The task's requests are done when the engine has stopped (and with it the HAL).
bool waitEngine(TaskRunner& runner, VnEngine* engine)
{
    // Still running: keep waiting and look again on the next tick.
    if (contextOf(engine).halStarted)
    {
        return false;
    }
    JobTask& task = currentTask(runner);
    runner.state = RUNNER_START_TASK;
    // With repeatCount 2, the first pass leaves repeatIndex at 1, so the same task runs again.
    // After the second pass it is 2, and the runner moves to the next task. Repeat indexes are
    // reset only by restartJob.
    if (++task.repeatIndex < task.repeatCount)
    {
        return true;
    }
    if (++runner.currentTask < runner.taskCount)
    {
        return true;
    }
    // With jobRepeatCount -1, the index rises from 0 to 1, which is at least -1, so the runner
    // quits.
    if (++runner.jobRepeatIndex >= runner.jobRepeatCount)
    {
        runner.state = RUNNER_QUIT;
    }
    else
    {
        restartJob(runner);
    }
    return true;
}

bool quit(TaskRunner&, VnEngine* engine)
{
    // The state stays at quit, so every later tick asks again.
    requestQuit(engine);
    return false;
}

// Indexed by TaskRunnerState, so the order must follow its values 0 to 7.
const Step kSteps[] = {&idle,       &startJob, &startTask,  &nvSettings,
                       &assistance, &requests, &waitEngine, &quit};

TaskRunner theTaskRunner; // the process's one task runner; main thread only

void* createTaskRunnerInstance()
{
    return createTaskRunner();
}

// The job parser fills this runner's task list; without a job name it stays idle.
void attachTaskRunner(void* runner, HostContext& context)
{
    context.taskRunner = static_cast<TaskRunner*>(runner);
    if (context.taskRunner && context.jobName.empty())
    {
        context.taskRunner->state = RUNNER_IDLE;
    }
}

// A new engine holds none of the requests that the slots may still name.
void resetTaskSlots(void*, VnEngine* engine)
{
    clearTaskSlots(contextOf(engine));
}

} // namespace

TaskRunner* createTaskRunner()
{
    // Value-initialising zeroes every count, index, name and slot before the two fields are set.
    theTaskRunner = TaskRunner{};
    theTaskRunner.jobRepeatCount = -1;
    theTaskRunner.state = RUNNER_START_JOB;
    return &theTaskRunner;
}

void runTaskScript(void* instance, VnEngine* engine, const NAVTASKRL_EVENT*)
{
    TaskRunner* runner = static_cast<TaskRunner*>(instance);
    if (!runner || !engine)
    {
        return;
    }
    // A state beyond the table runs no step and ends the tick.
    while (runner->state < sizeof kSteps / sizeof kSteps[0] &&
           kSteps[runner->state](*runner, engine))
    {
    }
}

TaskSlot* startTaskRunnerRequest(VnEngine* engine, const TaskRequestSpec& setup)
{
    HostContext& context = contextOf(engine);
    RequestListener* listener = allocListener(context, kTaskRunnerListener);
    if (!listener)
    {
        return nullptr;
    }
    TaskSlot* slot = allocTaskSlot(engine, setup);
    if (!slot)
    {
        // Freed so that a failed slot allocation does not keep the listener taken.
        freeListener(*listener);
        return nullptr;
    }
    attachListener(*slot, *listener);
    // The start's outcome is not checked; the slot is returned whatever happened.
    startListenedRequest(engine, slot, *listener);
    return slot;
}

HostComponent taskRunnerComponent()
{
    return {
        &createTaskRunnerInstance, nullptr,         nullptr, nullptr, VNCTEV_NONE, &runTaskScript,
        &attachTaskRunner,         &resetTaskSlots, nullptr};
}

} // namespace Navtask
} // namespace Vantrel
