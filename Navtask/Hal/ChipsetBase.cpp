/*
 * Drives the GPS chip through the port and the control-pin driver. The constructor chooses a read
 * strategy from the registry, and every read and write is delegated to it. Activation sequences a
 * standby-pin pulse, chip identification and the start of reading, in that order. Deactivation
 * stops reading, pauses, and drives the standby pin low. Once stopReading has released the
 * strategy, read and write calls throw logic_error, while currentBuffer and dataReadyEvent return
 * empty values.
 */
#include "Navtask/Hal/ChipsetBase.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/Hal/GpioDriverSingleton.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/InfoSentences.h"
#include "Navtask/Hal/ReadStrategy/MultiThreadReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "Navtask/Hal/ReadStrategy/SingleThreadReadStrategy.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// "ReadStrategy\Type" chooses; the type's own settings are in the subkey named after it.
boost::shared_ptr<IChipsetReadStrategy>
chooseReadStrategy(const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
                   const boost::shared_ptr<DeviceFile>& port)
{
    RegistryPropertyBag strategyKey(HKEY_LOCAL_MACHINE, READ_STRATEGY_KEY, KEY_READ);
    // When the value is absent, the worker-thread strategy is chosen.
    const std::uint32_t type =
        strategyKey.readUInt(READ_STRATEGY_TYPE, READ_STRATEGY_WORKER_THREAD);
    // The subkey is named after the type's decimal number under READ_STRATEGY_KEY.
    RegistryPropertyBag settings(HKEY_LOCAL_MACHINE,
                                 std::wstring(READ_STRATEGY_KEY) + L"\\" +
                                     boost::lexical_cast<std::wstring>(type),
                                 KEY_READ);
    typedef boost::shared_ptr<IChipsetReadStrategy> Made;
    switch (type)
    {
    // Both thread types share MultiThreadReadStrategy, which receives the type to tell them apart.
    case READ_STRATEGY_WORKER_THREAD:
    case READ_STRATEGY_RX_CHAR_THREAD:
        return Made(
            new MultiThreadReadStrategy(type, settings, gpsCore, chipset, port, chipset.lock()));
    case READ_STRATEGY_NAMED_EVENT:
        return Made(
            new SingleThreadReadStrategy(type, settings, gpsCore, chipset, port, chipset.lock()));
    default:
        // Any other registry value fails construction with a configuration error.
        throw HalException(HAL_ERROR_CONFIGURATION, 0);
    }
}

} // namespace

ChipsetBase::ChipsetBase(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                         const boost::shared_ptr<IPropertyBag>&)
    : ChipsetBase(gpsCore, GpsDriverSingleton::Instance(), GpioDriverSingleton::Instance())
{
}

ChipsetBase::ChipsetBase(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                         const boost::shared_ptr<DeviceFile>& gpsPort,
                         const boost::shared_ptr<IGpioControlDriver>& gpioDriver)
    : lastSize(0), port(gpsPort), gpioDriver(gpioDriver), gpsCore(gpsCore)
{
    // Chosen in the body, after every member is initialised, because the strategy receives this
    // chipset and its lock.
    readStrategy = chooseReadStrategy(gpsCore, *this, port);
}

ChipsetBase::~ChipsetBase()
{
    stopReading();
}

IChipset::Buffer ChipsetBase::currentBuffer()
{
    // After stopReading there is no strategy, so an empty buffer is returned instead.
    return readStrategy ? readStrategy->dataBuffer() : Buffer();
}

HANDLE ChipsetBase::dataReadyEvent()
{
    return readStrategy ? readStrategy->dataEvent() : nullptr;
}

IChipsetReadStrategy& ChipsetBase::reading()
{
    if (!readStrategy)
    {
        throw std::logic_error("The chipset is not active: nothing reads or writes the port");
    }
    return *readStrategy;
}

void ChipsetBase::doReadInto(std::uint8_t* buffer, std::uint32_t capacity)
{
    IChipsetReadStrategy& strategy = reading();
    strategy.doRead();
    // current holds on to the buffer, so the data copied below stays alive between reads.
    current = strategy.dataBuffer();
    const std::uint32_t size = current ? static_cast<std::uint32_t>(current->size()) : 0;
    if (size != 0)
    {
        // At most capacity bytes are copied, while lastSize keeps the full size. Example: a
        // 300-byte buffer into 256 bytes copies 256, logs the warning, and lastReadSize returns
        // 300.
        std::memcpy(buffer, current->data(), std::min(size, capacity));
    }
    if (size > capacity)
    {
        logLine(navtaskLog(), LogLevel::warning,
                [](std::wostream& line) { line << L"Need to increase calling buffer size"; });
    }
    lastSize = size;
}

bool ChipsetBase::doReadWaiting()
{
    return reading().doRead();
}

void ChipsetBase::doWrite(const std::uint8_t* bytes, std::uint32_t length)
{
    reading().write(bytes, length);
}

// The drivers' results are not looked at: a pin that does not move shows in what the chip
// does next.
void ChipsetBase::doSetPinHigh(GpioPinId pin)
{
    gpioDriver->setPinHigh(pin);
}

void ChipsetBase::doSetPinLow(GpioPinId pin)
{
    gpioDriver->setPinLow(pin);
}

void ChipsetBase::doNotifyDriver()
{
    gpioDriver->notify();
}

// Reading starts last, so the identification has the port to itself.
void ChipsetBase::activate(const boost::shared_ptr<IPropertyBag>&,
                           const boost::shared_ptr<NAVTASKRL_EVENT>&)
{
    setPinLow(GPIO_PIN_STANDBY);
    Sleep(STANDBY_PULSE_MS);
    setPinHigh(GPIO_PIN_STANDBY);
    Sleep(STANDBY_WAKE_MS);
    // Identification runs before reading starts, so no reader thread competes for the answer
    // bytes.
    identifyChip(*port);
    recordControlPins(*gpioDriver);
    // Throws logic_error if the strategy was released by an earlier deactivate, since nothing then
    // reads the port.
    reading().start();
}

void ChipsetBase::deactivate()
{
    // The reader is released before the settle pause and the standby pin, so nothing reads the
    // port while the chip goes into standby.
    stopReading();
    Sleep(DEACTIVATE_SETTLE_MS);
    setPinLow(GPIO_PIN_STANDBY);
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
