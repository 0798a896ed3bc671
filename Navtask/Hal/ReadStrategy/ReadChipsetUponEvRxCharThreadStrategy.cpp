#include "Navtask/Hal/ReadStrategy/ReadChipsetUponEvRxCharThreadStrategy.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// Received characters and line errors wake the reader.
constexpr DWORD RECEIVE_EVENTS = EV_RXCHAR | EV_ERR;
// A line error outranks the failures of the host's own levels.
constexpr Logging::Level LINE_ERROR_LEVEL = 2000;
// How long stop lets a wait end before it applies the event mask again.
constexpr DWORD STOP_RETRY_MS = 1;

int flag(DWORD errors, DWORD bit)
{
    return (errors & bit) != 0 ? 1 : 0;
}

} // namespace

ReadChipsetUponEvRxCharThreadStrategy::ReadChipsetUponEvRxCharThreadStrategy(
    IPropertyBag& settings, IBufferManager& bufferManager,
    const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
    const boost::shared_ptr<DeviceFile>& port, ATL::CComCriticalSection& ioLock)
    : ReadChipsetOnWorkerThreadStrategy(settings, bufferManager, gpsCore, chipset, port, ioLock,
                                        true),
      waiting(false)
{
    logLine(navtaskLog(), LogLevel::info,
            [](std::wostream& line) { line << L"ReadChipsetUponEvRxCharThreadStrategy"; });
    checkExpression(port->SetCommMask(RECEIVE_EVENTS),
                    "Expression 'SetCommMask(*gps, EV_RXCHAR | EV_ERR)' failed in "
                    "'.\\Hal\\ReadChipsetUponEvRxCharThreadStrategy', line: 25");
}

ReadChipsetUponEvRxCharThreadStrategy::~ReadChipsetUponEvRxCharThreadStrategy()
{
    stop();
}

// The reader announces the wait before it checks the flag and stop sets the flag before it
// checks the announcement, so one of them always sees the other: either the reader does not
// wait, or stop applies the mask (again) until the reader has left the wait. A wait that began
// just after one mask change would miss it.
void ReadChipsetUponEvRxCharThreadStrategy::stop()
{
    stopping = true;
    abortRead = true;
    while (waiting)
    {
        port->SetCommMask(RECEIVE_EVENTS);
        Sleep(STOP_RETRY_MS);
    }
    ReadChipsetOnWorkerThreadStrategy::stop();
}

void ReadChipsetUponEvRxCharThreadStrategy::waitForData()
{
    waiting = true;
    if (stopping)
    {
        waiting = false;
        abortRead = true;
        return;
    }
    DWORD mask = 0;
    const BOOL done = port->WaitCommEvent(&mask);
    const DWORD error = done ? 0 : GetLastError();
    waiting = false;
    if (stopping)
    {
        abortRead = true;
        return;
    }
    if (!done)
    {
        logLine(asicIoLog(), LogLevel::failure,
                [&](std::wostream& line)
                { line << L"WaitCommEvent failed: " << std::hex << error; });
        abortRead = true;
        if (error == ERROR_INVALID_HANDLE)
        {
            raise(HalException(HAL_ERROR_READ, error));
        }
        return;
    }
    if ((mask & EV_RXCHAR) != 0)
    {
        return;
    }
    abortRead = true;
    if ((mask & EV_ERR) != 0)
    {
        reportLineError();
    }
    else
    {
        logLine(asicIoLog(), LogLevel::warning,
                [&](std::wostream& line) { line << L"EV_WhoKnows: " << mask; });
    }
}

void ReadChipsetUponEvRxCharThreadStrategy::reportLineError()
{
    DWORD errors = 0;
    COMSTAT status = {};
    {
        ATL::CComCritSecLock<ATL::CComCriticalSection> held(ioLock);
        port->ClearCommError(&errors, &status);
    }
    logLine(asicIoLog(), LINE_ERROR_LEVEL,
            [&](std::wostream& line)
            {
                line << L"WaitCommEvent EV_ERR 0x" << std::hex << errors << std::dec << L": inQ = "
                     << status.cbInQue << L", outQ = " << status.cbOutQue << L", CE_RXOVER = "
                     << flag(errors, CE_RXOVER) << L", CE_TXFULL = " << flag(errors, CE_TXFULL)
                     << L", CE_OVERRUN = " << flag(errors, CE_OVERRUN) << L", CE_IOE = "
                     << flag(errors, CE_IOE);
            });
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
