#include "Navtask/Hal/Generic/Timer.h"

#include <windows.h>

#include <mmsystem.h>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace Generic
{

namespace
{
// Loop steps of the busy wait per unit of its argument.
constexpr std::uint32_t SPIN_STEPS_PER_COUNT = 512;
} // namespace

std::uint32_t Timer::milliseconds()
{
    return timeGetTime();
}

void Timer::spinDelay(std::uint32_t count)
{
    // volatile: the count-down is the delay and must not be optimised away.
    volatile std::uint64_t steps = static_cast<std::uint64_t>(count) * SPIN_STEPS_PER_COUNT;
    while (steps != 0)
    {
        steps = steps - 1;
    }
}

} // namespace Generic
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
