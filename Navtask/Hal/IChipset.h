#pragma once

// The control task's view of the GPS chip. The main thread writes, takes received bytes and
// drives pins through the public operations; the read strategy's thread stores its failures
// here and notifies the driver after each read pass. Every public operation except
// setHalException first throws, once, a failure that the reader stored (HalExceptionRelay).
//
// The chipset lock is recursive; the pin operations and notifyDriver hold it for their whole
// call, and the read strategies hold it around every port transfer, so pin changes, transfers
// and the driver's notify never overlap. The data operations take it only to take out a
// pending failure, so a write does not wait for the reader.

#include "Navtask/Hal/HalExceptionRelay.h"
#include "Navtask/Hal/IGpioControlDriver.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class IChipset
{
public:
    typedef boost::shared_ptr<std::vector<std::uint8_t>> Buffer;

    virtual ~IChipset() = default;
    IChipset(const IChipset&) = delete;
    IChipset& operator=(const IChipset&) = delete;

    // The bytes that the last doRead took.
    virtual Buffer currentBuffer() = 0;
    // The full size of the buffer that the last read took.
    virtual std::uint32_t lastReadSize() = 0;
    // Set when received bytes (or a stored failure) wait for the main thread.
    virtual HANDLE dataReadyEvent() = 0;

    // Main thread.
    void read(std::uint8_t* buffer, std::uint32_t capacity);
    bool doRead();
    void write(const std::uint8_t* bytes, std::uint32_t length);
    void setPinHigh(GpioPinId pin);
    void setPinLow(GpioPinId pin);
    // The thread that reads the port, after each read pass.
    void notifyDriver();

    // The thread that met the failure: keeps it for the main thread and sets dataReadyEvent.
    void setHalException(const HalException& exception);

    ATL::CComAutoCriticalSection& lock() { return relay.lock(); }

protected:
    IChipset() = default;

    virtual void doReadInto(std::uint8_t* buffer, std::uint32_t capacity) = 0;
    virtual bool doReadWaiting() = 0;
    virtual void doWrite(const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual void doSetPinHigh(GpioPinId pin) = 0;
    virtual void doSetPinLow(GpioPinId pin) = 0;
    virtual void doNotifyDriver() = 0;

private:
    HalExceptionRelay relay;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
