#pragma once

// The service's working part. One wait loop on its own thread watches the children's process
// handles and, with the filter driver, two overlapped requests to the GPS driver: it restarts a
// child that ended, turns the device's open and close into Start.Periodic and Stop.Periodic,
// and nudges ephemeris collection at start, periodically and after every restart. A child that
// cannot be started (its program replaced during an update) is tried again every
// startRetryMs. It reaches the control task only by posting the registered command messages to
// all top-level windows, and only once a control task it started has its command window (or
// commandWindowWaitMs has passed): a message posted before the window exists is lost.

#include "Navwarden/ChildProcesses.h"
#include "Navwarden/OwnedHandle.h"
#include "Navwarden/ServiceSwitches.h"
#include "Navtask/Threading/MsgWaitForMultipleObjectsThread.h"

#include <boost/function.hpp>

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace Vantrel
{
namespace Navwarden
{

// Posts one message with both parameters 0.
typedef boost::function<void(UINT message)> MessagePoster;
// The service's poster: every top-level window (HWND_BROADCAST). Failures are ignored.
void broadcastMessage(UINT message);

class ProcessMonitor : public Threading::MsgWaitForMultipleObjectsThread
{
public:
    // The GPS driver's device for the service.
    static const wchar_t DRIVER_NAME[];
    // Pause before a child that failed to start is tried again.
    static constexpr DWORD startRetryMs = 2000;
    // Longest wait for a started control task's command window before posting to it anyway.
    static constexpr DWORD commandWindowWaitMs = 30000;

    // The messages the service sends, in the order they are registered.
    enum Message
    {
        closeRequest,
        startPeriodicRequest,
        startCollectEphemerisRequest,
        stopPeriodicRequest,
        messageCount
    };

    // Starts the loop. Throws the expression-check error when the filter driver's events or
    // device cannot be had; nothing runs then.
    ProcessMonitor(ChildProcesses& children, const ServiceSwitches& switches,
                   const MessagePoster& poster = &broadcastMessage);
    // Stops the loop, posts Close once, cancels the device requests and closes the device.
    ~ProcessMonitor() override;

    // Start.CollectEphemeris three times 300 ms apart; any other message twice 100 ms apart.
    void postRequest(UINT message);
    void postClose();
    void postStopPeriodic();

    UINT messageId(Message message) const { return messageIds[message]; }
    // The ephemeris-collection period in force, 0 when there is none.
    std::uint32_t collectEphemerisPeriodMs() const { return collectPeriodMs; }

private:
    // One overlapped request to the driver with its own event and output word.
    struct PendingRequest
    {
        OwnedHandle event;
        OVERLAPPED overlapped = {};
        DWORD output = 0;
        DWORD bytes = 0;
        bool inFlight = false;
    };

    void setUpDeviceWatch();
    void post(UINT message, int times, DWORD pauseMs);
    bool preProcessFunc();
    void readCollectEphemerisPeriod();
    void createSensorChild();
    void waitForOpenClose();
    void makePendingIoctl(DWORD code, PendingRequest& request);
    bool takeResult(PendingRequest& request);
    bool onOpenCloseCompleted();
    bool onAllowCompleted();
    bool onProcessDied();
    void restartDeadProcesses();
    void restartIfEnded(int index);
    bool startChild(int index);
    void resumeDeviceRequest(int index);
    void scheduleStartRetry();
    bool onStartRetry();
    void awaitCommandWindow();
    bool onCollectEphemerisTimer();
    void cancelRequest(PendingRequest& request);
    boost::function<bool()> handler(bool (ProcessMonitor::*work)());

    ChildProcesses& children;
    const ServiceSwitches switches;
    const MessagePoster poster;
    UINT messageIds[messageCount];
    OwnedHandle driver;
    PendingRequest openClose;
    PendingRequest allow;
    // Fires startRetryMs after a failed start.
    OwnedHandle startRetryTimer;
    // False from a start of the control task until its command window was waited for.
    bool commandWindowAwaited = false;
    std::atomic<std::uint32_t> collectPeriodMs;
    // Set before the loop is stopped: the wait serves signalled handles before its stop event,
    // so a child that ends as soon as it is restarted would otherwise keep the loop forever.
    std::atomic<bool> stopping;
};

} // namespace Navwarden
} // namespace Vantrel
