/*
 * Connects a WaitableMessageLoop to the evaluation slots and the handle handlers. The constructor
 * makes onLoopTimeout the loop's time-out hook, and that hook fires evaluateSignal. addHandler
 * wraps each handler in an EventHandlerProxy before giving it to the loop, and removeHandler
 * passes straight through.
 */
#include "Navtask/Hal/GpsCore.h"

namespace Vantrel
{
namespace Navtask
{
namespace Core
{

GpsCore::GpsCore(WaitableMessageLoop& loop) : loop(loop)
{
    // This replaces whatever hook the loop had, so the core must outlive any wait on the loop.
    loop.setTimeoutFunction([this]() { return onLoopTimeout(); });
}

bool GpsCore::onLoopTimeout()
{
    evaluateSignal();
    // The slots' answer is dropped; false is the same value EventHandlerProxy gives the loop.
    return false;
}

SignalConnection GpsCore::connect(const boost::shared_ptr<EvaluateSlot>& slot,
                                  std::int32_t priority)
{
    return evaluateSignal.connect(slot, priority);
}

void GpsCore::addHandler(HANDLE handle, const Handler& handler)
{
    loop.addHandler(handle, EventHandlerProxy{this, handler});
}

void GpsCore::removeHandler(HANDLE handle)
{
    loop.removeHandler(handle);
}

} // namespace Core
} // namespace Navtask
} // namespace Vantrel
