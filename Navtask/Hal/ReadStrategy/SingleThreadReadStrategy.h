#pragma once

// The outer read strategy that reads on the main thread: doRead runs one read pass of the inner
// strategy there and collects what it hands over in one buffer. Only type 2 (the named-event
// strategy without a thread) can run so.

#include "Navtask/Hal/ReadStrategy/IChipsetReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadWriteStrategyFactory.h"

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class SingleThreadReadStrategy : public IBufferManager, public IChipsetReadStrategy
{
public:
    // type: 2 (others throw HalException code 5); settings: the type's own.
    SingleThreadReadStrategy(std::uint32_t type, IPropertyBag& settings,
                             const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
                             const boost::shared_ptr<DeviceFile>& port,
                             ATL::CComCriticalSection& ioLock);
    ~SingleThreadReadStrategy() override;

    ReadBuffer dataBuffer() override { return buffer; }
    // The pass's result: false after a normal pass, true when a read failure ended it (the
    // failure is then pending in the chipset for the main loop).
    bool doRead() override;

    ReadBuffer getBuffer() override;
    void releaseBuffer(const ReadBuffer& filled) override;

private:
    ReadBuffer buffer;
    // What the read loop fills; its bytes are copied into buffer at each hand-over.
    ReadBuffer scratch;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
