/*
 * Assembles the HAL manager. It starts logging, fills in the NMEA processor factory when the
 * caller gave none, then constructs the manager and creates its window.
 */
#include "Navtask/CreateHal.h"

#include "Navtask/Diagnostics/LogChannels.h"

#include <boost/make_shared.hpp>

namespace Vantrel
{
namespace Navtask
{

boost::shared_ptr<NmeaProcessorFactory> makeNmeaProcessorFactory()
{
    auto factory = boost::make_shared<NmeaProcessorFactory>();
    registerNmeaProcessors(*factory);
    return factory;
}

std::unique_ptr<HalManager> createHal(HalManagerParts parts)
{
    initLogging();
    if (!parts.nmeaProcessors)
    {
        parts.nmeaProcessors = makeNmeaProcessorFactory();
    }
    std::unique_ptr<HalManager> hal(new HalManager(parts));
    // When the window cannot be made, the unique_ptr destroys the manager as nullptr is returned.
    if (!hal->createWindow())
    {
        return nullptr;
    }
    return hal;
}

} // namespace Navtask
} // namespace Vantrel
