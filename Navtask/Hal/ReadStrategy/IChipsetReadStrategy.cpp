#include "Navtask/Hal/ReadStrategy/IChipsetReadStrategy.h"

#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// A buffer without room would leave every read pass spinning on nothing.
std::uint32_t readBufferSizeOf(IPropertyBag& settings)
{
    const std::uint32_t size = settings.readUInt(READ_BUFFER_SIZE, READ_BUFFER_SIZE_DEFAULT);
    if (size == 0)
    {
        throw HalException(HAL_ERROR_CONFIGURATION, 0);
    }
    return size;
}

} // namespace

IChipsetReadStrategy::IChipsetReadStrategy(IPropertyBag& settings,
                                           const boost::shared_ptr<IReadWriteStrategyImpl>& impl)
    : readBufferSize(readBufferSizeOf(settings)), impl(impl)
{
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
