/*
 * Builds the named-event read strategy. The constructor reads the event name from the type's
 * settings and creates or opens an event under that name. registerReadHandler later attaches the
 * base class's read pass to that handle: on the strategy's own thread when it has one, otherwise
 * in the GPS core's wait loop. The destructor undoes these steps in reverse order.
 */
#include "Navtask/Hal/ReadStrategy/ReadChipsetUponEventThreadStrategy.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"

#include <stdexcept>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

std::wstring eventNameOf(IPropertyBag& settings)
{
    // A missing value reads as EVENT_NAME_NONE, so an absent, "none" or empty name all end in the
    // throw below.
    const std::wstring name = settings.readString(EVENT_NAME, EVENT_NAME_NONE);
    if (name == EVENT_NAME_NONE || name.empty())
    {
        throw std::runtime_error("Invalid configuration - missing EventName");
    }
    return name;
}

} // namespace

ReadChipsetUponEventThreadStrategy::ReadChipsetUponEventThreadStrategy(
    IPropertyBag& settings, IBufferManager& bufferManager,
    const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
    const boost::shared_ptr<DeviceFile>& port, ATL::CComCriticalSection& ioLock, bool multiThread)
    : ReadChipsetOnWorkerThreadStrategy(settings, bufferManager, gpsCore, chipset, port, ioLock,
                                        multiThread),
      namedEvent(nullptr), registeredWithCore(false)
{
    logLine(navtaskLog(), LogLevel::info,
            [](std::wostream& line) { line << L"ReadChipsetUponEventThreadStrategy"; });
    const std::wstring eventName = eventNameOf(settings);
    // The event is auto-reset and starts unsignalled, so each signal wakes one wait and then
    // clears itself.
    namedEvent = checkExpression(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()),
                                 "Expression 'CreateEvent( NULL, FALSE, FALSE, "
                                 "eventName.c_str())' failed in "
                                 "'.\\Hal\\ReadChipsetUponEventThreadStrategy', line: 38");
}

// The reader goes first, then the main loop's entry, so nothing waits on the handle once it
// is closed.
ReadChipsetUponEventThreadStrategy::~ReadChipsetUponEventThreadStrategy()
{
    stop();
    if (registeredWithCore)
    {
        gpsCore->removeHandler(namedEvent);
    }
    CloseHandle(namedEvent);
}

void ReadChipsetUponEventThreadStrategy::registerReadHandler(const ReadPass& pass)
{
    if (thread)
    {
        thread->addHandler(namedEvent, pass);
        return;
    }
    gpsCore->addHandler(namedEvent, pass);
    // Only a registration with the core is undone by the destructor, so only that case is
    // recorded.
    registeredWithCore = true;
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
