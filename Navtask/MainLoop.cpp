/*
 * Runs the control task's main loop on one HostContext: createMainContext builds the HAL,
 * components and engine in order, and each pass flushes queued chip bytes, waits for one event,
 * feeds the line-silence tracker and dispatches the event to the engine and to components whose
 * eventMask matches. Every risky step runs under runLogged, which logs an exception and reports
 * false, and a failed dispatch aborts the loop. destroyMainContext stops components, destroys the
 * engine unless it asserted, and deletes the HAL last.
 */
#include "Navtask/MainLoop.h"

#include "Navtask/CreateHal.h"
#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/HalControl.h"
#include "Navtask/HostCallbacks.h"
#include "Navtask/JobConfig/JobParser.h"
#include "Navtask/VnlException.h"

#include <windows.h>

#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr int kRunModeIndex = 2; // the run-mode request manager's place among the built-ins

// An entry with no event mask and no events callback ends the table: registerComponents counts
// entries only up to the first such one.
bool isEmptyEntry(const HostComponent& entry)
{
    return entry.eventMask == VNCTEV_NONE && !entry.events;
}

// Components other than the idle-tick ones are started and stopped.
bool takesStartStop(const HostComponent& entry)
{
    return entry.eventMask != VNCTEV_NONE;
}

void logLoopFailure(const char* text)
{
    logLine(navtaskLog(), LogLevel::info, [&](std::wostream& line) { line << text; });
}

// Runs one step; a failure is logged with the loop's texts and reported as false.
template <typename Step> bool runLogged(Step step) noexcept
{
    // The specific exception types are caught before std::exception so their own texts are logged;
    // the final catch-all keeps any exception from leaving this noexcept function, which would
    // call std::terminate.
    try
    {
        step();
        return true;
    }
    catch (const VnlException& e)
    {
        logLoopFailure((std::string("Vnl assert: ") + e.what()).c_str());
    }
    catch (const Hal::HalException& e)
    {
        logLoopFailure(e.what());
    }
    catch (const std::exception& e)
    {
        // The operator reads why it stopped (a run-mode error, a failed allocation, ...).
        logLoopFailure((std::string("Aborting navtask: ") + e.what()).c_str());
    }
    catch (...)
    {
        logLoopFailure("Some really unexpected problem occurred, aborting navtask");
    }
    return false;
}

// Hands a start argument's text or an additional "hal" value's name to the components.
void passArgument(HostContext& context, const char* text)
{
    for (int i = 0; i < context.componentCount; ++i)
    {
        if (context.components[i].takeArgument)
        {
            context.components[i].takeArgument(context.componentInstances[i], context, text);
        }
    }
}

void connectHalValues(HostContext& context)
{
    // The sink holds context by reference, so it is valid only while this context lives; each
    // "hal" value goes to every component with setValue, then its name goes through passArgument.
    context.jobParser.halValueSink = [&context](const std::string& name, const std::string& value)
    {
        for (int i = 0; i < context.componentCount; ++i)
        {
            if (context.components[i].setValue)
            {
                context.components[i].setValue(context.componentInstances[i], name.c_str(),
                                               value.c_str());
            }
        }
        passArgument(context, name.c_str());
    };
}

void attachComponents(HostContext& context)
{
    // Components are attached before connectHalValues and parseJobText, so they exist when the
    // job's values reach them.
    for (int i = 0; i < context.componentCount; ++i)
    {
        if (context.components[i].attach)
        {
            context.components[i].attach(context.componentInstances[i], context);
        }
    }
}

void resetComponents(HostContext& context, VnEngine* engine)
{
    for (int i = 0; i < context.componentCount; ++i)
    {
        if (context.components[i].reset)
        {
            context.components[i].reset(context.componentInstances[i], engine);
        }
    }
}

void resetLoopState(HostContext& context)
{
    // Every loop-control field returns to its start value, so a context that ran before starts
    // like a new one.
    context.timeoutMs = 100;
    context.nvIgnoreMask = 0;
    context.nvIgnoreMask2 = 0;
    context.nvIgnoreFlag = false;
    context.keepRunning = true;
    context.stopping = false;
    context.quitPending = false;
    context.halStarted = 0;
    context.taskRunner = nullptr;
    context.stopReason = 0;
    context.nvWriteOpen = false;
    context.nvWriter = nullptr;
    context.asicTransmitBuffer.clear();
    context.startArguments.clear();
    context.result = LOOP_QUIT;
    context.engineAsserted = false;
    context.engineLines.clear();
    context.lineSilence = LineSilence();
    context.runModeArgument.clear();
}

void installCallbacks(HostContext& context, VnEngine& engine)
{
    engine.SetHostData(&context);
    engine.SetTimeUsCallBack(&GpsHalGetTimeUs);
    // Always: with the job's log off the lines are still kept for an abnormal stop's report.
    engine.SetLogCallBack(&GpsHalLogOutput);
    engine.SetFreqUpdateCallBack(&GpsHalFreqUpdate);
    engine.SetAsstRequestCallBack(&GpsHalAsstRequest);
    engine.SetWakeupCallBack(&GpsHalSetTimer);
}

void destroyHal(HostContext& context)
{
    // A null halSettings means no HAL was built or it is already deleted, so a second call, as
    // runMainLoop makes after a failed engine creation, does nothing.
    if (!context.halSettings)
    {
        return;
    }
    IHalManager* hal = &halOf(context);
    // The settings pointer is cleared before the delete, so even when the HAL's destructor throws
    // and runLogged swallows it, the context no longer refers to that HAL.
    context.halSettings = nullptr;
    runLogged([hal] { delete hal; });
}

// Ends the task in order after a failure that a dispatch let out.
void abortLoop(HostContext& context)
{
    // An engine assertion gives LOOP_NO_CONTEXT, any other escaped failure LOOP_FAILURE; setting
    // stopping suppresses further idle ticks and keepRunning false ends the loop after this pass.
    context.result = context.engineAsserted ? LOOP_NO_CONTEXT : LOOP_FAILURE;
    stopHal(context);
    context.halStarted = 0;
    context.stopping = true;
    context.keepRunning = false;
}

void timeSample(HostContext& context, std::uint32_t code, std::uint32_t bytes, LARGE_INTEGER start)
{
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    halOf(context).addTimingSample(code, bytes, end.QuadPart - start.QuadPart);
}

} // namespace

void registerComponents(HostContext& context, const std::vector<HostComponent>& builtins)
{
    // Every slot is cleared first, so slots the builtins do not reach stay empty and end the count
    // below.
    for (int i = 0; i < kMaxComponents; ++i)
    {
        context.components[i] = kEmptyComponent;
        context.componentInstances[i] = nullptr;
    }
    int filled = 0;
    for (const HostComponent& builtin : builtins)
    {
        if (filled == kMaxComponents)
        {
            break;
        }
        if (filled == kRunModeIndex)
        {
            logLine(navtaskLog(), LogLevel::info,
                    [](std::wostream& line)
                    { line << L"Registering Run Mode Request Manager ..."; });
        }
        context.components[filled++] = builtin;
    }
    context.componentCount = 0;
    // The count runs to the first empty entry: with builtins A, B, C all non-empty it reaches 3;
    // if B had neither mask nor events it stops at 1 and C gets no instance.
    while (context.componentCount < kMaxComponents &&
           !isEmptyEntry(context.components[context.componentCount]))
    {
        int i = context.componentCount++;
        if (context.components[i].create)
        {
            context.componentInstances[i] = context.components[i].create();
        }
    }
}

VnEngine* createMainContext(HostContext& context, const MainLoopParts& parts, const char* jobText,
                            const char* jobName, int argumentCount, const StartArgument* arguments)
{
    resetLoopState(context);
    context.sleepMs = parts.sleepMs;
    context.requestFactories = parts.requestFactories;
    std::unique_ptr<IHalManager> hal =
        parts.makeHal ? parts.makeHal() : std::unique_ptr<IHalManager>(createHal());
    if (!hal)
    {
        return nullptr;
    }
    // Ownership leaves the unique_ptr here: the context keeps only the settings pointer, halOf
    // reaches the HAL through it and destroyHal deletes it.
    context.halSettings = &hal.release()->halSettings();

    context.jobConfig = JobConfig();
    resetParser(context, -1);
    // The view does not own the text, so the caller's buffer must outlive the context's use of it;
    // a null pointer becomes an empty view.
    context.jobText = jobText ? std::string_view(jobText) : std::string_view();
    context.traceName = "XML CFG";
    context.jobName = std::string(jobName ? jobName : "").substr(0, kMaxJobNameLength);

    // Order matters: register and attach, install the value sink, then parse, so each "hal" value
    // in the job text reaches attached components.
    registerComponents(context, parts.components);
    attachComponents(context);
    connectHalValues(context);
    parseJobText(context);
    for (int i = 0; i < argumentCount; ++i)
    {
        context.startArguments.emplace_back(arguments[i].text ? arguments[i].text : "",
                                            arguments[i].value ? arguments[i].value : "");
        passArgument(context, arguments[i].text);
    }

    VnEngine* engine = parts.createEngine(&GpsHalConfigure, &GpsHalEngineStopped, &GpsHalGetTimeMs,
                                          &GpsHalAsicWrite, &GpsHalNvRead, &GpsHalNvWrite,
                                          &GpsHalXeoRead, &GpsHalMemAlloc, &GpsHalMemFree);
    // Without an engine the HAL built above is deleted here and null is returned.
    if (!engine)
    {
        destroyHal(context);
        return nullptr;
    }
    installCallbacks(context, *engine);
    resetComponents(context, engine);
    for (int i = 0; i < context.componentCount; ++i)
    {
        if (takesStartStop(context.components[i]) && context.components[i].start)
        {
            context.components[i].start(context.componentInstances[i], engine);
        }
    }
    return engine;
}

void waitAndFlush(HostContext& context, NAVTASKRL_EVENT& event, std::uint32_t timeoutMs) noexcept
{
    // Queued chip bytes are flushed before the wait, so they go out before the task blocks.
    bool waited = runLogged(
        [&]
        {
            IHalManager& hal = halOf(context);
            flushAsicTransmitBuffer(context);
            hal.waitForEvents(event, timeoutMs);
        });
    if (!waited)
    {
        // Any failure in the flush or the wait becomes a fatal-error event, which
        // dispatchEngineEvent then handles by stopping the HAL and ending the loop.
        event.code = VNCTEV_HAL_FATAL_ERROR;
    }
}

bool dispatchEngineEvent(VnEngine* engine, const NAVTASKRL_EVENT& event)
{
    HostContext& context = contextOf(engine);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    switch (event.code)
    {
    case VNCTEV_HAL_FATAL_ERROR:
        stopHal(context);
        context.result = LOOP_FAILURE;
        context.keepRunning = false;
        break;
    case VNCTEV_CHIPSET_DATA:
    {
        const u8* bytes = static_cast<const u8*>(event.data);
        // Chip data goes to the engine in slices of at most kRxSlice bytes: 400 bytes go as 160,
        // 160 and 80.
        for (std::uint16_t done = 0; done < event.length;)
        {
            std::uint16_t slice = std::min<std::uint16_t>(kRxSlice, event.length - done);
            engine->RxAsicData(bytes + done, slice);
            done += slice;
        }
        timeSample(context, VNCTEV_CHIPSET_DATA, event.length, start);
        break;
    }
    case VNCTEV_TIMEOUT:
        engine->TimerExpired();
        timeSample(context, VNCTEV_TIMEOUT, 0, start);
        break;
    default:
        break;
    }
    return context.keepRunning;
}

void dispatchComponentEvent(VnEngine* engine, const NAVTASKRL_EVENT& event)
{
    HostContext& context = contextOf(engine);
    for (int i = 0; i < context.componentCount; ++i)
    {
        if ((context.components[i].eventMask & event.code) && context.components[i].events)
        {
            context.components[i].events(context.componentInstances[i], engine, &event);
        }
    }
}

bool dispatchHostEvent(VnEngine* engine, const NAVTASKRL_EVENT& event)
{
    HostContext& context = contextOf(engine);
    bool dispatched = runLogged(
        [&]
        {
            // Fatal errors, chip data and timeouts go to the engine; every other code goes to the
            // components; a timeout goes to both.
            bool toEngine = event.code == VNCTEV_HAL_FATAL_ERROR ||
                            event.code == VNCTEV_CHIPSET_DATA || event.code == VNCTEV_TIMEOUT;
            if (toEngine)
            {
                dispatchEngineEvent(engine, event);
            }
            // While stopping the task runner gets no idle tick, from the wait or synthetic.
            bool toComponents = !toEngine || event.code == VNCTEV_TIMEOUT;
            if (toComponents && !(event.code == VNCTEV_NONE && context.stopping))
            {
                dispatchComponentEvent(engine, event);
            }
            // Each pass that is not stopping ends with a synthetic idle tick for the components.
            if (!context.stopping)
            {
                NAVTASKRL_EVENT tick = {VNCTEV_NONE, nullptr, 0};
                dispatchComponentEvent(engine, tick);
            }
        });
    if (!dispatched)
    {
        abortLoop(context);
    }
    return !context.keepRunning;
}

std::uint32_t destroyMainContext(HostContext& context, VnEngine* engine)
{
    std::uint32_t reason = context.stopReason;
    for (int i = 0; i < context.componentCount; ++i)
    {
        if (takesStartStop(context.components[i]) && context.components[i].stop)
        {
            // Each stop runs under runLogged, so one failing component does not keep the others
            // from stopping.
            runLogged([&] { context.components[i].stop(context.componentInstances[i], engine); });
        }
    }
    // After an assertion the engine's last operation was cut short: it is left alone.
    if (!context.engineAsserted)
    {
        runLogged([&] { engine->Destroy(&GpsHalMemFree); });
    }
    // An open NV write is dropped while the HAL still exists, before destroyHal deletes it.
    if (context.nvWriteOpen && context.halSettings)
    {
        dropNvWrite(context);
    }
    destroyHal(context);
    return reason;
}

std::uint32_t runMainLoop(HostContext& context, const MainLoopParts& parts, const char* jobText,
                          const char* jobName, int argumentCount, const StartArgument* arguments)
{
    VnEngine* engine = nullptr;
    bool built = runLogged(
        [&] {
            engine = createMainContext(context, parts, jobText, jobName, argumentCount, arguments);
        });
    // A throw during construction or a null engine ends the run with LOOP_NO_CONTEXT; destroyHal
    // deletes any HAL already built and does nothing otherwise.
    if (!built || !engine)
    {
        destroyHal(context);
        return LOOP_NO_CONTEXT;
    }
    for (;;)
    {
        NAVTASKRL_EVENT event = {VNCTEV_NONE, nullptr, 0};
        // The timeout is read from the context each pass, so a change made during dispatch applies
        // from the next wait.
        waitAndFlush(context, event, context.timeoutMs);
        context.lineSilence.pass(timeGetTime(), event.code == VNCTEV_CHIPSET_DATA,
                                 context.halStarted != 0);
        if (dispatchHostEvent(engine, event))
        {
            break;
        }
    }
    destroyMainContext(context, engine);
    return context.result;
}

} // namespace Navtask
} // namespace Vantrel
