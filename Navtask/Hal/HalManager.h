#pragma once

// The one object through which the control task reaches the hardware and the system, on the
// control task's main thread. It owns the hidden command window (class
// "Vantrel.Navtask.Manager"), the thread's waitable message loop, a one-shot wake-up timer, the
// GPS core and the power manager; between start and stop it holds the timer and the chipset
// that the selected HAL factory made.
//
// waitForEvents turns everything that happens on the main thread during one wait (window
// messages, the chipset's data-ready event, the timer) into one host event. Several producers
// in one wait step write the one record; the last one wins.
//
// No lock: every operation, the window procedure, the message filter and the wait handlers
// run on the main thread. Other threads reach it through kernel objects and messages only.

#include "Navtask/Diagnostics/Stopwatch.h"
#include "Navtask/Hal/DesktopPowerManager.h"
#include "Navtask/Hal/GpsCore.h"
#include "Navtask/Hal/HalConfiguration.h"
#include "Navtask/Hal/HalTimingReport.h"
#include "Navtask/Hal/IActiveVnlInteractor.h"
#include "Navtask/Hal/IHalFactory.h"
#include "Navtask/Hal/IHalManager.h"
#include "Navtask/Nmea/NmeaProcessorFactory.h"
#include "Navtask/SharedNames.h"
#include "Navtask/Threading/WaitableMessageLoop.h"
#include "standins/atl/WindowImpl.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

// The wake-up timer's longest delay, ms: the main loop passes at least this often.
constexpr std::uint32_t WAKE_UP_CAP_MS = 5000;
// The wake-up timer's resolution, ms.
constexpr std::uint32_t WAKE_UP_RESOLUTION_MS = 5;
// The text the HAL hands on when the control task is told to close.
constexpr char QUIT_TEXT[] = "$pvnctr,quit";

// The one-shot timer that sets an event; the multimedia timer by default.
struct WakeTimer
{
    // Returns the timer's id, 0 when it cannot be armed.
    boost::function<std::uint32_t(std::uint32_t delayMs, std::uint32_t resolutionMs, HANDLE event)>
        arm;
    boost::function<void(std::uint32_t id)> kill;
};

WakeTimer multimediaWakeTimer();

// What the HAL manager is built with; the defaults are the system's.
struct HalManagerParts
{
    // The NMEA processors by request type.
    boost::shared_ptr<NmeaProcessorFactory> nmeaProcessors;
    // Asked at every use, so a refused configuration is tried again each time.
    boost::function<IHalFactory&()> halFactory = &selectedHalFactory;
    WakeTimer wakeTimer = multimediaWakeTimer();
    DWORD shutdownWaitMs = Hal::SHUTDOWN_WAIT_MS;
};

class HalManager : public ATL::CWindowImpl<HalManager, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>,
                   public WaitableMessageLoop,
                   public IHalManager,
                   public IHalFactory
{
public:
    typedef IHalManager::InputStream InputStream;
    typedef IHalManager::OutputStream OutputStream;

    DECLARE_WND_CLASS_EX(Vantrel::Names::commandWindowClass, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
                         COLOR_WINDOW)

    // Throws when the timer event cannot be made or the configuration is refused.
    explicit HalManager(const HalManagerParts& parts);
    ~HalManager() override;

    // The hidden window: no parent, no title, never shown; false when it cannot be made.
    bool createWindow();

    InputStream nvRamReader() override;
    OutputStream nvRamWriter() override;
    InputStream xeoReader() override;
    boost::shared_ptr<INmeaProcessor> nmeaProcessor(std::uint32_t id) override;
    void start() override;
    bool stop() override;
    void releaseNvRam() override;
    void releaseXeo() override;
    std::uint32_t createNmeaProcessor(const char* type) override;
    bool releaseNmeaProcessor(std::uint32_t id) override;
    void waitForEvents(NAVTASKRL_EVENT& event, std::uint32_t timeoutMs) override;
    void discardNvRam() override;
    void addTimingSample(std::uint32_t code, std::uint32_t bytes, std::int64_t ticks) override;

    Hal::IPowerManager& powerManager() { return *power; }
    HWND powerManagerWindow() const { return power->window(); }
    const Hal::HalTimingReport& timingReport() const { return report; }

    BEGIN_MSG_MAP_EX(HalManager)
    MESSAGE_HANDLER_EX(WM_CREATE, onCreate)
    MESSAGE_HANDLER_EX(WM_CLOSE, onCloseMessage)
    MESSAGE_HANDLER_EX(WM_TIMER, onWindowTimer)
    MESSAGE_HANDLER_EX(WM_APP, onRunModeCommand)
    END_MSG_MAP()

protected:
    // The face the control task's chip-byte flush uses: the parts of the last start.
    boost::shared_ptr<Hal::ITimer> doMsTimer(const Bag&) override { return msTimer; }
    boost::shared_ptr<Hal::IChipset> doChipset(const CorePointer&, const Bag&) override
    {
        return chipset;
    }
    IHalFactory::InputStream doNvRamReader(const Bag&) override;
    IHalFactory::OutputStream doNvRamWriter(const Bag&) override;
    IHalFactory::InputStream doXeoReader(const Bag&) override;

private:
    // The loop's filter: commands reach the manager only when aimed at its own window.
    struct CommandFilter : WTL::CMessageFilter
    {
        explicit CommandFilter(HalManager& owner) : owner(owner) {}
        BOOL PreTranslateMessage(MSG* message) override
        {
            return owner.PreTranslateMessage(*message);
        }
        HalManager& owner;
    };

    bool PreTranslateMessage(const MSG& message);
    LRESULT onCreate(UINT, WPARAM, LPARAM);
    LRESULT onCloseMessage(UINT, WPARAM, LPARAM);
    LRESULT onWindowTimer(UINT, WPARAM, LPARAM);
    LRESULT onRunModeCommand(UINT, WPARAM command, LPARAM);
    void onClose();
    void triggerRunModeEvaluation(WPARAM command);
    bool onTimeout();
    bool onChipsetData();
    bool onExceptionCaught();

    void setChipDataEvent();
    bool chipDataPending() const;
    void armWakeUp(std::uint32_t timeoutMs);
    void stopParts();

    HalManagerParts parts;
    CommandFilter filter;
    std::uint32_t commandMessages[Names::commandMessageCount];
    // The quit text has been handed on; never cleared.
    bool closeHandled;
    boost::shared_ptr<Hal::DesktopPowerManager> power;
    boost::shared_ptr<Navtask::Core::GpsCore> core;
    std::vector<std::pair<boost::shared_ptr<IActiveVnlInteractor>, Bag>> interactors;
    HANDLE timerEvent;
    // The armed one-shot timer; 0 between waits.
    std::uint32_t timerId;
    boost::shared_ptr<Hal::ITimer> msTimer;
    boost::shared_ptr<Hal::IChipset> chipset;
    boost::shared_ptr<std::ios> nvStream;
    InputStream xeoStream;
    std::map<std::uint32_t, boost::shared_ptr<INmeaProcessor>> nmeaProcessors;
    std::uint32_t nextNmeaProcessorId;
    boost::shared_ptr<NAVTASKRL_EVENT> event;
    // The command of the last WM_APP; a run-mode event points here.
    std::uint32_t runModeCommand;
    // The bytes of the last data-ready wake-up, and how many of them went out in events.
    boost::shared_ptr<std::vector<std::uint8_t>> chipData;
    std::size_t chipDataSent;
    Diagnostics::Stopwatch runTime;
    Hal::HalTimingReport report;
};

} // namespace Navtask
} // namespace Vantrel
