/*
 * Builds one NMEA processor per call and connects the outputs named in the Navtask registry key:
 * first the UDP writer, then the COM-port or driver writer with an optional fix forwarder, then
 * the diagnostic log. Each output object is held only by the processor's slot list once connect
 * returns. If a later step throws, the unique_ptr destroys the processor, and with it every output
 * connected so far. Settings are compared in lower case but used as read, so paths keep their
 * letter case.
 */
#include "Navtask/Nmea/NmeaOutputFactory.h"

#include "Navtask/Nmea/BufferedFileStringWriter.h"
#include "Navtask/Diagnostics/DiagnosticFiles.h"
#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/Nmea/FileStringWriter.h"
#include "Navtask/Nmea/NmeaFileWriter.h"
#include "Navtask/Nmea/NmeaProcessor.h"
#include "Navtask/Nmea/SensorLocation.h"
#include "Navtask/SharedNames.h"
#include "Navtask/Nmea/UdpStringWriter.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Vantrel
{
namespace Navtask
{

namespace
{
const wchar_t udpPortName[] = L"NmeaUdpPort";
const wchar_t comPortName[] = L"NmeaComPort";
const wchar_t sensorDriverName[] = L"SensorDriver";
// The value of an output that is switched off, in any letter case.
const wchar_t outputOff[] = L"none:";
// Marks a driver device in "NmeaComPort"; the device path follows it.
const wchar_t ioctlMarker[] = L"ioctl:";
// Further names tried for an NMEA log whose name a log of the same second already has.
const int maxLogNameTries = 100;

struct OutputSetting
{
    std::wstring text;  // as read
    std::wstring lower; // lower case by the classic locale

    bool isOn() const { return lower != outputOff; }
};

OutputSetting readOutputSetting(IPropertyBag& settings, const wchar_t* name)
{
    // A missing value reads as "none:", so an absent setting means the output is off.
    OutputSetting setting{settings.readString(name, outputOff), std::wstring()};
    setting.lower = setting.text;
    // Lowers the copy in place with the classic locale, so the comparison does not depend on the
    // system locale. For an empty text both pointers are the same and nothing is touched.
    std::use_facet<std::ctype<wchar_t>>(std::locale::classic())
        .tolower(&setting.lower[0], &setting.lower[0] + setting.lower.size());
    return setting;
}

void connectWriter(INmeaProcessor& processor, const boost::shared_ptr<IStringWriter>& writer)
{
    // The local pointer ends with this function, so after connect only the slot keeps the output
    // alive. If connect throws, the output and its writer are destroyed here.
    boost::shared_ptr<NmeaFileWriter> output(new NmeaFileWriter(writer));
    output->connect(processor);
}

// The whole text, decimal, 0..65535. A minus sign is refused too: the conversion would take
// "-1" as 65535.
std::uint16_t parseUdpPort(const std::wstring& text)
{
    // Example: "-1" is refused here, while "70000" or "12a" make lexical_cast itself throw
    // bad_lexical_cast.
    if (!text.empty() && text[0] == L'-')
    {
        throw boost::bad_lexical_cast(typeid(std::wstring), typeid(std::uint16_t));
    }
    return boost::lexical_cast<std::uint16_t>(text);
}

void connectUdpOutput(INmeaProcessor& processor, const OutputSetting& setting)
{
    connectWriter(processor, boost::shared_ptr<IStringWriter>(
                                 new UdpStringWriter(parseUdpPort(setting.text))));
}

void connectComPortOutput(INmeaProcessor& processor, const OutputSetting& setting,
                          IPropertyBag& settings)
{
    // The marker is searched in the lowered text, so "IOCTL:" matches too. The device path is cut
    // from the text as read at the same offset, which works because lowering keeps every character
    // in place. Anything before the marker is dropped.
    const std::wstring::size_type marker = setting.lower.find(ioctlMarker);
    if (marker == std::wstring::npos)
    {
        // With no marker the whole text is the path, and it is opened only if it already exists.
        connectWriter(processor, boost::shared_ptr<IStringWriter>(
                                     new FileStringWriter(setting.text, OPEN_EXISTING)));
        return;
    }
    const std::wstring device =
        setting.text.substr(marker + std::char_traits<wchar_t>::length(ioctlMarker));
    connectWriter(processor, boost::shared_ptr<IStringWriter>(
                                 new IoctlFileStringWriter(device, OPEN_EXISTING)));
    // The forwarder is made only for a driver device, and it opens the same device again with a
    // handle of its own.
    if (settings.readBool(sensorDriverName, false))
    {
        boost::shared_ptr<SensorLocation> forwarder(new SensorLocation(device));
        forwarder->connect(processor);
    }
}

bool fileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Logs are named to the second: a processor made in the same second as another one takes
// "<name>-2.log", "<name>-3.log"... so that neither truncates the other's lines.
std::wstring freeLogPath(const std::wstring& path)
{
    if (!fileExists(path))
    {
        return path;
    }
    // Example: "nmea.log" gives stem "nmea" and extension ".log", so the candidates run from
    // "nmea-2.log" to "nmea-101.log". A path with no dot just has "-2" and so on appended.
    const std::wstring::size_type dot = path.find_last_of(L'.');
    const std::wstring stem = path.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : path.substr(dot);
    for (int n = 2; n < 2 + maxLogNameTries; ++n)
    {
        const std::wstring candidate = stem + L"-" + std::to_wstring(n) + extension;
        if (!fileExists(candidate))
        {
            return candidate;
        }
    }
    // Reached after all 100 candidate names exist; makeNmeaProcessor's unique_ptr then destroys
    // the processor and the outputs built before.
    throw std::runtime_error("no free name for the NMEA log");
}

void connectNmeaLog(INmeaProcessor& processor, const boost::shared_ptr<IPropertyBag>& settings)
{
    // An empty path means no log is wanted: no directory is created and no writer is made.
    const std::wstring path = DiagnosticFiles(settings).nmeaLogPath();
    if (path.empty())
    {
        return;
    }
    createDirectoryPath(path);
    connectWriter(processor, boost::shared_ptr<IStringWriter>(
                                 new BufferedFileStringWriter(freeLogPath(path))));
}

} // namespace

INmeaProcessor* makeNmeaProcessor()
{
    std::unique_ptr<NmeaProcessor> processor(new NmeaProcessor);
    const boost::shared_ptr<IPropertyBag> settings = boost::make_shared<RegistryPropertyBag>(
        HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, KEY_READ);
    // Both settings are read before any output is built. The UDP output is always connected before
    // the COM-port one, so it is called first on every sentence.
    const OutputSetting comPort = readOutputSetting(*settings, comPortName);
    const OutputSetting udpPort = readOutputSetting(*settings, udpPortName);
    if (udpPort.isOn())
    {
        connectUdpOutput(*processor, udpPort);
    }
    if (comPort.isOn())
    {
        connectComPortOutput(*processor, comPort, *settings);
    }
    connectNmeaLog(*processor, settings);
    // Ownership passes to the caller only after every output is connected.
    return processor.release();
}

} // namespace Navtask
} // namespace Vantrel
