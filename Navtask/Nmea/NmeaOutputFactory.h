#pragma once

// Builds a processor with the NMEA outputs the registry asks for (Software\Vantrel\Navtask,
// read afresh for every processor), connected in the order they are called:
//   "NmeaUdpPort"  "none:" (any case) or a decimal port of the loopback host: one datagram each;
//   "NmeaComPort"  "none:" (any case); "...ioctl:<device>": the NMEA sink device, and with the
//                  one-byte "SensorDriver" set, the fix records to the same device; otherwise
//                  the path of an existing file or port, written from its start;
//   the diagnostic NMEA log, when the diagnostic switches ask for it.

#include "Navtask/Nmea/INmeaProcessor.h"

namespace Vantrel
{
namespace Navtask
{

// The caller owns the result. Any output that cannot be built throws (a bad port number as
// boost::bad_lexical_cast); what was built so far is released and closed first.
INmeaProcessor* makeNmeaProcessor();

} // namespace Navtask
} // namespace Vantrel
