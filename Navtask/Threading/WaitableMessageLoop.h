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
    // The own thread ends before this object's parts go, so it never pumps into them.
    ~WaitableMessageLoop() override { MsgWaitForMultipleObjectsThread::stop(); }

    // One pump step: idle handlers while the queue is empty, then every queued message through
    // the filters. Returns 0 once drained, or WM_QUIT's wParam.
    std::uint32_t Run();

    // Runs the loop on its own thread; unless keepsRegistration is set, registers it as the
    // calling thread's loop until stop.
    void start(bool keepsRegistration);
    // Runs the loop on the calling thread until it ends; returns WM_QUIT's wParam.
    std::uint32_t run(bool registerLoop);
    void stop();

protected:
    std::uint32_t pumpMessages() override { return Run(); }

private:
    bool keepsRegistration = false;
};

} // namespace Vantrel
