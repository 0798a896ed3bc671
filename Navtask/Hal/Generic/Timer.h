#pragma once

// The millisecond timer on the system's multimedia time.

#include "Navtask/Hal/ITimer.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace Generic
{

class Timer : public ITimer
{
public:
    std::uint32_t milliseconds() override;
    void spinDelay(std::uint32_t count) override;
};

} // namespace Generic
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
