#pragma once

// The chipset's read strategy: which thread reads the port, how received bytes reach the main
// thread (dataEvent, then doRead and dataBuffer) and how chip writes go out. The port I/O
// itself is the inner strategy's (IReadWriteStrategyImpl).

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "Navtask/Hal/ReadStrategy/IBufferManager.h"
#include "Navtask/Hal/ReadStrategy/IReadWriteStrategyImpl.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class IChipsetReadStrategy
{
public:
    virtual ~IChipsetReadStrategy() = default;
    IChipsetReadStrategy(const IChipsetReadStrategy&) = delete;
    IChipsetReadStrategy& operator=(const IChipsetReadStrategy&) = delete;

    // The bytes of the last doRead.
    virtual ReadBuffer dataBuffer() = 0;
    // What the main loop waits on: set when received bytes wait for doRead.
    virtual HANDLE dataEvent() { return impl->dataEvent(); }
    virtual bool doRead() = 0;
    virtual void write(const std::uint8_t* bytes, std::uint32_t length)
    {
        impl->write(bytes, length);
    }

    void start() { impl->start(); }

protected:
    // Reads "ReadBufferSize"; 0 is refused with HalException code 5.
    IChipsetReadStrategy(IPropertyBag& settings,
                         const boost::shared_ptr<IReadWriteStrategyImpl>& impl);

    std::uint32_t readBufferSize;
    boost::shared_ptr<IReadWriteStrategyImpl> impl;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
