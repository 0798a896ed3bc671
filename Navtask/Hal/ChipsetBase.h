#pragma once

// The chipset for any bus: the GPS port and the control-pin driver of their singletons, and the
// read strategy that "ReadStrategy\Type" chooses. Activation pulses the standby pin, identifies
// the chip on the port and then starts reading; deactivation stops reading and puts the chip
// into standby.
//
// Members are released in reverse order: the read strategy, and with it any reader thread,
// goes before the control-pin driver and the port, and before the lock and the pending failure
// of IChipset that the reader uses. Each destructor stops reading first, so a reader never
// meets a chipset that is partly destroyed.

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "Navtask/Hal/DeviceFile.h"
#include "Navtask/Hal/IActiveVnlInteractor.h"
#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/ReadStrategy/IChipsetReadStrategy.h"
#include "Navtask/Hal/IGpioControlDriver.h"
#include "Navtask/Hal/IGpsCore.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// The standby pulse of activation and the pause of deactivation, ms.
constexpr DWORD STANDBY_PULSE_MS = 10;
constexpr DWORD STANDBY_WAKE_MS = 100;
constexpr DWORD DEACTIVATE_SETTLE_MS = 500;

class ChipsetBase : public IChipset, public IActiveVnlInteractor
{
public:
    // Takes the port and the driver from their singletons (their failures pass through) and
    // chooses the read strategy; the bag is not kept.
    ChipsetBase(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                const boost::shared_ptr<IPropertyBag>& propertyBag);
    // The same on a given port and driver.
    ChipsetBase(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                const boost::shared_ptr<DeviceFile>& gpsPort,
                const boost::shared_ptr<IGpioControlDriver>& gpioDriver);
    ~ChipsetBase() override;

    Buffer currentBuffer() override;
    std::uint32_t lastReadSize() override { return lastSize; }
    HANDLE dataReadyEvent() override;

    void activate(const boost::shared_ptr<IPropertyBag>& propertyBag,
                  const boost::shared_ptr<NAVTASKRL_EVENT>& eventRecord) override;
    void deactivate() override;

protected:
    void doReadInto(std::uint8_t* buffer, std::uint32_t capacity) override;
    bool doReadWaiting() override;
    void doWrite(const std::uint8_t* bytes, std::uint32_t length) override;
    void doSetPinHigh(GpioPinId pin) override;
    void doSetPinLow(GpioPinId pin) override;
    void doNotifyDriver() override;

    DeviceFile& gpsPort() { return *port; }
    // Releases the read strategy (its reader stops); a derived destructor calls it first.
    void stopReading() { readStrategy.reset(); }

private:
    IChipsetReadStrategy& reading();

    std::uint32_t lastSize;
    boost::shared_ptr<DeviceFile> port;
    boost::shared_ptr<IGpioControlDriver> gpioDriver;
    Buffer current;
    boost::shared_ptr<IChipsetReadStrategy> readStrategy;
    boost::shared_ptr<Core::IGpsCore> gpsCore;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
