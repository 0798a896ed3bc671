#pragma once

// The port I/O of a read strategy: reads on a thread of its own or on the caller's, and writes.

#include <windows.h>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class IReadWriteStrategyImpl
{
public:
    virtual ~IReadWriteStrategyImpl() = default;

    // INVALID_HANDLE_VALUE: no event of its own.
    virtual HANDLE dataEvent() { return INVALID_HANDLE_VALUE; }
    // One read pass on the calling thread when the strategy reads there; true when a read
    // failure ended it.
    virtual bool readNow() = 0;
    virtual void write(const std::uint8_t* /*bytes*/, std::uint32_t /*length*/) {}
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
