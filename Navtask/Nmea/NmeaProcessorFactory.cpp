#include "Navtask/Nmea/NmeaProcessorFactory.h"

#include "Navtask/Nmea/NmeaOutputFactory.h"

namespace Vantrel
{
namespace Navtask
{

namespace
{
// The request kinds whose NMEA goes to the configured outputs.
const char* const nmeaRequestNames[] = {"req_brm", "req_pos", "req_pos_single", "req_ftest"};
} // namespace

void registerNmeaProcessors(NmeaProcessorFactory& factory)
{
    for (const char* name : nmeaRequestNames)
    {
        factory.Register(name, Loki::Functor<INmeaProcessor*>(&makeNmeaProcessor));
    }
}

} // namespace Navtask
} // namespace Vantrel
