#pragma once

// The GPS core's services on the main thread's wait loop, without handing out the loop: handles
// with their handlers, and the question asked on every wait time-out whether to evaluate
// further processing.

#include "Navtask/Threading/Signals.h"

#include <windows.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Core
{

class IGpsCore
{
public:
    typedef Slot0Type<bool> EvaluateSlot;
    typedef boost::function<bool()> Handler;

    virtual ~IGpsCore() {}

    // Slots are asked in ascending priority until one answers false.
    virtual SignalConnection connect(const boost::shared_ptr<EvaluateSlot>& slot,
                                     std::int32_t priority) = 0;
    // A handler added here never ends the loop, whatever it returns.
    virtual void addHandler(HANDLE handle, const Handler& handler) = 0;
    virtual void removeHandler(HANDLE handle) = 0;
};

} // namespace Core
} // namespace Navtask
} // namespace Vantrel
