#pragma once

// The HAL's millisecond timer. The HAL manager holds one between start and stop.

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class ITimer
{
public:
    virtual ~ITimer() = default;

    virtual std::uint32_t milliseconds() = 0;
    // A busy wait whose length depends on the processor.
    virtual void spinDelay(std::uint32_t count) = 0;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
