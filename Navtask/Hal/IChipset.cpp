/*
 * Each public chipset operation first rethrows, on the caller's thread, a failure that the reader
 * thread stored, and only then runs the derived do... operation. The pin changes and the driver
 * notify take the chipset lock before that check and keep it until the operation returns.
 */
#include "Navtask/Hal/IChipset.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

void IChipset::read(std::uint8_t* buffer, std::uint32_t capacity)
{
    relay.rethrowPending();
    doReadInto(buffer, capacity);
}

bool IChipset::doRead()
{
    relay.rethrowPending();
    return doReadWaiting();
}

void IChipset::write(const std::uint8_t* bytes, std::uint32_t length)
{
    relay.rethrowPending();
    doWrite(bytes, length);
}

void IChipset::setPinHigh(GpioPinId pin)
{
    HalExceptionRelay::Lock held(relay.lock());
    relay.rethrowPending();
    doSetPinHigh(pin);
}

void IChipset::setPinLow(GpioPinId pin)
{
    HalExceptionRelay::Lock held(relay.lock());
    relay.rethrowPending();
    doSetPinLow(pin);
}

void IChipset::notifyDriver()
{
    HalExceptionRelay::Lock held(relay.lock());
    relay.rethrowPending();
    doNotifyDriver();
}

void IChipset::setHalException(const HalException& exception)
{
    relay.setHalException(exception, dataReadyEvent());
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
