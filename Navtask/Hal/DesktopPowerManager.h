#pragma once

// Suspend, resume and end of session on a desktop PC, turned into the control task's commands:
// before a suspend it asks for all requests to stop and waits (15 s at most) for the HAL to
// stop; after a resume it asks for ephemeris collection; when the session ends it closes the
// control task. The broadcasts reach top-level windows only, so it keeps a hidden one on a
// thread of its own, and it posts its commands to the HAL manager's window, so that what they
// trigger runs on the main thread.

#include "Navtask/Hal/IPowerManager.h"
#include "Navtask/Threading/MsgWaitForMultipleObjectsThread.h"
#include "standins/atl/WindowImpl.h"

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// How long a suspend or the end of the session waits for the HAL to stop, ms.
constexpr DWORD SHUTDOWN_WAIT_MS = 15000;

class DesktopPowerManager
    : public IPowerManager,
      public ATL::CWindowImpl<DesktopPowerManager, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>
{
public:
    // halWindowHandle: where the HAL manager keeps its window's handle; read at each post.
    explicit DesktopPowerManager(const HWND* halWindowHandle,
                                 DWORD shutdownWaitMs = SHUTDOWN_WAIT_MS);
    ~DesktopPowerManager() override;

    void shutdownComplete() override;
    void attach(const boost::shared_ptr<void>& object) override;
    void powerOperation() override {}
    bool isPowerSaving() override { return false; }

    // The hidden window, once the power manager's thread has made it (nullptr before).
    HWND window() const { return m_hWnd; }

    BEGIN_MSG_MAP_EX(DesktopPowerManager)
    MESSAGE_HANDLER_EX(WM_POWERBROADCAST, onPowerBroadcast)
    MESSAGE_HANDLER_EX(WM_QUERYENDSESSION, onQueryEndSession)
    MESSAGE_HANDLER_EX(WM_ENDSESSION, onEndSession)
    END_MSG_MAP()

private:
    LRESULT onPowerBroadcast(UINT message, WPARAM event, LPARAM data);
    LRESULT onQueryEndSession(UINT message, WPARAM wParam, LPARAM reason);
    LRESULT onEndSession(UINT message, WPARAM endSession, LPARAM reason);

    void post(UINT message, WPARAM wParam) const;
    void waitForShutdown();

    const HWND* halWindow;
    const DWORD shutdownWaitMs;
    // Set when a command asked the control task to stop or close: a wait for it makes sense.
    bool waiting;
    HANDLE shutdownEvent;
    Threading::MsgWaitForMultipleObjectsThread thread;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
