#pragma once

// The main loop's hold on the HAL: start, stop and the flush of the queued chip bytes.

#include "Navtask/Hal/IHalFactory.h"
#include "Navtask/Hal/IHalManager.h"
#include "Navtask/HostContext.h"

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

// startHal results.
enum StartHalResult : std::uint16_t
{
    HAL_STARTED = 0,
    HAL_START_STD_FAILURE = 1, // a standard exception; its text is logged
    HAL_START_OTHER_FAILURE = 2,
};

constexpr std::uint32_t kHalSettleMs = 1000; // the wait after a stop, for the chip to settle

// The HAL manager the context holds; only while it holds one.
IHalManager& halOf(HostContext& context);

// Writes every queued chip byte in one chipset write and empties the queue; keeps them while
// the HAL has no chipset. Throws what the write throws.
void flushAsicTransmitBuffer(HostContext& context);

std::uint16_t startHal(HostContext& context);
// Flushes, stops the HAL, waits kHalSettleMs; swallows every failure (and then skips the wait).
void stopHal(HostContext& context) noexcept;

} // namespace Navtask
} // namespace Vantrel
