#pragma once

// Reads when a named event, set by another party (a driver, for instance), is signalled:
// normally on the main thread, through the GPS core's wait loop; with a thread of its own on
// that thread, where every wait time-out reads as well.

#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class ReadChipsetUponEventThreadStrategy : public ReadChipsetOnWorkerThreadStrategy
{
public:
    // Creates the event named by "EventName", or opens it when it exists. Throws when the name
    // is missing, "none" or empty, and the expression-check error when the event cannot be had.
    ReadChipsetUponEventThreadStrategy(IPropertyBag& settings, IBufferManager& bufferManager,
                                       const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                                       IChipset& chipset, const boost::shared_ptr<DeviceFile>& port,
                                       ATL::CComCriticalSection& ioLock, bool multiThread);
    ~ReadChipsetUponEventThreadStrategy() override;

    HANDLE dataEvent() override { return namedEvent; }

protected:
    void registerReadHandler(const ReadPass& pass) override;

private:
    HANDLE namedEvent;
    bool registeredWithCore;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
