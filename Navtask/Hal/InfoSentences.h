#pragma once

// The info sentences that every NMEA output starts with: "$PVNOR,VER" (program version, chip
// and revision, control-pin driver) and "$PVNOR,ANT" (1 when the antenna pin reads 0). They are
// rebuilt at each activation of the chipset and handed to every new NMEA processor as if the
// engine had produced them.
//
// A processor made before any identification ran is held until the identification has given
// it both sentences; any later one gets what is known at once and is not held: a held processor
// keeps its outputs open after its request ended, and a COM port usually admits one open handle.
// The version sentence goes out complete (with the driver's name), so every processor receives
// the same text.
//
// Main thread only; no lock.

#include "Navtask/Hal/DeviceFile.h"
#include "Navtask/Hal/IGpioControlDriver.h"
#include "Navtask/Nmea/INmeaProcessor.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class InfoSentences
{
public:
    typedef boost::function<std::string()> VersionSource;
    typedef boost::shared_ptr<INmeaProcessor> Processor;

    // The antenna flag before the first identification.
    static constexpr std::uint32_t ANTENNA_UNKNOWN = 0xFFFFFFFF;

    // programVersion: "1.2.3.4", or empty when the version cannot be read.
    explicit InfoSentences(const VersionSource& programVersion);
    InfoSentences(const InfoSentences&) = delete;
    InfoSentences& operator=(const InfoSentences&) = delete;

    // On the port itself, before any reader runs: the version sentence up to the chip fields.
    void identifyChip(DeviceFile& port);
    // Right after identifyChip: the driver's name, the antenna flag; a held processor gets the
    // sentences and is let go.
    void recordControlPins(IGpioControlDriver& driver);
    // Every new processor (an empty one is ignored).
    void sendInfoSentences(const Processor& processor);

    // Without checksum; empty before the first identification.
    const std::string& versionSentence() const { return version; }
    std::uint32_t antennaFlag() const { return antenna; }
    bool holdsProcessor() const { return pending != nullptr; }

private:
    void sendKnown(INmeaProcessor& processor) const;
    static void send(INmeaProcessor& processor, const std::string& sentence);

    VersionSource programVersion;
    std::string version;
    std::uint32_t antenna;
    // A processor made before any identification ran.
    Processor pending;
};

// The process-wide info sentences, with the version of "Navtask.exe" in the program's folder.
InfoSentences& infoSentences();

// The process-wide forms the chipset and the HAL manager call.
void identifyChip(DeviceFile& gpsPort);
void recordControlPins(IGpioControlDriver& controlPinDriver);
void sendInfoSentences(const boost::shared_ptr<INmeaProcessor>& processor);

// The sentence with "*", its NMEA checksum (the exclusive or of every character after the
// leading "$") in two upper-case hexadecimal digits, and CR LF.
std::string withNmeaChecksum(const std::string& sentence);

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
