#pragma once

// The GPS core on the HAL manager's wait loop. It becomes the loop's time-out hook, so it must
// live as long as the loop can wait.

#include "Navtask/Hal/IGpsCore.h"
#include "Navtask/Threading/WaitableMessageLoop.h"

namespace Vantrel
{
namespace Navtask
{
namespace Core
{

class GpsCore : public IGpsCore
{
public:
    typedef signal0<bool, Vantrel::Core::Detail::EvaluateFurtherProcessing> EvaluateSignal;

    // Replaces any time-out hook the loop had.
    explicit GpsCore(WaitableMessageLoop& loop);
    GpsCore(const GpsCore&) = delete;
    GpsCore& operator=(const GpsCore&) = delete;

    SignalConnection connect(const boost::shared_ptr<EvaluateSlot>& slot,
                             std::int32_t priority) override;
    void addHandler(HANDLE handle, const Handler& handler) override;
    void removeHandler(HANDLE handle) override;

    // Asks the slots; the loop goes on whatever they answer.
    bool onLoopTimeout();

    // What the loop calls for a handle added through the core.
    struct EventHandlerProxy
    {
        GpsCore* core;
        Handler handler;

        bool operator()() const
        {
            handler();
            return false;
        }
    };

private:
    EvaluateSignal evaluateSignal;
    WaitableMessageLoop& loop;
};

} // namespace Core
} // namespace Navtask
} // namespace Vantrel
