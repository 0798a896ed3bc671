#pragma once

// Builds the control task's HAL, once per process: logging first, then the NMEA processors'
// creators by request type, then the HAL manager with its hidden window.

#include "Navtask/Hal/HalManager.h"

#include <memory>

namespace Vantrel
{
namespace Navtask
{

// Without NMEA processors in parts, makes the factory of the four NMEA request types. Returns
// nullptr when the window cannot be made; throws what the HAL manager's construction throws.
std::unique_ptr<HalManager> createHal(HalManagerParts parts = HalManagerParts());

// The NMEA request types' factory: "req_brm", "req_pos", "req_pos_single" and "req_ftest".
boost::shared_ptr<NmeaProcessorFactory> makeNmeaProcessorFactory();

} // namespace Navtask
} // namespace Vantrel
