/*
 * Puts the GPS port into its serial line state at construction, from values under UART_KEY with
 * built-in fallbacks, and logs what it set. Both constructors hand the port to ChipsetBase and
 * then run configurePort, whose steps keep a fixed order: read the port's state, rewrite it from a
 * mode text, size the queues, purge, set the five time-outs, raise DTR. Each step's failure
 * throws, so a chipset exists only on a configured port. The destructor stops reading before the
 * base part goes.
 */
#include "Navtask/Hal/Generic/UartChipset.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/ExpressionCheck.h"

#include <loki/SafeFormat.h>

#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{
namespace Generic
{

namespace
{

// The five time-outs, read and applied in this order.
struct TimeoutSetting
{
    const wchar_t* name;
    DWORD fallback;
    // Pointer to the COMMTIMEOUTS member this entry fills, so one loop fills all five.
    DWORD COMMTIMEOUTS::*field;
};

// Fallbacks in ms: at most 2 between bytes, a read total of 10 with no per-byte part, a write
// total of 50 with no per-byte part. With these a read of 100 bytes may last 0 × 100 + 10 = 10 ms
// in total.
const TimeoutSetting timeoutSettings[] = {
    {L"ReadIntervalTimeout", 2, &COMMTIMEOUTS::ReadIntervalTimeout},
    {L"ReadTotalTimeoutMultiplier", 0, &COMMTIMEOUTS::ReadTotalTimeoutMultiplier},
    {L"ReadTotalTimeoutConstant", 10, &COMMTIMEOUTS::ReadTotalTimeoutConstant},
    {L"WriteTotalTimeoutMultiplier", 0, &COMMTIMEOUTS::WriteTotalTimeoutMultiplier},
    {L"WriteTotalTimeoutConstant", 50, &COMMTIMEOUTS::WriteTotalTimeoutConstant},
};

// The line the chip protocol needs; flow control off, DTR and RTS raised.
std::wstring dcbText(std::uint32_t baudRate)
{
    std::string text;
    Loki::SPrintf(text, "baud=%d parity=N data=8 stop=1 odsr=off dtr=on octs=on rts=on")(
        static_cast<unsigned long>(baudRate));
    // Widened char by char, which holds because the text is all ASCII.
    return std::wstring(text.begin(), text.end());
}

void logText(const std::string& text)
{
    // The narrow text goes into the wide stream, which widens each char.
    logLine(asicIoLog(), LogLevel::info, [&](std::wostream& line) { line << text.c_str(); });
}

void logProperties(DeviceFile& port)
{
    COMMPROP p = {};
    // When the query fails nothing is logged.
    if (!port.GetCommProperties(&p))
    {
        return;
    }
    std::string text;
    Loki::SPrintf(text, "COMMPROP: wPacketLength = %d, wPacketVersion = %d, dwServiceMask = "
                        "0x%x, dwReserved1 = 0x%x, dwMaxTxQueue = 0x%x, dwMaxRxQueue = 0x%x, "
                        "dwMaxBaud = 0x%x, dwProvSubType = 0x%x, dwProvCapabilities = 0x%x, "
                        "dwSettableParams = 0x%x, dwSettableBaud = 0x%x, wSettableData = 0x%x, "
                        "wSettableStopParity = 0x%x, dwCurrentTxQueue = 0x%x, "
                        "dwCurrentRxQueue = 0x%x")(p.wPacketLength)(p.wPacketVersion)(
        p.dwServiceMask)(p.dwReserved1)(p.dwMaxTxQueue)(p.dwMaxRxQueue)(p.dwMaxBaud)(
        p.dwProvSubType)(p.dwProvCapabilities)(p.dwSettableParams)(p.dwSettableBaud)(
        p.wSettableData)(p.wSettableStopParity)(p.dwCurrentTxQueue)(p.dwCurrentRxQueue);
    logText(text);
}

void logDcb(const DCB& d)
{
    // The flags are bit fields: each goes out as a plain number.
    auto n = [](unsigned value) { return static_cast<int>(value); };
    std::string text;
    Loki::SPrintf(text, "DCB: DCBlength = %d, BaudRate = %d, fBinary = %d, fParity = %d, "
                        "fOutxCtsFlow = %d, fOutxDsrFlow = %d, fDtrControl = %d, "
                        "fDsrSensitivity = %d, fTXContinueOnXoff = %d, fOutX = %d, fInX = %d, "
                        "fErrorChar = %d, fNull = %d, fRtsControl = %d, fAbortOnError = %d, "
                        "XonLim = %d, XoffLim = %d, ByteSize = %d, Parity = %d, StopBits = %d, "
                        "XonChar = %d, XoffChar = %d, ErrorChar = %d, EofChar = %d, "
                        "EvtChar = %d, ")(n(d.DCBlength))(n(d.BaudRate))(n(d.fBinary))(
        n(d.fParity))(n(d.fOutxCtsFlow))(n(d.fOutxDsrFlow))(n(d.fDtrControl))(n(d.fDsrSensitivity))(
        n(d.fTXContinueOnXoff))(n(d.fOutX))(n(d.fInX))(n(d.fErrorChar))(n(d.fNull))(n(
        d.fRtsControl))(n(d.fAbortOnError))(n(d.XonLim))(n(d.XoffLim))(n(d.ByteSize))(n(d.Parity))(
        n(d.StopBits))(n(d.XonChar))(n(d.XoffChar))(n(d.ErrorChar))(n(d.EofChar))(n(d.EvtChar));
    logText(text);
}

void logSettings(std::uint32_t baudRate, const COMMTIMEOUTS& t)
{
    std::string text;
    Loki::SPrintf(text, "UART settings: baudrate = %d, ReadIntervalTimeout = %d, "
                        "ReadTotalTimeoutMultiplier = %d, ReadTotalTimeoutConstant = %d, "
                        "WriteTotalTimeoutMultiplier = %d, WriteTotalTimeoutConstant = %d")(
        static_cast<unsigned long>(baudRate))(t.ReadIntervalTimeout)(t.ReadTotalTimeoutMultiplier)(
        t.ReadTotalTimeoutConstant)(t.WriteTotalTimeoutMultiplier)(t.WriteTotalTimeoutConstant);
    logText(text);
}

} // namespace

UartChipset::UartChipset(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                         const boost::shared_ptr<IPropertyBag>& propertyBag)
    : ChipsetBase(gpsCore, propertyBag)
{
    // Runs after ChipsetBase is built, since gpsPort() comes from it.
    configurePort();
}

UartChipset::UartChipset(const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                         const boost::shared_ptr<DeviceFile>& gpsPort,
                         const boost::shared_ptr<IGpioControlDriver>& gpioDriver)
    : ChipsetBase(gpsCore, gpsPort, gpioDriver)
{
    configurePort();
}

// The reader stops while this object is whole, so its notifications still end here.
UartChipset::~UartChipset()
{
    stopReading();
}

void UartChipset::configurePort()
{
    // Read once per construction, so a changed value applies only to the next chipset.
    RegistryPropertyBag settings(HKEY_LOCAL_MACHINE, UART_KEY, KEY_READ);
    const std::uint32_t baudRate = settings.readUInt(UART_SPEED, UART_SPEED_DEFAULT);
    DeviceFile& uart = gpsPort();

    DCB dcb = {};
    // DCBlength must hold the structure's size before GetCommState; the rest starts at zero.
    dcb.DCBlength = sizeof dcb;
    // The port's state is read first, so the fields the mode text does not name keep their values.
    checkExpression(uart.GetCommState(&dcb), "Expression 'GetCommState(uart, &dcb)' failed in "
                                             "'.\\Hal\\Generic\\UartChipset', line: 46");
    // A text the system rejects leaves the state as read from the port.
    BuildCommDCBW(dcbText(baudRate).c_str(), &dcb);
    checkExpression(uart.SetCommState(&dcb), "Expression 'SetCommState(uart, &dcb)' failed in "
                                             "'.\\Hal\\Generic\\UartChipset', line: 74");
    // Both driver queues are asked for at 8192 bytes.
    checkExpression(uart.SetupComm(UART_QUEUE_BYTES, UART_QUEUE_BYTES),
                    "Expression 'SetupComm(uart, INPUT_BUFFER_LENGTH, OUTPUT_BUFFER_LENGTH)' "
                    "failed in '.\\Hal\\Generic\\UartChipset', line: 75");
    // Runs after the line and queues are set: the ABORT flags end pending transfers and the CLEAR
    // flags empty both buffers, so no bytes from before reach the reader.
    checkExpression(uart.PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR),
                    "Expression 'PurgeComm(uart, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | "
                    "PURGE_RXCLEAR)' failed in '.\\Hal\\Generic\\UartChipset', line: 77");
    // Zeroed first, then the loop fills every field in table order.
    COMMTIMEOUTS timeouts = {};
    for (const TimeoutSetting& setting : timeoutSettings)
    {
        // With no registry values this gives interval 2, read constant 10, write constant 50 and
        // both multipliers 0.
        timeouts.*setting.field = settings.readUInt(setting.name, setting.fallback);
    }
    checkExpression(uart.SetCommTimeouts(&timeouts),
                    "Expression 'SetCommTimeouts(uart, &locTimeouts)' failed in "
                    "'.\\Hal\\Generic\\UartChipset', line: 92");
    // Raised once more on its own after the time-outs, besides dtr=on in the mode text.
    checkExpression(uart.EscapeCommFunction(SETDTR),
                    "Expression 'EscapeCommFunction(uart, SETDTR)' failed in "
                    "'.\\Hal\\Generic\\UartChipset', line: 93");

    // Properties and DCB are formatted only when info is enabled; dcb here is the state as
    // written, after BuildCommDCBW. The settings line goes to logText on every construction.
    if (asicIoLog().isEnabled(LogLevel::info))
    {
        logProperties(uart);
        logDcb(dcb);
    }
    logSettings(baudRate, timeouts);
}

} // namespace Generic
} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
