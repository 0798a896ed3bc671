#include "Navtask/Hal/InfoSentences.h"

#include "Navtask/Diagnostics/AnsiText.h"
#include "Navtask/Hal/ChipQuery.h"
#include "Navtask/Hal/ProgramVersion.h"

#include <windows.h>

#include <loki/SafeFormat.h>

#include <vector>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

const char VERSION_PREFIX[] = "$PVNOR,VER,";
const char ANTENNA_PRESENT[] = "$PVNOR,ANT,1";
const char ANTENNA_ABSENT[] = "$PVNOR,ANT,0";
// The antenna pin reads 0 when an antenna is connected.
constexpr std::uint8_t ANTENNA_PIN_CONNECTED = 0;

// The chip fields: "chip,revision," for a known id; two empty fields for any other id and for
// a failed query, so the driver's name always lands in its own field.
std::string chipFields(const ChipQueryResult& result)
{
    if (result.outcome == ChipQueryOutcome::answered)
    {
        if (const char* text = chipText(result.id))
        {
            return std::string(text) + ",";
        }
        std::string line;
        Loki::SPrintf(line, "Unknown id 0x%X\n")(static_cast<unsigned long>(result.id));
        OutputDebugStringA(line.c_str());
    }
    return ",,";
}

} // namespace

InfoSentences::InfoSentences(const VersionSource& programVersion)
    : programVersion(programVersion), antenna(ANTENNA_UNKNOWN)
{
}

void InfoSentences::identifyChip(DeviceFile& port)
{
    version = VERSION_PREFIX + programVersion() + ",";
    version += chipFields(queryChipId(port));
}

void InfoSentences::recordControlPins(IGpioControlDriver& driver)
{
    version += toAnsi(driver.name()); // the ANSI code page, as the sentence's readers expect
    std::uint8_t state = 1;
    if (driver.readPin(GPIO_PIN_ANTENNA, &state))
    {
        antenna = state == ANTENNA_PIN_CONNECTED ? 1 : 0;
    }
    Processor waiting;
    waiting.swap(pending); // the identification has run: nothing more is coming for it
    if (waiting)
    {
        sendKnown(*waiting);
    }
}

void InfoSentences::sendInfoSentences(const Processor& processor)
{
    if (!processor)
    {
        return;
    }
    if (version.empty())
    {
        pending = processor; // replaces one still waiting
    }
    else
    {
        sendKnown(*processor);
    }
}

void InfoSentences::sendKnown(INmeaProcessor& processor) const
{
    send(processor, version);
    if (antenna != ANTENNA_UNKNOWN)
    {
        send(processor, antenna == 1 ? ANTENNA_PRESENT : ANTENNA_ABSENT);
    }
}

void InfoSentences::send(INmeaProcessor& processor, const std::string& sentence)
{
    const std::string text = withNmeaChecksum(sentence);
    processor.onNmea(text.data(), static_cast<std::int32_t>(text.size()));
}

InfoSentences& infoSentences()
{
    static InfoSentences sentences([]
                                   { return fileVersionText(besideProgram(PROGRAM_FILE_NAME)); });
    return sentences;
}

void identifyChip(DeviceFile& gpsPort)
{
    infoSentences().identifyChip(gpsPort);
}

void recordControlPins(IGpioControlDriver& controlPinDriver)
{
    infoSentences().recordControlPins(controlPinDriver);
}

void sendInfoSentences(const boost::shared_ptr<INmeaProcessor>& processor)
{
    infoSentences().sendInfoSentences(processor);
}

std::string withNmeaChecksum(const std::string& sentence)
{
    std::uint8_t sum = 0;
    for (std::size_t i = sentence.empty() || sentence[0] != '$' ? 0 : 1; i < sentence.size(); ++i)
    {
        sum ^= static_cast<std::uint8_t>(sentence[i]);
    }
    static const char hex[] = "0123456789ABCDEF";
    return sentence + '*' + hex[sum >> 4] + hex[sum & 0x0F] + "\r\n";
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
