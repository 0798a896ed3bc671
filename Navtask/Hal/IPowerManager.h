#pragma once

// The system's power and session events as the control task sees them.

#include <boost/shared_ptr.hpp>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class IPowerManager
{
public:
    virtual ~IPowerManager() = default;

    // The HAL has stopped: a suspend that waits for it may go on.
    virtual void shutdownComplete() = 0;
    virtual void attach(const boost::shared_ptr<void>& object) = 0;
    virtual void powerOperation() = 0;
    virtual bool isPowerSaving() = 0;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
