#pragma once

// Where the port I/O of a read strategy gets the buffers it fills and hands them back: the
// outer strategy, which carries them to the main thread.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// Received bytes; the vector's size is the number of valid bytes.
typedef boost::shared_ptr<std::vector<std::uint8_t>> ReadBuffer;

class IBufferManager
{
public:
    virtual ~IBufferManager() = default;

    // A buffer of the strategy's read-buffer size, ready to be filled.
    virtual ReadBuffer getBuffer() = 0;
    // A filled buffer, its size cut to the bytes read.
    virtual void releaseBuffer(const ReadBuffer& buffer) = 0;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
