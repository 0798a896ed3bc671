/*
 * Supplies the default HAL parts: a Generic::Timer as the millisecond timer, a chipset chosen from
 * the bag's BusType, and storage streams for the stored-data, XEO and way-data files whose paths
 * PersistenceManager gives. Writers are replacing streams. The stored-data and way-data readers
 * first delete the temporary file that an unfinished write left behind, while the XEO reader opens
 * its file directly. Each stream helper returns an empty pointer when the file does not open.
 */
#include "Navtask/Hal/IHalFactory.h"

#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/PersistenceManager.h"
#include "Navtask/Hal/ChipsetBase.h"
#include "Navtask/Hal/Generic/Timer.h"
#include "Navtask/Hal/Generic/UartChipset.h"
#include "Navtask/Hal/ReplacingFileStream.h"

#include <boost/make_shared.hpp>

#include <cwctype>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// The bus names in the order they are compared (case does not matter); any other text is UART.
struct BusName
{
    const wchar_t* text;
    Hal::BusType bus;
};

// The comparison ignores case, so "bus_spi" gives BUS_SPI. A text that matches no row, such as
// "BUS_USB", falls back to BUS_UART.
const BusName busNames[] = {
    {L"BUS_UART", Hal::BUS_UART},
    {L"BUS_PARALLEL", Hal::BUS_PARALLEL},
    {L"BUS_SPI", Hal::BUS_SPI},
    {L"BUS_I2C", Hal::BUS_I2C},
    {L"BUS_GENERIC_DRIVER", Hal::BUS_GENERIC_DRIVER},
};

// The "MsTimer" value that asks for the system's multimedia time by name.
const wchar_t timeGetTimeName[] = L"timegettime";

// The string is taken by value, so the caller's text stays unchanged.
std::wstring lowerCase(std::wstring text)
{
    for (wchar_t& c : text)
    {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// A file that is written through a replacing stream, opened for reading.
IHalFactory::InputStream openReplacedFileForReading(const std::wstring& path)
{
    // Left by a write that never finished; the stored file itself is whole.
    DeleteFileW(Hal::ReplacingFileStream::temporaryPath(path).c_str());
    // The delete happens before the open, so the next replacing write starts without an old
    // temporary file.
    return Hal::openStoredFileForReading(path);
}

} // namespace

namespace Hal
{

BusType readBusType(IPropertyBag& bag)
{
    // A bag without "BusType" reads as "BUS_UART".
    const std::wstring text = bag.readString(L"BusType", L"BUS_UART");
    for (const BusName& name : busNames)
    {
        if (_wcsicmp(text.c_str(), name.text) == 0)
        {
            return name.bus;
        }
    }
    return BUS_UART;
}

IHalFactory::InputStream openStoredFileForReading(const std::wstring& path)
{
    createDirectoryPath(path);
    // The wide path is turned into an ANSI name for the narrow ifstream. The file is opened in
    // binary mode, so stored bytes pass through untranslated.
    auto stream =
        boost::make_shared<std::ifstream>(toAnsiPath(path), std::ios::in | std::ios::binary);
    // Callers test the pointer, not the stream state: a missing file gives an empty pointer.
    if (!stream->good())
    {
        return IHalFactory::InputStream();
    }
    return stream;
}

IHalFactory::OutputStream openStoredFileForWriting(const std::wstring& path)
{
    createDirectoryPath(path);
    auto stream = boost::make_shared<ReplacingFileStream>(path);
    if (!stream->good())
    {
        return IHalFactory::OutputStream();
    }
    return stream;
}

} // namespace Hal

boost::shared_ptr<Hal::ITimer> IHalFactory::doMsTimer(const Bag& bag)
{
    // named only selects the log text; both cases return the same Generic::Timer. With no bag, or
    // with any other value, the second message is logged.
    const bool named = bag && lowerCase(bag->readString(L"MsTimer", L"")) == timeGetTimeName;
    logLine(navtaskLog(), LogLevel::info,
            [named](std::wostream& line)
            {
                line << (named ? L"Overriding platform ms timer implementation: using "
                                 L"timeGetTime()"
                               : L"Using platform's timeGetTime() as ms timer implementation");
            });
    return boost::make_shared<Hal::Generic::Timer>();
}

boost::shared_ptr<Hal::IChipset> IHalFactory::doChipset(const CorePointer& gpsCore, const Bag& bag)
{
    // With no bag the chipset is UART. Every other bus, BUS_GENERIC_DRIVER included, gets a
    // ChipsetBase.
    if (bag && Hal::readBusType(*bag) != Hal::BUS_UART)
    {
        return boost::make_shared<Hal::ChipsetBase>(gpsCore, bag);
    }
    return boost::make_shared<Hal::Generic::UartChipset>(gpsCore, bag);
}

IHalFactory::InputStream IHalFactory::doNvRamReader(const Bag&)
{
    return openReplacedFileForReading(PersistenceManager::nvRamPath());
}

IHalFactory::OutputStream IHalFactory::doNvRamWriter(const Bag&)
{
    return Hal::openStoredFileForWriting(PersistenceManager::nvRamPath());
}

IHalFactory::InputStream IHalFactory::doXeoReader(const Bag&)
{
    // Unlike the stored-data and way-data readers, this one opens the file without deleting a
    // temporary file first.
    return Hal::openStoredFileForReading(PersistenceManager::xeoFilePath());
}

IHalFactory::InputStream IHalFactory::wayDataReader(const Bag&)
{
    return openReplacedFileForReading(PersistenceManager::wayDataPath());
}

IHalFactory::OutputStream IHalFactory::wayDataWriter(const Bag&)
{
    return Hal::openStoredFileForWriting(PersistenceManager::wayDataPath());
}

} // namespace Navtask
} // namespace Vantrel
