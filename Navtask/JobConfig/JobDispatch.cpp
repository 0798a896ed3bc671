// Element dispatch: what each element's start and end tag does to the job structure. The
// attributes themselves are read by the one attribute loop, into the record each element fills.
#include "Navtask/JobConfig/JobParse.h"

#include "Navtask/JobConfig/JobValues.h"

#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// Used when a "pos" element gives no HorAcc or VerAcc.
constexpr double kDefaultHorAccM = 10000.0;      // an assistance position's horizontal accuracy
constexpr double kDefaultVerAccM = 3000.0;       // and its vertical accuracy
// Preset into a "freq" item's status before its attributes are read.
constexpr std::uint32_t kRefFreqStatusGiven = 4; // the status word of a given frequency offset

} // namespace

bool JobParse::jobOpen() const
{
    return state.elementState[ELEM_JOB] == TAG_START;
}

bool JobParse::taskOpen() const
{
    // The count check keeps currentTask inside runner.tasks, so every task child goes through this
    // test first.
    return jobOpen() && state.elementState[ELEM_TASK] == TAG_START && runner.taskCount < kMaxTasks;
}

JobTask& JobParse::currentTask()
{
    // Returns the slot being filled: a task is counted only at its end tag, so the open task
    // always sits at taskCount.
    return runner.tasks[runner.taskCount];
}

int JobParse::dispatch(TagKind kind, int element, const Token& keyword)
{
    // Until "vngps" has started, every element except "?xml" and "vngps" ends the parse with
    // JOB_BAD_VALUE.
    if (element != ELEM_XML && element != ELEM_VNGPS && state.elementState[ELEM_VNGPS] != TAG_START)
    {
        return reporter.report(JOB_BAD_VALUE, keyword.offset, "missed vngps token");
    }

    // Handlers may set this to TAG_END to keep an element closed, so everything inside it is
    // passed over.
    TagKind newState = kind;
    int result = JOB_OK;
    if (element == ELEM_JOB && kind == TAG_START)
    {
        result = startJob(keyword, newState);
    }
    else if (element == ELEM_HAL && kind == TAG_END)
    {
        // "hal" and "vnl" are read at their end tag and need no open job or task, wherever they
        // appear after "vngps".
        result = readAttributes(ELEM_HAL, &hal, 0);
    }
    else if (element == ELEM_VNL && kind == TAG_END)
    {
        result = readAttributes(ELEM_VNL, &context.jobConfig, 0);
    }
    else if (element == ELEM_TASK && jobOpen())
    {
        if (kind == TAG_START)
        {
            result = startTask(keyword, newState);
        }
        else if (kind == TAG_END && taskOpen())
        {
            // A task that startTask kept closed fails taskOpen and is not counted, leaving its
            // slot to be refilled by the next task.
            ++runner.taskCount;
        }
    }
    else if (taskOpen())
    {
        result = taskElement(kind, element, keyword, newState);
    }

    // On a negative result the element's state is left as it was, so a forced TAG_END takes effect
    // only on a non-negative result.
    if (result < 0)
    {
        return result;
    }
    state.elementState[element] = newState;
    state.keywords = nullptr;
    return result;
}

// A job of another id stays closed, so everything inside it is passed over.
int JobParse::startJob(const Token& keyword, TagKind& newState)
{
    IdAndRepeat job;
    int result = readAttributes(ELEM_JOB, &job, 0);
    if (result != JOB_OK)
    {
        return result;
    }
    // An empty job name matches no job, so every job is skipped and no task is loaded.
    if (context.jobName.empty() || job.id != context.jobName)
    {
        reporter.report(JOB_WARNING, keyword.offset,
                        formatText("token job %s is skipped, where JobXmlConfig %s", job.id.c_str(),
                                   context.jobName.c_str()));
        reporter.trace(formatText("%s token \"%s\" is skipped", tagKindName(TAG_START),
                                  kElements[ELEM_JOB].name));
        newState = TAG_END;
        return JOB_WARNING;
    }
    // The id is cut to the size of runner.jobName.
    copyCut(runner.jobName, sizeof(runner.jobName), job.id);
    reporter.trace(formatText("***  INIT: Job \"%s\"", runner.jobName));
    runner.jobRepeatCount = job.repeat;
    runner.taskCount = 0;
    // Clearing every element state also clears "vngps", which the gate in dispatch needs open, so
    // it is set again; dispatch then marks the job itself started.
    std::memset(state.elementState, 0, sizeof(state.elementState));
    state.elementState[ELEM_VNGPS] = TAG_START;
    state.requestOpen = false;
    return JOB_OK;
}

// A task that cannot be kept (no room, a bad id or repeat) stays closed and is not counted.
int JobParse::startTask(const Token& keyword, TagKind& newState)
{
    if (runner.taskCount >= kMaxTasks)
    {
        newState = TAG_END;
        return reporter.report(JOB_WARNING, keyword.offset,
                               formatText("job %s has more than %d tasks: task is dropped",
                                          runner.jobName, kMaxTasks));
    }
    JobTask& task = currentTask();
    // The slot is reset and its first request preset before attributes are read, so a task that
    // then fails still holds defaults, not the former task's data.
    task = JobTask{};
    task.repeatCount = 1;
    presetFirstRequest(task.requests[0]);
    state.requestOpen = false;
    reporter.trace(formatText("***  INIT: Task \"%s\" cnt %d", runner.jobName, runner.taskCount));

    IdAndRepeat attrs;
    int result = readAttributes(ELEM_TASK, &attrs, 0);
    if (result != JOB_OK)
    {
        newState = TAG_END;
        return result;
    }
    if (!attrs.id.empty())
    {
        // Example: job "walk" with task id "a" gives "walk-a", cut to the size of task.name; an
        // empty id leaves the name empty.
        copyCut(task.name, sizeof(task.name), std::string(runner.jobName) + "-" + attrs.id);
    }
    task.repeatCount = attrs.repeat;
    return JOB_OK;
}

int JobParse::taskElement(TagKind kind, int element, const Token& keyword, TagKind& newState)
{
    // Request elements are found through the defaults table; any other tag kind on them does
    // nothing.
    if (requestDefaultOf(element))
    {
        if (kind == TAG_START)
        {
            return openRequest(element, keyword, newState);
        }
        return kind == TAG_END ? closeRequest(element) : JOB_OK;
    }
    switch (element)
    {
    case ELEM_ASST:
        if (kind == TAG_START)
        {
            return openAsst(keyword, newState);
        }
        // The item is counted only if its start was accepted and room remains, so a dropped item
        // never advances asstCount.
        if (kind == TAG_END && state.elementState[ELEM_ASST] == TAG_START &&
            currentTask().asstCount < kMaxAsstItems)
        {
            ++currentTask().asstCount;
        }
        return JOB_OK;
    case ELEM_POS:
    case ELEM_FREQ:
        return kind == TAG_END ? readAsstChild(element) : JOB_OK;
    case ELEM_STARTUP:
        return kind == TAG_END ? readAttributes(element, &currentTask(), 0) : JOB_OK;
    case ELEM_FEATURES:
    case ELEM_FAR_START:
        // These write the shared JobConfig, not the task, so a later task's "features" or
        // "far_start" overrides an earlier one's values.
        return kind == TAG_END ? readAttributes(element, &context.jobConfig, 0) : JOB_OK;
    default:
        return JOB_OK;
    }
}

int JobParse::openAsst(const Token& keyword, TagKind& newState)
{
    JobTask& task = currentTask();
    if (task.asstCount >= kMaxAsstItems)
    {
        newState = TAG_END;
        return reporter.report(
            JOB_WARNING, keyword.offset,
            formatText("task has more than %d assistance items: item is dropped", kMaxAsstItems));
    }
    // The slot is cleared but not counted; its "pos" or "freq" child fills it, and the "asst" end
    // tag counts it.
    task.asst[task.asstCount] = TaskAsstItem{};
    reporter.trace(formatText("***  INIT: Asst cnt %d", task.asstCount));
    return JOB_OK;
}

// A good "pos" or "freq" gives the open item its kind; a bad one leaves it without.
int JobParse::readAsstChild(int element)
{
    // A child outside an accepted "asst" item is ignored rather than written past the item table.
    if (state.elementState[ELEM_ASST] != TAG_START || currentTask().asstCount >= kMaxAsstItems)
    {
        return JOB_OK;
    }
    TaskAsstItem& item = currentTask().asst[currentTask().asstCount];
    if (element == ELEM_POS)
    {
        // Accuracies start at the defaults; latitude, longitude and altitude start at 0 when not
        // given.
        AsstPosition pos = {0.0, 0.0, 0.0, kDefaultHorAccM, kDefaultVerAccM};
        int result = readAttributes(element, &pos, 0);
        if (result == JOB_OK)
        {
            item.kind = ASST_KIND_POSITION;
            item.pos = pos;
        }
        return result;
    }
    // A parse failure leaves the item's kind as cleared by openAsst, and the item is still counted
    // at the "asst" end tag.
    RefFreqStatus freq = {0, 0, kRefFreqStatusGiven};
    int result = readAttributes(element, &freq, 0);
    if (result == JOB_OK)
    {
        item.kind = ASST_KIND_REF_FREQ;
        item.freq = freq;
    }
    return result;
}

// The request's record is held aside until its end tag has read every attribute: a dropped
// request leaves the task's record as it was.
int JobParse::openRequest(int element, const Token& keyword, TagKind& newState)
{
    JobTask& task = currentTask();
    if (task.requestCount >= kMaxTaskRequests)
    {
        newState = TAG_END;
        state.requestOpen = false;
        return reporter.report(JOB_WARNING, keyword.offset,
                               formatText("task has more than %d requests: %s is dropped",
                                          kMaxTaskRequests, kElements[element].name));
    }
    // The copy starts from the slot's current contents; for the first request that is
    // presetFirstRequest's values, and only the parameters in the element's mask are overwritten.
    state.openRequest = task.requests[task.requestCount];
    applyRequestDefault(*requestDefaultOf(element), state.openRequest);
    state.requestOpen = true;
    return JOB_OK;
}

int JobParse::closeRequest(int element)
{
    if (!state.requestOpen || state.elementState[element] != TAG_START)
    {
        return JOB_OK;
    }
    // Cleared first so that a failed read does not leave the request open.
    state.requestOpen = false;
    // The request's kind is passed so that only the attribute rows meant for that kind are
    // applied.
    int result = readAttributes(element, &state.openRequest, state.openRequest.kind);
    if (result == JOB_OK)
    {
        JobTask& task = currentTask();
        // The request is stored and counted only when every attribute converted.
        task.requests[task.requestCount++] = state.openRequest;
    }
    return result;
}

} // namespace Navtask
} // namespace Vantrel
