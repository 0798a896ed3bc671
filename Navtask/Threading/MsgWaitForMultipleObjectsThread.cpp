#include "Navtask/Threading/MsgWaitForMultipleObjectsThread.h"

#include "Navtask/ExpressionCheck.h"

#include <process.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

namespace Vantrel
{
namespace Threading
{

namespace
{

typedef ATL::CComCritSecLock<ATL::CComCriticalSection> Hold;

bool lessHandle(HANDLE a, HANDLE b)
{
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}

bool handleBefore(const std::pair<HANDLE, MsgWaitForMultipleObjectsThread::HandlerFunction>& entry,
                  HANDLE handle)
{
    return lessHandle(entry.first, handle);
}

const char controlEventDefault[] = "Expression 'CreateEvent( NULL, FALSE, FALSE, NULL)' failed in "
                                   "'.\\Threading\\MsgWaitForMultipleObjectsThread', line: 39";
const char stopEventDefault[] = "Expression 'CreateEvent( NULL, FALSE, FALSE, NULL)' failed in "
                                "'.\\Threading\\MsgWaitForMultipleObjectsThread', line: 44";
const char controlEventTable[] = "Expression 'CreateEvent( NULL, FALSE, FALSE, NULL)' failed in "
                                 "'.\\Threading\\MsgWaitForMultipleObjectsThread', line: 64";
const char stopEventTable[] = "Expression 'CreateEvent( NULL, FALSE, FALSE, NULL)' failed in "
                              "'.\\Threading\\MsgWaitForMultipleObjectsThread', line: 69";

} // namespace

// Ends the loop's run state however run is left.
struct MsgWaitForMultipleObjectsThread::RunGuard
{
    explicit RunGuard(MsgWaitForMultipleObjectsThread& owner) : owner(owner) {}
    ~RunGuard() { owner.finishRun(); }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    MsgWaitForMultipleObjectsThread& owner;
};

MsgWaitForMultipleObjectsThread::MsgWaitForMultipleObjectsThread()
{
    construct(controlEventDefault, stopEventDefault);
}

MsgWaitForMultipleObjectsThread::MsgWaitForMultipleObjectsThread(
    const HandlerTable& initialHandlers)
{
    if (initialHandlers.size() > maxHandlers)
    {
        throw std::runtime_error(
            "too many handles for one wait: " + std::to_string(initialHandlers.size()) +
            ", at most " + std::to_string(maxHandlers));
    }
    for (const auto& entry : initialHandlers)
    {
        applyChange(1, entry.first, entry.second);
    }
    construct(controlEventTable, stopEventTable);
}

void MsgWaitForMultipleObjectsThread::construct(const char* controlEventFailure,
                                                const char* stopEventFailure)
{
    currentMessage = MSG();
    timeout = INFINITE;
    waitAll = false;
    quitReceived = false;
    stopOnException = true;
    ownThread = true;
    wakeMask = 0xFF;
    exitRequested = false;
    exitCode = 0;
    handleCount = 0;
    stopEvent = nullptr;
    lastServed = nullptr;
    threadHandle = nullptr;
    controlEvent = nullptr;
    handlesChanged = false;
    runningThreadId = 0;

    const HRESULT hr = lock.Init();
    if (FAILED(hr))
    {
        ATL::AtlThrow(hr);
    }
    try
    {
        controlEvent =
            checkExpression(CreateEventW(nullptr, FALSE, FALSE, nullptr), controlEventFailure);
        applyChange(1, controlEvent, [this] { return applyPendingChanges(); });
        stopEvent = checkExpression(CreateEventW(nullptr, FALSE, FALSE, nullptr), stopEventFailure);
        handlesChanged = true;
    }
    catch (...)
    {
        if (controlEvent != nullptr)
        {
            CloseHandle(controlEvent);
        }
        lock.Term();
        throw;
    }
}

MsgWaitForMultipleObjectsThread::~MsgWaitForMultipleObjectsThread()
{
    stop();
    if (threadHandle != nullptr)
    {
        // The thread may still be on its way out of its entry function.
        WaitForSingleObject(threadHandle, INFINITE);
        CloseHandle(threadHandle);
    }
    lock.Term();
    CloseHandle(controlEvent);
    CloseHandle(stopEvent);
}

void MsgWaitForMultipleObjectsThread::addHandler(HANDLE handle, const HandlerFunction& function)
{
    changeHandler(1, handle, function);
}

void MsgWaitForMultipleObjectsThread::removeHandler(HANDLE handle)
{
    changeHandler(0, handle, HandlerFunction());
}

void MsgWaitForMultipleObjectsThread::changeHandler(int operation, HANDLE handle,
                                                    const HandlerFunction& function)
{
    {
        Hold hold(lock);
        if (operation == 1)
        {
            refuseBeyondLimit(handle);
        }
        if (ownThread && runningThreadId != 0)
        {
            pendingChanges.push_back(PendingChange{operation, handle, function});
            handlesChanged = true;
            SetEvent(controlEvent);
            return;
        }
    }
    applyChange(operation, handle, function);
    handlesChanged = true;
}

void MsgWaitForMultipleObjectsThread::applyChange(int operation, HANDLE handle,
                                                  const HandlerFunction& function)
{
    const auto place = std::lower_bound(handlers.begin(), handlers.end(), handle, handleBefore);
    const bool present = place != handlers.end() && place->first == handle;
    if (operation == 1)
    {
        if (!present)
        {
            handlers.insert(place, std::make_pair(handle, function));
        }
    }
    else if (present)
    {
        handlers.erase(place);
    }
}

// Counts the table as it will be once the queued changes are applied, so a queued add is refused
// here, on the caller's thread, rather than breaking the wait later.
void MsgWaitForMultipleObjectsThread::refuseBeyondLimit(HANDLE handle) const
{
    std::vector<HANDLE> projected;
    for (const auto& entry : handlers)
    {
        projected.push_back(entry.first);
    }
    const auto apply = [&projected](int operation, HANDLE h)
    {
        const auto found = std::find(projected.begin(), projected.end(), h);
        if (operation == 1 && found == projected.end())
        {
            projected.push_back(h);
        }
        else if (operation != 1 && found != projected.end())
        {
            projected.erase(found);
        }
    };
    for (const PendingChange& change : pendingChanges)
    {
        apply(change.operation, change.handle);
    }
    apply(1, handle);
    // The control event is in the table too.
    if (projected.size() > maxHandlers + 1)
    {
        throw std::runtime_error("too many handles for one wait: at most " +
                                 std::to_string(maxHandlers));
    }
}

bool MsgWaitForMultipleObjectsThread::applyPendingChanges()
{
    Hold hold(lock);
    while (!pendingChanges.empty())
    {
        const PendingChange change = pendingChanges.front();
        pendingChanges.pop_front();
        applyChange(change.operation, change.handle, change.function);
    }
    return false;
}

void MsgWaitForMultipleObjectsThread::rebuildHandleArray()
{
    if (!handlesChanged)
    {
        return;
    }
    // Queued changes are applied under the same hold as the rebuild, so a change queued
    // meanwhile can never be marked as built without being in the array.
    Hold hold(lock);
    applyPendingChanges();
    const std::uint32_t count = static_cast<std::uint32_t>(handlers.size()) + 1;
    boost::shared_array<HANDLE> rebuilt(new HANDLE[count]);
    for (std::size_t i = 0; i < handlers.size(); ++i)
    {
        rebuilt[i] = handlers[i].first;
    }
    rebuilt[count - 1] = stopEvent;
    handleArray = rebuilt;
    handleCount = count;
    handlesChanged = false;
}

void MsgWaitForMultipleObjectsThread::setHandlerFunction(Hook hook, const HandlerFunction& function)
{
    if (runningThreadId != 0)
    {
        Hold hold(lock);
        hooks[hook] = function;
        return;
    }
    hooks[hook] = function;
}

MsgWaitForMultipleObjectsThread::HandlerFunction
MsgWaitForMultipleObjectsThread::hookFunction(Hook hook)
{
    Hold hold(lock);
    return hooks[hook];
}

void MsgWaitForMultipleObjectsThread::setStartFunction(const HandlerFunction& function)
{
    setHandlerFunction(startHook, function);
}

void MsgWaitForMultipleObjectsThread::setExitFunction(const HandlerFunction& function)
{
    setHandlerFunction(exitHook, function);
}

void MsgWaitForMultipleObjectsThread::setTimeoutFunction(const HandlerFunction& function)
{
    setHandlerFunction(timeoutHook, function);
}

void MsgWaitForMultipleObjectsThread::setExceptionFunction(const HandlerFunction& function)
{
    setHandlerFunction(exceptionHook, function);
}

bool MsgWaitForMultipleObjectsThread::callHandlerOf(HANDLE handle)
{
    // Found by handle: a handler may have changed the table since the array was built. The
    // function is copied so that a handler may remove its own entry.
    const auto place = std::lower_bound(handlers.begin(), handlers.end(), handle, handleBefore);
    if (place == handlers.end() || place->first != handle || !place->second)
    {
        return false;
    }
    const HandlerFunction function = place->second;
    return function();
}

void MsgWaitForMultipleObjectsThread::serveWait(DWORD result,
                                                const boost::shared_array<HANDLE>& waited,
                                                DWORD waitedCount, bool& goOn)
{
    if (result < WAIT_ABANDONED_0)
    {
        if (waitAll)
        {
            const HandlerTable table = handlers;
            for (const auto& entry : table)
            {
                if (entry.second)
                {
                    exitRequested = entry.second() || exitRequested;
                }
            }
            goOn = false;
        }
        else if (result == waitedCount)
        {
            exitCode = pumpMessages();
        }
        else if (result < waitedCount - 1)
        {
            exitRequested = callHandlerOf(waited[result]);
        }
        else
        {
            goOn = false;
        }
    }
    else if (result == WAIT_TIMEOUT)
    {
        const HandlerFunction onTimeout = hookFunction(timeoutHook);
        if (onTimeout)
        {
            exitRequested = onTimeout();
        }
    }
    else if (result == WAIT_FAILED)
    {
        // A handle closed while registered fails every wait at once: going on would spin and
        // never see the stop event.
        goOn = false;
    }
}

// The wait reports only the lowest signalled handle. After a handle was served, the handles above
// it are looked at first, without blocking: a handle signalled anew at every wait (a child that
// ends as soon as it is restarted) would otherwise starve every handle above it. Returns the index
// in the array as the wait would, or WAIT_TIMEOUT when the full wait must decide.
DWORD MsgWaitForMultipleObjectsThread::pollAboveLastServed(const HANDLE* waited,
                                                           DWORD waitedCount) const
{
    if (waitAll || lastServed == nullptr)
    {
        return WAIT_TIMEOUT;
    }
    // The stop event, last, is never polled: it is served only when no registered handle is.
    const HANDLE* const end = waited + (waitedCount - 1);
    const HANDLE* const first = std::upper_bound(waited, end, lastServed, lessHandle);
    const DWORD count = static_cast<DWORD>(end - first);
    if (count == 0)
    {
        return WAIT_TIMEOUT;
    }
    const DWORD offset = static_cast<DWORD>(first - waited);
    const DWORD result = WaitForMultipleObjects(count, first, FALSE, 0);
    if (result < WAIT_OBJECT_0 + count)
    {
        return offset + (result - WAIT_OBJECT_0);
    }
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count)
    {
        return WAIT_ABANDONED_0 + offset + (result - WAIT_ABANDONED_0);
    }
    return WAIT_TIMEOUT;
}

bool MsgWaitForMultipleObjectsThread::waitOnce()
{
    bool goOn = true;
    rebuildHandleArray();
    // Held for the step, so the array outlives a rebuild that a handler may cause.
    const boost::shared_array<HANDLE> waited = handleArray;
    const DWORD waitedCount = handleCount;
    try
    {
        DWORD result = pollAboveLastServed(waited.get(), waitedCount);
        if (result == WAIT_TIMEOUT)
        {
            const DWORD flags = waitAll ? MWMO_INPUTAVAILABLE | MWMO_WAITALL : MWMO_INPUTAVAILABLE;
            result =
                MsgWaitForMultipleObjectsEx(waitedCount, waited.get(), timeout, wakeMask, flags);
        }
        lastServed = !waitAll && result < waitedCount - 1 ? waited[result] : nullptr;
        serveWait(result, waited, waitedCount, goOn);
    }
    catch (...)
    {
        if (stopOnException)
        {
            return false;
        }
        try
        {
            const HandlerFunction onException = hookFunction(exceptionHook);
            if (onException)
            {
                onException();
            }
        }
        catch (...)
        {
            // The hook's own failure must not leave the step either.
        }
    }
    return goOn;
}

void MsgWaitForMultipleObjectsThread::finishRun()
{
    Hold hold(lock);
    exitRequested = false;
    // A stop that came after the loop had ended must not end the next run at once.
    ResetEvent(stopEvent);
    runningThreadId = 0;
}

void MsgWaitForMultipleObjectsThread::run()
{
    {
        Hold hold(lock);
        runningThreadId = GetCurrentThreadId();
    }
    const RunGuard guard(*this);
    try
    {
        const HandlerFunction onStart = hookFunction(startHook);
        if (onStart)
        {
            exitRequested = onStart();
        }
        if (exitRequested || quitReceived)
        {
            return;
        }
        rebuildHandleArray();
        while (waitOnce() && !exitRequested && !quitReceived)
        {
        }
        const HandlerFunction onExit = hookFunction(exitHook);
        if (onExit)
        {
            onExit();
        }
    }
    catch (const std::exception&)
    {
        // A failing hook ends the loop; the run state is cleaned up all the same.
    }
}

unsigned __stdcall MsgWaitForMultipleObjectsThread::threadFuncHelper(void* self)
{
    static_cast<MsgWaitForMultipleObjectsThread*>(self)->run();
    return 0;
}

void MsgWaitForMultipleObjectsThread::start(int priority)
{
    Hold hold(lock);
    if (runningThreadId != 0)
    {
        throw std::runtime_error("thread already running");
    }
    if (!ownThread)
    {
        run();
        return;
    }
    unsigned threadId = 0;
    const HANDLE thread = checkExpression(
        reinterpret_cast<HANDLE>(_beginthreadex(
            nullptr, 0, &MsgWaitForMultipleObjectsThread::threadFuncHelper, this, 0, &threadId)),
        "Expression 'reinterpret_cast<HANDLE>(_beginthreadex( NULL, 0, (unsigned int (WINAPI "
        "*)(void*)) &MsgWaitForMultipleObjectsThread::threadFuncHelper, this, 0, "
        "reinterpret_cast<unsigned int*>(&threadId)))' failed in "
        "'.\\Threading\\MsgWaitForMultipleObjectsThread', line: 131");
    runningThreadId = threadId;
    // The handle of an earlier, finished run is kept until now so stop can always wait on it.
    if (threadHandle != nullptr && threadHandle != thread)
    {
        CloseHandle(threadHandle);
    }
    threadHandle = thread;
    checkExpression(SetThreadPriority(thread, priority),
                    "Expression 'SetThreadPriority(thread, priority)' failed in "
                    "'.\\Threading\\MsgWaitForMultipleObjectsThread', line: 142");
}

std::uint32_t MsgWaitForMultipleObjectsThread::stop()
{
    HANDLE thread = nullptr;
    DWORD stoppedId = 0;
    DWORD waitMs = INFINITE;
    {
        Hold hold(lock);
        stoppedId = runningThreadId;
        if (!ownThread || stoppedId == 0)
        {
            return WAIT_OBJECT_0;
        }
        const bool signalled = SetEvent(stopEvent) != 0;
        // Called from the loop's own thread (a handler or hook): the loop ends after this
        // step; waiting for ourselves would never return.
        if (stoppedId == GetCurrentThreadId())
        {
            return WAIT_OBJECT_0;
        }
        if (!signalled && !TerminateThread(threadHandle, 0))
        {
            waitMs = 10000;
        }
        // A duplicate stays valid even when a new start replaces the owned handle meanwhile.
        if (!DuplicateHandle(GetCurrentProcess(), threadHandle, GetCurrentProcess(), &thread, 0,
                             FALSE, DUPLICATE_SAME_ACCESS))
        {
            thread = nullptr;
        }
    }
    const DWORD result = thread != nullptr ? WaitForSingleObject(thread, waitMs) : WAIT_FAILED;
    if (thread != nullptr)
    {
        CloseHandle(thread);
    }
    Hold hold(lock);
    if (runningThreadId == stoppedId)
    {
        runningThreadId = 0;
    }
    return result;
}

std::uint32_t MsgWaitForMultipleObjectsThread::pumpMessages()
{
    while (PeekMessageW(&currentMessage, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD))
    {
        if (currentMessage.message == WM_QUIT)
        {
            quitReceived = true;
            return static_cast<std::uint32_t>(currentMessage.wParam);
        }
        TranslateMessage(&currentMessage);
        DispatchMessageW(&currentMessage);
    }
    return 0;
}

} // namespace Threading
} // namespace Vantrel
