/*
 * Answers run-mode events from the engine by stopping all requests, starting or stopping one
 * periodic position request, collecting ephemeris, or evaluating a run-mode number taken from the
 * host's "/run_mode=" argument. The RunmodeArp instance owns the periodic request through a task
 * slot. Its status callback creates a HAL NMEA processor on acceptance, its NMEA and fix callbacks
 * feed that processor, and its release callback releases the processor and forgets the slot. The
 * instance owns a popup window that carries the evaluation timer. The free functions wrap the
 * instance as a host component; the run-mode argument is stored in the host context, not in the
 * instance.
 */
#include "Navtask/Requests/RunmodeArp.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/HalControl.h"
#include "Navtask/HostCallbacks.h"
#include "Navtask/Requests/RequestListeners.h"
#include "Navtask/Requests/RequestStarter.h"

#include <boost/lexical_cast.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const wchar_t kRunModeKey[] = L"/run_mode=";
const char kPeriodicProcessor[] = "req_pos"; // the NMEA processor of run-mode requests

void logInfo(const std::string& text)
{
    // A narrow C string written to a wide stream is widened character by character.
    logLine(navtaskLog(), LogLevel::info, [&](std::wostream& line) { line << text.c_str(); });
}

// What the bits 0 to 5 of a run-mode number do; the first matching row counts.
enum RunModeAction
{
    RUN_NOTHING,
    RUN_PERIODIC_AND_TIMER,
    RUN_TIMER,
    RUN_SNR_TEST,    // not supported
    RUN_UNSUPPORTED, // only bits 3 to 5
};

struct RunModeRule
{
    std::uint16_t mask;
    std::uint16_t value;
    RunModeAction action;
};

constexpr std::uint16_t kRunModeBits = 0x3F; // the bits of the number that count

// Rows are tried in order. E.g. 0x01 fails the first three rows and matches the fourth (0x01 &
// 0x05 is 0x01): periodic and timer. 0x02 gives 0x02 & 0x05 = 0 and reaches the fifth row: timer
// only. 0x08 reaches the last row, as 0x08 & 0x07 is 0. 0x40 matches the first row, since only
// bits 0 to 5 are kept.
const RunModeRule kRunModeRules[] = {
    {kRunModeBits, 0x00, RUN_NOTHING},    {0x05, 0x05, RUN_NOTHING}, {0x05, 0x04, RUN_SNR_TEST},
    {0x05, 0x01, RUN_PERIODIC_AND_TIMER}, {0x07, 0x02, RUN_TIMER},   {0x07, 0x00, RUN_UNSUPPORTED},
};

RunModeAction runModeAction(std::uint16_t number)
{
    for (const RunModeRule& rule : kRunModeRules)
    {
        if ((number & rule.mask) == rule.value)
        {
            return rule.action;
        }
    }
    return RUN_NOTHING; // every value matches a row above
}

} // namespace

namespace Hal
{
namespace Generic
{

std::uint16_t runModeNumber(const std::wstring& argument)
{
    // Without the key the number is 0, which runModeAction maps to RUN_NOTHING.
    const std::size_t at = argument.find(kRunModeKey);
    if (at == std::wstring::npos)
    {
        return 0;
    }
    const std::wstring rest = argument.substr(at + std::wcslen(kRunModeKey));
    // The conversion would wrap a minus sign around to a large number.
    if (!rest.empty() && rest[0] == L'-')
    {
        throw boost::bad_lexical_cast(typeid(std::wstring), typeid(std::uint16_t));
    }
    // Everything after the key must be the number. L"/run_mode=17" gives 17, while trailing text,
    // an empty rest or a value over 65535 throws boost::bad_lexical_cast, which evaluate does not
    // catch.
    return boost::lexical_cast<std::uint16_t>(rest);
}

RunmodeArp::RunmodeArp()
{
    // The window exists to own the run-mode timer; a failed creation goes to checkExpression with
    // its message.
    checkExpression(Create(nullptr, &ATL::CWindow::rcDefault, nullptr, WS_POPUP, 0),
                    "Expression 'this->Create(NULL)' failed in '.\\RunmodeArp', line: 267");
}

RunmodeArp::~RunmodeArp()
{
    // KillTimer needs a live window handle, so it is skipped when the window was never made.
    if (m_hWnd)
    {
        KillTimer(kRunModeTimerId);
    }
    DestroyWindow();
}

void RunmodeArp::command(VnEngine* engine, std::uint32_t code)
{
    switch (code)
    {
    case RUN_MODE_STOP_ALL:
        stopAllTaskRequests(engine);
        break;
    case RUN_MODE_EVALUATE:
        evaluate(engine);
        break;
    case RUN_MODE_START_PERIODIC:
        if (!slot)
        { // started and not yet released: one periodic request at a time
            startPeriodic(engine);
        }
        break;
    case RUN_MODE_STOP_PERIODIC:
        stopPeriodic(engine);
        break;
    case RUN_MODE_COLLECT_EPHEMERIS:
        collectEphemeris(engine);
        break;
    default:
        break;
    }
}

void RunmodeArp::startPeriodic(VnEngine* engine)
{
    TaskSlot* made = newTaskSlot(engine, REQ_KIND_PERIODIC);
    if (!made)
    {
        return;
    }
    // Owner and callbacks are set before the start because the engine may report status or release
    // during StartRequest.
    made->owner = this;
    made->resultCallback = &onPeriodicFix;
    made->nmeaCallback = &onPeriodicNmea;
    made->statusCallback = &onPeriodicStatus;
    made->releaseCallback = &onPeriodicRelease;
    // Recorded before the start so that onPeriodicRelease, which matches on this pointer,
    // recognises a release that comes during the start.
    slot = made;
    if (startTaskRequest(engine, made) == START_OK)
    {
        logInfo("--Runmode Arp starts PERIODIC request--");
    }
    else if (slot == made)
    {
        slot = nullptr; // no request came of it
    }
}

void RunmodeArp::stopPeriodic(VnEngine* engine)
{
    // Before acceptance periodicActive is false and nothing is stopped; the slot and the flag are
    // cleared later by onPeriodicRelease, not here.
    if (periodicActive && slot)
    {
        stopTaskRequest(engine, slot);
    }
}

void RunmodeArp::collectEphemeris(VnEngine* engine)
{
    // The slot gets no owner or callbacks, so the engine's reports for it are dropped and the slot
    // frees itself on release or refusal.
    TaskSlot* made = newTaskSlot(engine, REQ_KIND_COLLECT_EPH);
    if (made && startTaskRequest(engine, made) == START_OK)
    {
        logInfo("--Runmode Arp starts Collect Ephemeris request--");
    }
}

void RunmodeArp::evaluate(VnEngine* engine)
{
    // The argument is read at each evaluation, so a later setRunModeArgument changes the next
    // outcome.
    switch (runModeAction(runModeNumber(contextOf(engine).runModeArgument)))
    {
    case RUN_NOTHING:
        break;
    case RUN_PERIODIC_AND_TIMER:
        startPeriodic(engine);
        // The timer is set even when the periodic request could not be made.
        checkExpression(SetTimer(m_hWnd, kRunModeTimerId, kRunModeTimerPeriodMs, nullptr),
                        "Expression 'SetTimer(7, 1000)' failed in '.\\RunmodeArp'");
        break;
    case RUN_TIMER:
        checkExpression(SetTimer(m_hWnd, kRunModeTimerId, kRunModeTimerPeriodMs, nullptr),
                        "Expression 'SetTimer(7, 1000)' failed in '.\\RunmodeArp'");
        break;
    case RUN_SNR_TEST:
        // Both unsupported actions throw out of evaluate, and so out of command and
        // RunmodeArpEvents.
        throw std::runtime_error("single-shot snr test mode not yet supported");
    case RUN_UNSUPPORTED:
        throw std::runtime_error("unsupported run mode");
    }
}

// The processor is made once, on acceptance.
void RunmodeArp::onPeriodicStatus(TaskSlot* slot, std::uint32_t status)
{
    RunmodeArp& self = *static_cast<RunmodeArp*>(slot->owner);
    // A refusal changes nothing here; onRequestStatus has already freed the slot, and self.slot
    // stays set until onPeriodicRelease runs.
    if (status != VN_REQ_STATUS_ACCEPTED)
    {
        return;
    }
    // The check keeps a repeated acceptance from making a second processor over the first.
    if (self.processorId == IHalManager::NO_NMEA_PROCESSOR)
    {
        self.processorId = static_cast<std::uint32_t>(
            nmeaProcessorCreate(halOf(contextOf(slot->engine)), kPeriodicProcessor));
    }
    self.periodicActive = true;
}

void RunmodeArp::onPeriodicRelease(TaskSlot* slot)
{
    RunmodeArp& self = *static_cast<RunmodeArp*>(slot->owner);
    if (self.slot != slot)
    {
        return; // an earlier periodic request of the same slot
    }
    if (self.processorId != IHalManager::NO_NMEA_PROCESSOR)
    {
        nmeaProcessorRelease(halOf(contextOf(slot->engine)), self.processorId);
    }
    // Reset whether or not a processor existed, so the next start makes a fresh one.
    self.processorId = IHalManager::NO_NMEA_PROCESSOR;
    self.periodicActive = false;
    // Clearing the slot lets RUN_MODE_START_PERIODIC start a new request.
    self.slot = nullptr;
}

void RunmodeArp::onPeriodicNmea(TaskSlot* slot, const char* text, std::int16_t length)
{
    RunmodeArp& self = *static_cast<RunmodeArp*>(slot->owner);
    // Non-positive lengths are dropped, keeping the cast to an unsigned 16-bit length exact.
    if (self.processorId != IHalManager::NO_NMEA_PROCESSOR && length > 0)
    {
        nmeaProcessorNmea(halOf(contextOf(slot->engine)), self.processorId, text,
                          static_cast<std::uint16_t>(length));
    }
}

void RunmodeArp::onPeriodicFix(TaskSlot* slot, std::uint32_t, const void* fix)
{
    RunmodeArp& self = *static_cast<RunmodeArp*>(slot->owner);
    if (self.processorId != IHalManager::NO_NMEA_PROCESSOR && fix)
    {
        nmeaProcessorFix(halOf(contextOf(slot->engine)), self.processorId,
                         *static_cast<const VN_FIX_STATUS*>(fix));
    }
}

} // namespace Generic
} // namespace Hal

void* RunmodeArpCreate()
{
    logInfo("RunmodeArpCreate");
    try
    {
        // Any exception from construction, including one from window creation, lands in the
        // handler below.
        return new Hal::Generic::RunmodeArp;
    }
    catch (...)
    {
        // No instance: run-mode events are ignored.
        logLine(navtaskLog(), LogLevel::warning,
                [](std::wostream& line)
                { line << L"RunmodeArpCreate failed: run-mode commands are ignored"; });
        return nullptr;
    }
}

void RunmodeArpStart(void* instance, VnEngine* engine)
{
    if (instance)
    {
        // The engine is only stored; commands use the engine passed with each event.
        static_cast<Hal::Generic::RunmodeArp*>(instance)->engine = engine;
    }
}

void RunmodeArpSetCfgValue(void*, const char* name, const char* value)
{
    if (!navtaskLog().isEnabled(LogLevel::info))
    {
        return;
    }
    char text[300];
    // Only logs: the value is read with atoi, so non-numeric text shows as 0, and the line is cut
    // at 299 characters.
    std::snprintf(text, sizeof text, "in RunmodeArpSetCfgValue, %s = %d", name ? name : "",
                  value ? std::atoi(value) : 0);
    logInfo(text);
}

void RunmodeArpEvents(void* instance, VnEngine* engine, const NAVTASKRL_EVENT* event)
{
    if (!event)
    {
        return;
    }
    // Every event is logged, not only run-mode events.
    if (navtaskLog().isEnabled(LogLevel::info))
    {
        char text[100];
        std::snprintf(text, sizeof text, "RunmodeArpEvents: Event code=%x, pData=%p",
                      static_cast<unsigned>(event->code), event->data);
        logInfo(text);
    }
    if (!instance || event->code != VNCTEV_RUN_MODE || !event->data)
    {
        return;
    }
    // The event's data is read as a 32-bit command code.
    static_cast<Hal::Generic::RunmodeArp*>(instance)->command(
        engine, *static_cast<const std::uint32_t*>(event->data));
}

void RunmodeArpDestroy(void* instance, VnEngine*)
{
    // Deleting a null instance, left by a failed create, does nothing.
    delete static_cast<Hal::Generic::RunmodeArp*>(instance);
}

void setRunModeArgument(HostContext& context, const char* text)
{
    const std::string narrow = text ? text : "";
    std::wstring wide;
    if (!narrow.empty())
    {
        const int size = static_cast<int>(narrow.size());
        // The first call only measures the wide length; the second converts into a buffer of
        // exactly that size. A failed measurement leaves the argument empty.
        const int count = MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, nullptr, 0);
        wide.resize(count > 0 ? count : 0);
        if (count > 0)
        {
            MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, &wide[0], count);
        }
    }
    // A null or empty text also replaces the stored argument, with an empty one.
    context.runModeArgument = wide;
    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line) { line << L"run mode argument: " << wide; });
}

namespace
{

// The argument store is the host record's: it is kept also when the manager has no instance.
void takeRunModeArgument(void*, HostContext& context, const char* text)
{
    setRunModeArgument(context, text);
}

} // namespace

HostComponent runModeComponent()
{
    // The initialiser follows the field order of HostComponent; the two null entries leave those
    // functions unset.
    return {&RunmodeArpCreate,
            &RunmodeArpDestroy,
            &RunmodeArpSetCfgValue,
            &RunmodeArpStart,
            VNCTEV_RUN_MODE,
            &RunmodeArpEvents,
            nullptr,
            nullptr,
            &takeRunModeArgument};
}

} // namespace Navtask
} // namespace Vantrel
