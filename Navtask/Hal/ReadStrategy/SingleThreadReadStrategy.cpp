/*
 * Runs the inner strategy on the main thread and acts as its buffer manager. It hands out one
 * scratch buffer per request and appends each filled buffer to the collected data buffer.
 */
#include "Navtask/Hal/ReadStrategy/SingleThreadReadStrategy.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

SingleThreadReadStrategy::SingleThreadReadStrategy(std::uint32_t type, IPropertyBag& settings,
                                                   const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                                                   IChipset& chipset,
                                                   const boost::shared_ptr<DeviceFile>& port,
                                                   ATL::CComCriticalSection& ioLock)
    : IChipsetReadStrategy(settings, createReadWriteStrategy(type, settings, *this, gpsCore,
                                                             chipset, port, ioLock, false)),
      buffer(new std::vector<std::uint8_t>(readBufferSize)),
      scratch(new std::vector<std::uint8_t>(readBufferSize))
{
}

SingleThreadReadStrategy::~SingleThreadReadStrategy()
{
    impl->stop();
}

bool SingleThreadReadStrategy::doRead()
{
    // Emptied first, so dataBuffer holds only what this pass handed over.
    buffer->clear();
    return impl->readNow();
}

ReadBuffer SingleThreadReadStrategy::getBuffer()
{
    // Reset to readBufferSize zero bytes on every request, whatever size the last read left it.
    scratch->assign(readBufferSize, 0);
    return scratch;
}

void SingleThreadReadStrategy::releaseBuffer(const ReadBuffer& filled)
{
    buffer->insert(buffer->end(), filled->begin(), filled->end());
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
