/*
 * The HAL manager works on the main thread. Its constructor registers the command messages and
 * sets up the power manager, the GPS core on this loop and an auto-reset timer event, then hands
 * the core to the selected factory. start makes the timer and the chipset through the factory,
 * adds the chipset's data-ready event to the loop's wait, and activates each part that is an
 * interactor with the shared event record; stopParts undoes these steps. waitForEvents arms a
 * one-shot wake-up and pumps the loop until a handler writes a code into that record, then copies
 * the record out. Window messages, the timer event and chipset data all reach the record through
 * handlers that run inside that pump.
 */
#include "Navtask/Hal/HalManager.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/GpioDriverSingleton.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/InfoSentences.h"
#include "Navtask/Hal/ReplacingFileStream.h"

#include <boost/make_shared.hpp>

#include <mmsystem.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// The run-mode commands the registered messages turn into (WM_APP's wParam).
constexpr WPARAM RUN_MODE_EVALUATE = 1;
constexpr WPARAM RUN_MODE_STOP_ALL = 0;
constexpr WPARAM RUN_MODE_START_PERIODIC = 2;
constexpr WPARAM RUN_MODE_STOP_PERIODIC = 3;
constexpr WPARAM RUN_MODE_COLLECT_EPHEMERIS = 4;
// The run-mode command each registered message posts, by Names::CommandMessage (Close is
// handled at once and posts nothing).
constexpr WPARAM commandOfMessage[Names::commandMessageCount] = {
    0, RUN_MODE_START_PERIODIC, RUN_MODE_STOP_ALL, RUN_MODE_STOP_PERIODIC,
    RUN_MODE_COLLECT_EPHEMERIS};
// The window timer that WM_TIMER kills, whatever timer sent it.
constexpr UINT_PTR WINDOW_TIMER_ID = 200;
// "ThreadPriority": the main thread's priority while the HAL runs; 2 is the highest.
constexpr std::uint32_t DEFAULT_THREAD_PRIORITY = 2;
// The event length is 16 bits: a longer buffer goes out in several events.
constexpr std::size_t MAX_EVENT_BYTES = std::numeric_limits<std::uint16_t>::max();
// The shortest delay the multimedia timer takes, ms (it refuses 0).
constexpr std::uint32_t SHORTEST_WAKE_UP_MS = 1;

boost::shared_ptr<IPropertyBag> openSettings()
{
    return boost::make_shared<RegistryPropertyBag>(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask,
                                                   KEY_READ);
}

void logFailure(const std::string& text)
{
    logLine(navtaskLog(), LogLevel::failure,
            [&text](std::wostream& line) { line << text.c_str(); });
}

void logInfo(const wchar_t* text)
{
    logLine(navtaskLog(), LogLevel::info, [text](std::wostream& line) { line << text; });
}

} // namespace

namespace
{

std::uint32_t armMultimediaTimer(std::uint32_t delayMs, std::uint32_t resolutionMs, HANDLE event)
{
    // TIME_CALLBACK_EVENT_SET makes timeSetEvent treat the callback argument as an event handle
    // and set it when the delay ends. The call returns 0 when it fails.
    return static_cast<std::uint32_t>(timeSetEvent(delayMs, resolutionMs,
                                                   reinterpret_cast<LPTIMECALLBACK>(event), 0,
                                                   TIME_ONESHOT | TIME_CALLBACK_EVENT_SET));
}

void killMultimediaTimer(std::uint32_t id)
{
    timeKillEvent(id);
}

} // namespace

// The default for HalManagerParts; another arm and kill pair can take its place.
WakeTimer multimediaWakeTimer()
{
    WakeTimer timer;
    timer.arm = &armMultimediaTimer;
    timer.kill = &killMultimediaTimer;
    return timer;
}

// The record starts as VNCTEV_NONE with no data. start shares it with the interactors, so they
// write into the same record.
HalManager::HalManager(const HalManagerParts& parts)
    : parts(parts), filter(*this), commandMessages(), closeHandled(false), timerEvent(nullptr),
      timerId(0), nextNmeaProcessorId(0),
      event(boost::make_shared<NAVTASKRL_EVENT>(NAVTASKRL_EVENT{VNCTEV_NONE, nullptr, 0})),
      runModeCommand(0), chipDataSent(0)
{
    for (int i = 0; i < Names::commandMessageCount; ++i)
    {
        // RegisterWindowMessageW returns the same number for the same name in every process, so
        // other processes can post these commands to the window.
        commandMessages[i] = RegisterWindowMessageW(Names::commandMessages[i].wide);
    }
    setStopOnException(false);
    // A handler failure reported to the loop goes to onExceptionCaught, which marks the record
    // VNCTEV_HAL_FATAL_ERROR.
    setExceptionFunction([this]() { return onExceptionCaught(); });
    setOwnThread(false);
    // The power manager gets the address of m_hWnd, so it sees the handle that createWindow makes
    // later.
    power = boost::make_shared<Hal::DesktopPowerManager>(&m_hWnd, parts.shutdownWaitMs);
    core = boost::make_shared<Navtask::Core::GpsCore>(*this);
    // An auto-reset event that starts unsignalled; the wake-up timer sets it, and one wait
    // consumes it.
    timerEvent = checkExpression(CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                 "Expression 'CreateEvent(NULL, FALSE, FALSE, NULL)' failed in "
                                 "'.\\HalManager', line: 107");
    core->addHandler(timerEvent, [this]() { return onTimeout(); });
    setCore(core);
    try
    {
        // A refused configuration throws here. The destructor does not run for a half-built
        // object, so the event is closed by hand before rethrowing.
        this->parts.halFactory().setCore(core);
    }
    catch (...)
    {
        CloseHandle(timerEvent);
        throw;
    }
}

HalManager::~HalManager()
{
    // The timer is killed before the event it sets is closed, and the handle leaves the loop
    // before CloseHandle.
    DestroyWindow();
    if (timerId != 0)
    {
        parts.wakeTimer.kill(timerId);
    }
    chipset.reset();
    core->removeHandler(timerEvent);
    CloseHandle(timerEvent);
}

bool HalManager::createWindow()
{
    // WM_CREATE, and so onCreate, runs during this call.
    return Create(nullptr, &ATL::CWindow::rcDefault, nullptr, WS_POPUP, 0) != nullptr;
}

// Messages of other windows and thread messages pass untouched. The four commands that are not
// consumed go on to the window procedure, which leaves them to the default procedure.
bool HalManager::PreTranslateMessage(const MSG& message)
{
    // m_hWnd is null until createWindow succeeds, so no message matches before then.
    if (m_hWnd == nullptr || message.hwnd != m_hWnd)
    {
        return false;
    }
    logLine(navtaskLog(), LogLevel::info,
            [&message](std::wostream& line)
            {
                line << L"HalManager::PreTranslateMessage - Target Wnd 0x" << std::hex
                     << reinterpret_cast<std::uintptr_t>(message.hwnd) << L", msg 0x"
                     << message.message;
            });
    for (int i = 0; i < Names::commandMessageCount; ++i)
    {
        if (message.message != commandMessages[i])
        {
            continue;
        }
        if (i == Names::closeMessage)
        {
            logInfo(L"Received external close signal");
            onClose();
            return true;
        }
        // The run-mode command comes back through the loop as WM_APP and reaches onRunModeCommand.
        // Returning false lets the registered message go on to dispatch.
        PostMessage(WM_APP, commandOfMessage[i], 0);
        return false;
    }
    return false;
}

// A failure here must not stop the window's creation.
LRESULT HalManager::onCreate(UINT, WPARAM, LPARAM)
{
    // Leaves WM_CREATE to default processing as well.
    SetMsgHandled(FALSE);
    try
    {
        AddMessageFilter(&filter);
        // The first run-mode evaluation is queued and runs once the loop pumps.
        PostMessage(WM_APP, RUN_MODE_EVALUATE, 0);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}

// The window stays; the control task ends through the quit text.
LRESULT HalManager::onCloseMessage(UINT, WPARAM, LPARAM)
{
    onClose();
    return 0;
}

LRESULT HalManager::onWindowTimer(UINT, WPARAM, LPARAM)
{
    // Killing the timer makes any window timer fire only once.
    KillTimer(WINDOW_TIMER_ID);
    event->code = VNCTEV_TIMEOUT;
    return 0;
}

LRESULT HalManager::onRunModeCommand(UINT, WPARAM command, LPARAM)
{
    triggerRunModeEvaluation(command);
    return 0;
}

// The quit text is handed on once per process.
void HalManager::onClose()
{
    logInfo(L"Manager::onClose()");
    if (closeHandled)
    {
        return;
    }
    closeHandled = true;
    event->code = VNCTEV_CONTROL_TEXT;
    event->data = QUIT_TEXT;
    // The length counts the terminating zero, so it is 13 bytes for "$pvnctr,quit". The data
    // points at a static array that never goes away.
    event->length = sizeof QUIT_TEXT;
}

void HalManager::triggerRunModeEvaluation(WPARAM command)
{
    logLine(navtaskLog(), LogLevel::detail,
            [](std::wostream& line) { line << L"Trigger evaluation of run_mode"; });
    // The record points at this member rather than at the message's wParam, so the value stays
    // valid until the next WM_APP.
    runModeCommand = static_cast<std::uint32_t>(command);
    event->code = VNCTEV_RUN_MODE;
    event->data = &runModeCommand;
    SetMsgHandled(TRUE);
}

bool HalManager::onTimeout()
{
    // The one-shot timer has fired and its id is spent. Clearing the id stops waitForEvents and
    // the destructor from killing it again.
    timerId = 0;
    event->code = VNCTEV_TIMEOUT;
    return false;
}

// An empty buffer sets nothing, so the wait goes on.
bool HalManager::onChipsetData()
{
    try
    {
        chipset->doRead();
        chipData = chipset->currentBuffer();
        // A new buffer restarts the count. Without this, a new read would keep the offset of the
        // previous buffer.
        chipDataSent = 0;
        if (chipDataPending())
        {
            setChipDataEvent();
        }
    }
    catch (const std::exception& failure)
    {
        logFailure(std::string("Caught exception: ") + failure.what());
        // The failure becomes VNCTEV_HAL_FATAL_ERROR in the record instead of leaving the handler.
        onExceptionCaught();
    }
    return true;
}

bool HalManager::onExceptionCaught()
{
    logInfo(L"HalManager::onExceptionCaught() Setting event code to VNCTEV_HAL_FATAL_ERROR");
    event->code = VNCTEV_HAL_FATAL_ERROR;
    return true;
}

bool HalManager::chipDataPending() const
{
    // A null chipData, as before the first read, counts as nothing pending.
    return chipData && chipDataSent < chipData->size();
}

// The bytes are not copied: the event points into the buffer that chipData keeps alive.
void HalManager::setChipDataEvent()
{
    // For example, with 100000 bytes the first event carries 65535 bytes and chipDataSent becomes
    // 65535. The next waitForEvents carries the other 34465 bytes.
    const std::size_t count = std::min(chipData->size() - chipDataSent, MAX_EVENT_BYTES);
    event->code = VNCTEV_CHIPSET_DATA;
    event->data = chipData->data() + chipDataSent;
    event->length = static_cast<std::uint16_t>(count);
    chipDataSent += count;
}

// timeSetEvent refuses a delay of 0: a deadline already due arms the shortest delay.
void HalManager::armWakeUp(std::uint32_t timeoutMs)
{
    // For example, 7000 becomes 5000, 300 stays 300, and 0 becomes 1.
    std::uint32_t delay = timeoutMs < WAKE_UP_CAP_MS ? timeoutMs : WAKE_UP_CAP_MS;
    if (delay == 0)
    {
        delay = SHORTEST_WAKE_UP_MS;
    }
    timerId = parts.wakeTimer.arm(delay, WAKE_UP_RESOLUTION_MS, timerEvent);
    if (timerId == 0)
    {
        // When the timer cannot be armed, this throws before any wait starts.
        throwExpressionFailed(
            "", "Expression 'timerId = timeSetEvent( (timeoutMs < 5000)? timeoutMs : 5000, 5, "
                "reinterpret_cast<LPTIMECALLBACK>(timerEvent.get()), 0 , TIME_ONESHOT | "
                "TIME_CALLBACK_EVENT_SET)' failed in '.\\HalManager', line: 386");
    }
}

void HalManager::waitForEvents(NAVTASKRL_EVENT& out, std::uint32_t timeoutMs)
{
    // The rest of a long buffer goes out first, without waiting.
    if (chipDataPending())
    {
        setChipDataEvent();
        out = *event;
        return;
    }
    // The record is cleared, so only something that happens in this wait ends the loop.
    event->code = VNCTEV_NONE;
    armWakeUp(timeoutMs);
    for (;;)
    {
        // A loop told to stop (WM_QUIT, or a failed wait) waits no more.
        if (isQuitReceived() || !waitOnce())
        {
            // onClose writes the quit text only the first time. A later stop leaves the record at
            // VNCTEV_NONE, and that is what gets returned.
            onClose();
            break;
        }
        if (event->code != VNCTEV_NONE)
        {
            break;
        }
    }
    if (timerId != 0)
    {
        // A wake-up that has not fired yet is killed, so it cannot set the event during a later
        // wait.
        parts.wakeTimer.kill(timerId);
        timerId = 0;
    }
    // The copy's data pointer still points at memory the manager keeps: chipData, runModeCommand
    // or QUIT_TEXT.
    out = *event;
}

HalManager::InputStream HalManager::nvRamReader()
{
    if (!nvStream)
    {
        // The reader and the writer share nvStream, so the first request fixes what the stream is.
        // The cast gives null when the open stream is not of the kind asked for.
        nvStream = parts.halFactory().nvRamReader(Bag());
    }
    return boost::dynamic_pointer_cast<std::istream>(nvStream);
}

HalManager::OutputStream HalManager::nvRamWriter()
{
    if (!nvStream)
    {
        nvStream = parts.halFactory().nvRamWriter(Bag());
    }
    return boost::dynamic_pointer_cast<std::ostream>(nvStream);
}

HalManager::InputStream HalManager::xeoReader()
{
    if (!xeoStream)
    {
        xeoStream = parts.halFactory().xeoReader(Bag());
    }
    return xeoStream;
}

void HalManager::releaseNvRam()
{
    // Only a ReplacingFileStream is committed. Any other stream is just let go.
    const auto writer = boost::dynamic_pointer_cast<Hal::ReplacingFileStream>(nvStream);
    if (writer && !writer->commit())
    {
        logLine(navtaskLog(), LogLevel::warning,
                [](std::wostream& line)
                { line << L"Non-volatile data not stored: the write failed, the old file stays"; });
    }
    nvStream.reset();
}

void HalManager::discardNvRam()
{
    const auto writer = boost::dynamic_pointer_cast<Hal::ReplacingFileStream>(nvStream);
    if (writer)
    {
        // The written data is thrown away instead of committed.
        writer->discard();
    }
    nvStream.reset();
}

void HalManager::releaseXeo()
{
    xeoStream.reset();
}

std::uint32_t HalManager::createNmeaProcessor(const char* type)
{
    typedef Loki::DefaultFactoryError<std::string, INmeaProcessor>::Exception UnknownType;
    // A null type is looked up as the empty name.
    const std::string name = type != nullptr ? type : "";
    try
    {
        boost::shared_ptr<INmeaProcessor> processor(parts.nmeaProcessors->CreateObject(name));
        Hal::sendInfoSentences(processor);
        const std::uint32_t id = nextNmeaProcessorId++;
        // Ids count up from 0 and are never reused. After the count wraps, an id still in use
        // makes emplace fail and NO_NMEA_PROCESSOR is returned.
        return nmeaProcessors.emplace(id, processor).second ? id : NO_NMEA_PROCESSOR;
    }
    catch (const UnknownType&)
    {
        logFailure("Unable to create Nmea Writer for type " + name);
    }
    catch (...)
    {
        // A creator's failure makes no processor; the request goes on without NMEA.
    }
    return NO_NMEA_PROCESSOR;
}

boost::shared_ptr<INmeaProcessor> HalManager::nmeaProcessor(std::uint32_t id)
{
    const auto found = nmeaProcessors.find(id);
    if (found == nmeaProcessors.end())
    {
        // Thrown with native error 0 for an id never issued or already released.
        throw Hal::HalException(Hal::HAL_ERROR_NOT_FOUND, 0);
    }
    return found->second;
}

bool HalManager::releaseNmeaProcessor(std::uint32_t id)
{
    // True only when an entry was removed. Other holders of the processor keep it alive.
    return nmeaProcessors.erase(id) != 0;
}

void HalManager::start()
{
    const Bag bag = openSettings();
    IHalFactory& factory = parts.halFactory();
    msTimer = factory.msTimer(bag);
    if (const auto interactor = boost::dynamic_pointer_cast<IActiveVnlInteractor>(msTimer))
    {
        // Each part that is an interactor is kept with the bag, and all of them are activated at
        // the end, the timer before the chipset.
        interactors.emplace_back(interactor, bag);
    }
    chipset = factory.createChipset(bag);
    if (const auto interactor = boost::dynamic_pointer_cast<IActiveVnlInteractor>(chipset))
    {
        interactors.emplace_back(interactor, bag);
    }
    // From here on, the chipset's data-ready event ends the loop's waits through onChipsetData.
    core->addHandler(chipset->dataReadyEvent(), [this]() { return onChipsetData(); });
    const std::uint32_t priority = bag->readUInt(L"ThreadPriority", DEFAULT_THREAD_PRIORITY);
    checkExpression(SetThreadPriority(GetCurrentThread(), static_cast<int>(priority)),
                    "Expression 'SetThreadPriority(GetCurrentThread(), threadPriority)' failed in "
                    "'.\\HalManager', line: 315");
    logLine(navtaskLog(), LogLevel::info,
            [priority](std::wostream& line)
            {
                line << L"HalManager thread id " << std::hex << GetCurrentThreadId() << std::dec
                     << L", priority " << static_cast<int>(priority);
            });
    // A stopwatch that is already running keeps its time.
    if (!runTime.isRunning())
    {
        runTime.start();
    }
    for (const auto& entry : interactors)
    {
        entry.first->activate(entry.second, event);
    }
}

bool HalManager::stop()
{
    try
    {
        stopParts();
    }
    catch (const std::exception& failure)
    {
        logFailure(failure.what() + std::string(" during shutdown"));
    }
    // Returns true even when a step failed; the failure is only logged.
    return true;
}

// The steps of stop; the first failure skips the rest.
void HalManager::stopParts()
{
    if (chipset)
    {
        core->removeHandler(chipset->dataReadyEvent());
    }
    runTime.stop();
    const auto active = std::move(interactors);
    // A moved-from vector is valid but in no fixed state, so it is cleared to be sure it is empty.
    interactors.clear();
    for (const auto& entry : active)
    {
        entry.first->deactivate();
    }
    msTimer.reset();
    // The port closes when its last holder lets go, at the latest with the chipset.
    Hal::GpioDriverSingleton::destroyInstance();
    Hal::GpsDriverSingleton::destroyInstance();
    // The report gets the run time before the chipset is released.
    report.write(runTime.elapsedTicks(), Diagnostics::IStopwatch::frequency());
    chipset.reset();
    // Reached only when every earlier step succeeded.
    power->shutdownComplete();
}

void HalManager::addTimingSample(std::uint32_t code, std::uint32_t bytes, std::int64_t ticks)
{
    report.addSample(code, bytes, ticks);
}

IHalFactory::InputStream HalManager::doNvRamReader(const Bag&)
{
    // The manager's own factory face gives out only the timer and the chipset. Streams are given
    // out only through nvRamReader, nvRamWriter and xeoReader, which keep them in nvStream and
    // xeoStream.
    throw std::runtime_error("Use IHalManager::nvRamReader instead");
}

IHalFactory::OutputStream HalManager::doNvRamWriter(const Bag&)
{
    throw std::runtime_error("Use IHalManager::nvRamWriter instead");
}

IHalFactory::InputStream HalManager::doXeoReader(const Bag&)
{
    throw std::runtime_error("Use IHalManager::xeoReader instead");
}

} // namespace Navtask
} // namespace Vantrel
