#pragma once

// The factory of the HAL's exchangeable parts: the millisecond timer, the chipset for the
// configured bus and the storage streams. Every part has a default; the HAL manager answers the
// same interface with the parts it holds.
//
// The HAL calls the public forms; a factory changes a part by overriding its do... operation.

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/IGpsCore.h"
#include "Navtask/Hal/ITimer.h"

#include <boost/shared_ptr.hpp>

#include <istream>
#include <ostream>
#include <string>

namespace Vantrel
{
namespace Navtask
{

class IHalFactory
{
public:
    typedef boost::shared_ptr<IPropertyBag> Bag;
    typedef boost::shared_ptr<Core::IGpsCore> CorePointer;
    // A part that nothing in the system asks for.
    typedef boost::shared_ptr<void> Part;
    typedef boost::shared_ptr<std::istream> InputStream;
    typedef boost::shared_ptr<std::ostream> OutputStream;

    IHalFactory() = default;
    virtual ~IHalFactory() = default;
    IHalFactory(const IHalFactory&) = delete;
    IHalFactory& operator=(const IHalFactory&) = delete;

    // Replaces any earlier core.
    void setCore(const CorePointer& gpsCore) { core = gpsCore; }
    const CorePointer& gpsCore() const { return core; }

    boost::shared_ptr<Hal::ITimer> msTimer(Bag bag) { return doMsTimer(bag); }
    // The chipset on the stored core.
    boost::shared_ptr<Hal::IChipset> createChipset(Bag bag) { return doChipset(core, bag); }
    InputStream nvRamReader(Bag bag) { return doNvRamReader(bag); }
    OutputStream nvRamWriter(Bag bag) { return doNvRamWriter(bag); }
    InputStream xeoReader(Bag bag) { return doXeoReader(bag); }

    virtual Part realTimeClock(const Bag&) { return Part(); }
    virtual Part auxiliaryPartA(const Bag&) { return Part(); }
    virtual Part auxiliaryPartB(const Bag&) { return Part(); }
    virtual Part auxiliaryPartC(const Part&, const Part&) { return Part(); }
    // A Hal::ReplacingFileStream: its caller commits it.
    virtual InputStream wayDataReader(const Bag& bag);
    virtual OutputStream wayDataWriter(const Bag& bag);

protected:
    virtual boost::shared_ptr<Hal::ITimer> doMsTimer(const Bag& bag);
    virtual boost::shared_ptr<Hal::IChipset> doChipset(const CorePointer& gpsCore, const Bag& bag);
    // Also removes the temporary file of a write that never finished.
    virtual InputStream doNvRamReader(const Bag& bag);
    // A Hal::ReplacingFileStream: the old file stays until its holder commits it.
    virtual OutputStream doNvRamWriter(const Bag& bag);
    virtual InputStream doXeoReader(const Bag& bag);

private:
    CorePointer core;
};

namespace Hal
{

// The chip's bus, by "BusType".
enum BusType
{
    BUS_UART = 0,
    BUS_SPI = 1,
    BUS_I2C = 2,
    BUS_PARALLEL = 3,
    BUS_GENERIC_DRIVER = 4,
};

BusType readBusType(IPropertyBag& bag);

// The storage files, opened as the factory opens them: empty when the file cannot be opened.
// The folders of the path are made first.
IHalFactory::InputStream openStoredFileForReading(const std::wstring& path);
IHalFactory::OutputStream openStoredFileForWriting(const std::wstring& path);

} // namespace Hal

} // namespace Navtask
} // namespace Vantrel
