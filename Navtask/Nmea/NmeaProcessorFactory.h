#pragma once

// The NMEA processors by request name. The control task registers the request kinds that write
// NMEA when it builds the HAL; the HAL manager makes one processor per such request. A name that
// is not registered throws the factory's error ("Unknown Type").

#include "Navtask/Nmea/INmeaProcessor.h"

#include <loki/Factory.h>

#include <string>

namespace Vantrel
{
namespace Navtask
{

// Products are made by Loki::Functor objects returning a plain pointer the caller owns.
typedef Loki::Factory<INmeaProcessor, std::string> NmeaProcessorFactory;

// "req_brm", "req_pos", "req_pos_single" and "req_ftest", each made by makeNmeaProcessor.
void registerNmeaProcessors(NmeaProcessorFactory& factory);

} // namespace Navtask
} // namespace Vantrel
