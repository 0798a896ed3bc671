#pragma once

// The run-mode request manager, the third built-in component: the run-mode commands that the HAL
// window makes of broadcast command messages and power events start and stop its periodic
// request and ephemeris collection; "/run_mode=" is evaluated when the HAL window asks. It owns
// a hidden window whose one-second timer wakes the main loop's wait in the timed run modes.

#include "Navtask/Hal/IHalManager.h"
#include "Navtask/HostComponent.h"
#include "Navtask/HostContext.h"
#include "standins/atl/WindowImpl.h"

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

// The code a run-mode event points to.
enum RunModeCommand : std::uint32_t
{
    RUN_MODE_STOP_ALL = 0,
    RUN_MODE_EVALUATE = 1,
    RUN_MODE_START_PERIODIC = 2,
    RUN_MODE_STOP_PERIODIC = 3,
    RUN_MODE_COLLECT_EPHEMERIS = 4,
};

namespace Hal
{
namespace Generic
{

constexpr UINT_PTR kRunModeTimerId = 7; // the one-second timer of the timed run modes
constexpr UINT kRunModeTimerPeriodMs = 1000;

class RunmodeArp final
    : public ATL::CWindowImpl<RunmodeArp, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>
{
public:
    DECLARE_WND_CLASS_EX(L"Vantrel.Navtask.RunmodeArp", 0, COLOR_WINDOW)

    // Throws std::runtime_error when the window cannot be made.
    RunmodeArp();
    virtual ~RunmodeArp();

    // Runs one run-mode command. The evaluation throws std::runtime_error for a run mode that
    // is not supported, std::bad_cast when the number is not one.
    void command(VnEngine* engine, std::uint32_t code);

    BEGIN_MSG_MAP_EX(RunmodeArp)
    MESSAGE_HANDLER_EX(WM_TIMER, onTimer)
    END_MSG_MAP()

    std::uint32_t processorId = IHalManager::NO_NMEA_PROCESSOR; // of the periodic request
    VnEngine* engine = nullptr;
    bool periodicActive = false; // accepted and not yet released
    TaskSlot* slot = nullptr;    // the periodic request's, from its start to its release

private:
    LRESULT onTimer(UINT, WPARAM, LPARAM) { return 0; } // only wakes the main loop's wait
    void startPeriodic(VnEngine* engine);
    void stopPeriodic(VnEngine* engine);
    void collectEphemeris(VnEngine* engine);
    void evaluate(VnEngine* engine);
    static void onPeriodicStatus(TaskSlot* slot, std::uint32_t status);
    static void onPeriodicRelease(TaskSlot* slot);
    static void onPeriodicNmea(TaskSlot* slot, const char* text, std::int16_t length);
    static void onPeriodicFix(TaskSlot* slot, std::uint32_t, const void* fix);
};

// The run-mode number of an argument (0 without "/run_mode="); throws std::bad_cast when the
// rest of the argument is not exactly one unsigned 16-bit decimal number.
std::uint16_t runModeNumber(const std::wstring& argument);

} // namespace Generic
} // namespace Hal

// Component functions.
void* RunmodeArpCreate();
void RunmodeArpStart(void* instance, VnEngine* engine);
void RunmodeArpSetCfgValue(void* instance, const char* name, const char* value);
void RunmodeArpEvents(void* instance, VnEngine* engine, const NAVTASKRL_EVENT* event);
void RunmodeArpDestroy(void* instance, VnEngine* engine);

// Stores the text (ANSI code page) as the run-mode argument.
void setRunModeArgument(HostContext& context, const char* text);

HostComponent runModeComponent();

} // namespace Navtask
} // namespace Vantrel
