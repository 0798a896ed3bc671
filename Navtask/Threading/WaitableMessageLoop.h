#pragma once

// A message loop (filters, idle handlers) whose pump is the pump step of the wait loop: the
// thread blocks in the wait on its handles and queue, and the pump only drains what is queued.

#include "Navtask/Threading/MsgWaitForMultipleObjectsThread.h"
#include "standins/atl/MessageLoop.h"

#include <cstdint>

namespace Vantrel
{

class WaitableMessageLoop : public WTL::CMessageLoop,
                            public Threading::MsgWaitForMultipleObjectsThread
{
public:
    WaitableMessageLoop() = default;
    explicit WaitableMessageLoop(const HandlerTable& initialHandlers)
        : MsgWaitForMultipleObjectsThread(initialHandlers)
    {
    }
    // The own thread ends before this object's parts go, so it never pumps into them; a
    // registration still held goes too, so the module's table never points at a dead loop.
    ~WaitableMessageLoop() override;

    // One pump step: idle handlers while the queue is empty, then every queued message through
    // the filters. Returns 0 once drained, or WM_QUIT's wParam.
    std::uint32_t Run();

    // Runs the loop on its own thread; unless keepsRegistration is set, registers it as the
    // calling thread's loop until stop.
    void start(bool keepsRegistration);
    // Runs the loop on the calling thread until it ends; returns WM_QUIT's wParam.
    std::uint32_t run(bool registerForThread);
    void stop();

protected:
    std::uint32_t pumpMessages() override { return Run(); }

private:
    void registerLoop();
    void unregisterLoop();

    bool keepsRegistration = false;
    // The thread this loop is registered for; 0 while it holds no registration.
    DWORD registeredThread = 0;
};

} // namespace Vantrel
