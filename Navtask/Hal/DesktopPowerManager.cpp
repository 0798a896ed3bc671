#include "Navtask/Hal/DesktopPowerManager.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// The run-mode commands the power manager posts (WM_APP's wParam).
constexpr WPARAM COMMAND_STOP_ALL = 0;
constexpr WPARAM COMMAND_COLLECT_EPHEMERIS = 4;
// No command posted.
constexpr int NO_COMMAND = -1;

// What each power event does, in this order: clear the waiting flag, log, set the flag, post
// the command, wait for the HAL to stop.
struct PowerEventAction
{
    WPARAM event;
    const wchar_t* line;
    bool clearsWaiting;
    bool setsWaiting;
    int command;
    bool waits;
};

const PowerEventAction powerEventActions[] = {
    {PBT_APMQUERYSUSPEND, L"Received PBT_APMQUERYSUSPEND", false, false, NO_COMMAND, false},
    {PBT_APMSUSPEND, L"Received PBT_APMSUSPEND", false, true, COMMAND_STOP_ALL, true},
    {PBT_APMRESUMECRITICAL, L"Received PBT_APMRESUMECRITICAL", true, false, NO_COMMAND, false},
    {PBT_APMRESUMESUSPEND, L"Received PBT_APMRESUMESUSPEND", true, true, COMMAND_COLLECT_EPHEMERIS,
     false},
    {PBT_APMRESUMEAUTOMATIC, L"Received PBT_APMRESUMEAUTOMATIC", true, true,
     COMMAND_COLLECT_EPHEMERIS, false},
};

} // namespace

DesktopPowerManager::DesktopPowerManager(const HWND* halWindowHandle, DWORD shutdownWaitMs)
    : halWindow(halWindowHandle), shutdownWaitMs(shutdownWaitMs), waiting(false),
      shutdownEvent(checkExpression(CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                    "Expression 'CreateEvent(NULL, FALSE, FALSE, NULL)' failed in "
                                    "'.\\Hal\\DesktopPowerManager', line: 33"))
{
    thread.setOwnThread(true);
    thread.setStartFunction(
        [this]()
        {
            checkExpression(Create(nullptr) != nullptr, "Expression 'this->Create(NULL)' failed in "
                                                        "'.\\Hal\\DesktopPowerManager', line: 64");
            return false;
        });
    thread.setExitFunction(
        [this]()
        {
            DestroyWindow();
            return false;
        });
    try
    {
        thread.start(THREAD_PRIORITY_NORMAL);
    }
    catch (...)
    {
        CloseHandle(shutdownEvent);
        throw;
    }
}

DesktopPowerManager::~DesktopPowerManager()
{
    // The thread's exit function destroys the window on the thread that made it.
    thread.stop();
    CloseHandle(shutdownEvent);
}

void DesktopPowerManager::shutdownComplete()
{
    SetEvent(shutdownEvent);
}

void DesktopPowerManager::attach(const boost::shared_ptr<void>& object)
{
    boost::shared_ptr<void> released = object;
    released.reset();
}

LRESULT DesktopPowerManager::onPowerBroadcast(UINT, WPARAM event, LPARAM)
{
    for (const PowerEventAction& action : powerEventActions)
    {
        if (action.event != event)
        {
            continue;
        }
        if (action.clearsWaiting)
        {
            waiting = false;
        }
        logLine(navtaskLog(), LogLevel::info,
                [&action](std::wostream& line) { line << action.line; });
        if (action.setsWaiting)
        {
            waiting = true;
        }
        if (action.command != NO_COMMAND)
        {
            post(WM_APP, static_cast<WPARAM>(action.command));
        }
        if (action.waits)
        {
            waitForShutdown();
        }
    }
    return 0;
}

LRESULT DesktopPowerManager::onQueryEndSession(UINT, WPARAM, LPARAM reason)
{
    logLine(navtaskLog(), LogLevel::info,
            [reason](std::wostream& line) {
                line << L"onQueryEndSession: reason 0x" << std::hex
                     << static_cast<std::uint32_t>(reason);
            });
    waiting = true;
    post(WM_CLOSE, 0);
    // The session may end.
    return TRUE;
}

LRESULT DesktopPowerManager::onEndSession(UINT, WPARAM endSession, LPARAM reason)
{
    logLine(navtaskLog(), LogLevel::info,
            [endSession, reason](std::wostream& line)
            {
                line << L"onQueryEndSession: endSession " << static_cast<int>(endSession) << L", 0x"
                     << std::hex << static_cast<std::uint32_t>(reason);
            });
    waitForShutdown();
    return 0;
}

// A post failure is ignored: the control task may be gone already. Without a HAL window
// nothing is posted (a null window would post to this thread's own queue).
void DesktopPowerManager::post(UINT message, WPARAM wParam) const
{
    const HWND target = halWindow != nullptr ? *halWindow : nullptr;
    if (target != nullptr)
    {
        ::PostMessageW(target, message, wParam, 0);
    }
}

// A time-out logs nothing: the system goes on whether or not the HAL has stopped.
void DesktopPowerManager::waitForShutdown()
{
    if (!waiting || WaitForSingleObject(shutdownEvent, shutdownWaitMs) != WAIT_OBJECT_0)
    {
        return;
    }
    logLine(navtaskLog(), LogLevel::detail,
            [](std::wostream& line) { line << L"Vnl shutdown complete, can suspend now"; });
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
