#pragma once

// The one wait loop of the host programs: a table of kernel handles, each with a handler, waited
// on together with the thread's message queue, on a thread of its own or on the caller's.
// Handles are served in ascending handle order; the stop event comes after every registered
// handle and the message queue after the stop event. Handles signalled together are each served
// once before the lowest is served again, so one signalled anew at every wait starves no other.

#include "standins/atl/CriticalSection.h"

#include <boost/function.hpp>
#include <boost/shared_array.hpp>

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace Vantrel
{
namespace Threading
{

class MsgWaitForMultipleObjectsThread
{
public:
    // A handler returns true to end the loop.
    typedef boost::function<bool()> HandlerFunction;
    typedef std::vector<std::pair<HANDLE, HandlerFunction>> HandlerTable;

    // Handles a caller can register: the wait takes at most MAXIMUM_WAIT_OBJECTS - 1 handles
    // beside the message queue, and the control and stop events take two of them.
    static constexpr std::size_t maxHandlers = MAXIMUM_WAIT_OBJECTS - 3;

    MsgWaitForMultipleObjectsThread();
    explicit MsgWaitForMultipleObjectsThread(const HandlerTable& initialHandlers);
    virtual ~MsgWaitForMultipleObjectsThread();
    MsgWaitForMultipleObjectsThread(const MsgWaitForMultipleObjectsThread&) = delete;
    MsgWaitForMultipleObjectsThread& operator=(const MsgWaitForMultipleObjectsThread&) = delete;

    // Any thread. While the loop runs on its own thread, changes are queued and take part in
    // the loop's next wait; otherwise they apply at once (then only from the loop's thread).
    // Adding a registered handle keeps its first function. A handle beyond maxHandlers is
    // refused with a runtime error; the table stays as it was.
    void addHandler(HANDLE handle, const HandlerFunction& function);
    void removeHandler(HANDLE handle);

    void setStartFunction(const HandlerFunction& function);
    void setExitFunction(const HandlerFunction& function);
    void setTimeoutFunction(const HandlerFunction& function);
    void setExceptionFunction(const HandlerFunction& function);

    // Used before start.
    void setTimeout(std::uint32_t milliseconds) { timeout = milliseconds; }
    void setStopOnException(bool stop) { stopOnException = stop; }
    void setOwnThread(bool own) { ownThread = own; }

    // priority: a Win32 thread priority, used only for an own thread. Without an own thread the
    // loop runs here and start returns when it ends. Throws when the loop already runs.
    void start(int priority);
    // Ends a loop running on its own thread and waits for the thread; returns the wait's result.
    std::uint32_t stop();

    // One wait step; false means the loop must end.
    bool waitOnce();
    // The whole loop on the calling thread, hooks included.
    void run();
    void quit() { quitReceived = true; }

    bool isQuitReceived() const { return quitReceived; }
    std::uint32_t getExitCode() const { return exitCode; }
    bool isRunning() const { return runningThreadId != 0; }

protected:
    // Drains the calling thread's queue; returns 0, or WM_QUIT's wParam once it arrived.
    virtual std::uint32_t pumpMessages();

    MSG currentMessage;

private:
    enum Hook
    {
        startHook,
        exitHook,
        timeoutHook,
        exceptionHook,
        hookCount
    };

    struct RunGuard;

    struct PendingChange
    {
        int operation; // 1 adds, 0 removes
        HANDLE handle;
        HandlerFunction function;
    };

    void construct(const char* controlEventFailure, const char* stopEventFailure);
    void changeHandler(int operation, HANDLE handle, const HandlerFunction& function);
    void applyChange(int operation, HANDLE handle, const HandlerFunction& function);
    void refuseBeyondLimit(HANDLE handle) const;
    bool applyPendingChanges();
    void rebuildHandleArray();
    void setHandlerFunction(Hook hook, const HandlerFunction& function);
    HandlerFunction hookFunction(Hook hook);
    bool callHandlerOf(HANDLE handle);
    void serveWait(DWORD result, const boost::shared_array<HANDLE>& waited, DWORD waitedCount,
                   bool& goOn);
    DWORD pollAboveLastServed(const HANDLE* waited, DWORD waitedCount) const;
    void finishRun();
    static unsigned __stdcall threadFuncHelper(void* self);

    std::uint32_t timeout;
    bool waitAll;
    std::atomic<bool> quitReceived;
    bool stopOnException;
    bool ownThread;
    std::uint32_t wakeMask;
    bool exitRequested;
    std::uint32_t exitCode;
    HandlerFunction hooks[hookCount];
    HandlerTable handlers;
    boost::shared_array<HANDLE> handleArray;
    std::uint32_t handleCount;
    HANDLE stopEvent;
    // The registered handle the last step served; null after any other result.
    HANDLE lastServed;
    std::deque<PendingChange> pendingChanges;
    HANDLE threadHandle;
    HANDLE controlEvent;
    std::atomic<bool> handlesChanged;
    std::atomic<DWORD> runningThreadId;
    ATL::CComCriticalSection lock;
};

} // namespace Threading
} // namespace Vantrel
