#pragma once

// A reader thread that sleeps in the port's receive-event wait until characters or a line error
// arrive, then reads as the worker-thread strategy does. The port is opened for overlapped I/O
// (GpsDriverSingleton), so writes and pin requests go on while the reader waits; stop ends the
// wait by applying the event mask again and leaves the port open.

#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"

#include <atomic>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class ReadChipsetUponEvRxCharThreadStrategy : public ReadChipsetOnWorkerThreadStrategy
{
public:
    // Always with a thread of its own. Throws the expression-check error when the port refuses
    // the event mask.
    ReadChipsetUponEvRxCharThreadStrategy(IPropertyBag& settings, IBufferManager& bufferManager,
                                          const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                                          IChipset& chipset,
                                          const boost::shared_ptr<DeviceFile>& port,
                                          ATL::CComCriticalSection& ioLock);
    ~ReadChipsetUponEvRxCharThreadStrategy() override;

    void stop() override;

protected:
    void waitForData() override;

private:
    void reportLineError();

    // The reader is in (or about to enter) the port's wait.
    std::atomic<bool> waiting;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
