/*
 * Chooses and builds the port I/O for a read strategy type. The named-event type is built with or
 * without a thread of its own, with a warning when a thread is asked for. The worker-thread and
 * receive-event types are built only when a thread is wanted, and every other combination throws a
 * configuration error.
 */
#include "Navtask/Hal/ReadStrategy/ReadWriteStrategyFactory.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetUponEvRxCharThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetUponEventThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

boost::shared_ptr<IReadWriteStrategyImpl>
createReadWriteStrategy(std::uint32_t type, IPropertyBag& settings, IBufferManager& bufferManager,
                        const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
                        const boost::shared_ptr<DeviceFile>& port, ATL::CComCriticalSection& ioLock,
                        bool multiThread)
{
    typedef boost::shared_ptr<IReadWriteStrategyImpl> Made;
    // Type 2 is checked first because it is the only type that can also run on the caller's
    // thread.
    if (type == READ_STRATEGY_NAMED_EVENT)
    {
        if (multiThread)
        {
            logLine(navtaskLog(), LogLevel::warning,
                    [](std::wostream& line)
                    {
                        line << L"Are you sure you want to create extra thread for this read "
                                L"strategy? It is most likely not required";
                    });
        }
        return Made(new ReadChipsetUponEventThreadStrategy(settings, bufferManager, gpsCore,
                                                           chipset, port, ioLock, multiThread));
    }
    if (multiThread && type == READ_STRATEGY_WORKER_THREAD)
    {
        // multiThread is known to be true here, so it is passed as a literal.
        return Made(new ReadChipsetOnWorkerThreadStrategy(settings, bufferManager, gpsCore, chipset,
                                                          port, ioLock, true));
    }
    if (multiThread && type == READ_STRATEGY_RX_CHAR_THREAD)
    {
        return Made(new ReadChipsetUponEvRxCharThreadStrategy(settings, bufferManager, gpsCore,
                                                              chipset, port, ioLock));
    }
    // Reached for type 0 or 1 without a thread, and for any unknown type, such as type 3 with
    // either flag.
    throw HalException(HAL_ERROR_CONFIGURATION, 0);
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
