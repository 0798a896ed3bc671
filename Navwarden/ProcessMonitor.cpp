#include "Navwarden/ProcessMonitor.h"

#include "Navwarden/NavtaskKey.h"
#include "Navwarden/Trace.h"
#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/DeviceIo.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "Navtask/SharedNames.h"

#include <algorithm>

namespace Vantrel
{
namespace Navwarden
{

namespace DeviceIo = Navtask::Hal::DeviceIo;
using Navtask::Hal::DEVICE_CLOSED;
using Navtask::Hal::DEVICE_OPENED;

const wchar_t ProcessMonitor::DRIVER_NAME[] = L"\\\\.\\GPS1";

namespace
{

// The registered names behind ProcessMonitor::Message, in its order.
const Names::CommandMessage registeredNames[ProcessMonitor::messageCount] = {
    Names::closeMessage,
    Names::startPeriodicMessage,
    Names::startCollectEphemerisMessage,
    Names::stopPeriodicMessage,
};

// Posts of one Start.CollectEphemeris and the pause after each.
constexpr int collectEphemerisPosts = 3;
constexpr DWORD collectEphemerisPauseMs = 300;
// Posts of any other request and the pause after each.
constexpr int requestPosts = 2;
constexpr DWORD requestPauseMs = 100;
// Collection period when "CollectEphemerisPeriodMinute" is 0.
constexpr std::uint32_t defaultCollectPeriodMinutes = 110;
constexpr std::uint64_t msPerMinute = 60000;
// Longest finite wait: INFINITE itself would mean no period at all.
constexpr std::uint64_t longestWaitMs = INFINITE - 1;
// How long a cancelled device request gets to complete before its buffers go.
constexpr DWORD cancelGraceMs = 1000;
// The output word of the two pending requests.
constexpr DWORD resultBytes = sizeof(DWORD);
// How often a started control task is looked at for its command window.
constexpr DWORD commandWindowPollMs = 20;
// A relative due time of a waitable timer, in its 100-ns units.
constexpr LONGLONG timerUnitsPerMs = -10000;

const char openCloseEventFailure[] = "Expression 'CreateEvent( NULL, TRUE, FALSE, NULL)' failed in "
                                     "'.\\ProcessMonitor', line: 30";
const char allowEventFailure[] = "Expression 'CreateEvent( NULL, TRUE, FALSE, NULL)' failed in "
                                 "'.\\ProcessMonitor', line: 37";
const char retryTimerFailure[] =
    "Expression 'CreateWaitableTimer( NULL, FALSE, NULL)' failed in '.\\ProcessMonitor'";
const char driverOpenFailure[] =
    "Expression 'driver.Open( DRIVER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | "
    "FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL|FILE_FLAG_OVERLAPPED)' failed in "
    "'.\\ProcessMonitor', line: 49";

} // namespace

void broadcastMessage(UINT message)
{
    PostMessageA(HWND_BROADCAST, message, 0, 0);
}

ProcessMonitor::ProcessMonitor(ChildProcesses& children, const ServiceSwitches& switches,
                               const MessagePoster& poster)
    : children(children), switches(switches), poster(poster), collectPeriodMs(0), stopping(false)
{
    for (int i = 0; i < messageCount; ++i)
    {
        messageIds[i] = RegisterWindowMessageA(Names::commandMessages[registeredNames[i]].narrow);
    }
    openClose.output = DEVICE_CLOSED;
    if (switches.filterDriver)
    {
        setUpDeviceWatch();
    }
    setStartFunction(handler(&ProcessMonitor::preProcessFunc));
    startRetryTimer.reset(
        checkExpression(CreateWaitableTimerW(nullptr, FALSE, nullptr), retryTimerFailure));
    addHandler(startRetryTimer.get(), handler(&ProcessMonitor::onStartRetry));
    for (int index = 0; index < ChildProcesses::childCount; ++index)
    {
        const HANDLE process = children.process(index).hProcess;
        if (process != nullptr)
        {
            addHandler(process, handler(&ProcessMonitor::onProcessDied));
        }
        else if (children.canStart(index))
        { // its first start failed
            scheduleStartRetry();
        }
    }
    start(THREAD_PRIORITY_NORMAL);
}

void ProcessMonitor::setUpDeviceWatch()
{
    openClose.event.reset(
        checkExpression(CreateEventW(nullptr, TRUE, FALSE, nullptr), openCloseEventFailure));
    addHandler(openClose.event.get(), handler(&ProcessMonitor::onOpenCloseCompleted));
    allow.event.reset(
        checkExpression(CreateEventW(nullptr, TRUE, FALSE, nullptr), allowEventFailure));
    addHandler(allow.event.get(), handler(&ProcessMonitor::onAllowCompleted));
    driver.reset(DeviceIo::calls().open(DRIVER_NAME, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    checkExpression(static_cast<BOOL>(driver.isSet()), driverOpenFailure);
}

// Every handler and hook first ends the loop once the monitor is being stopped.
boost::function<bool()> ProcessMonitor::handler(bool (ProcessMonitor::*work)())
{
    return [this, work] { return stopping || (this->*work)(); };
}

ProcessMonitor::~ProcessMonitor()
{
    stopping = true;
    stop();
    postClose();
    // The driver writes into the records and output words until a request has completed.
    cancelRequest(openClose);
    cancelRequest(allow);
}

void ProcessMonitor::cancelRequest(PendingRequest& request)
{
    if (!request.inFlight || !driver.isSet())
    {
        return;
    }
    DeviceIo::calls().cancel(driver.get(), &request.overlapped);
    WaitForSingleObject(request.event.get(), cancelGraceMs);
    request.inFlight = false;
}

void ProcessMonitor::post(UINT message, int times, DWORD pauseMs)
{
    for (int i = 0; i < times; ++i)
    {
        trace("Starting GPS request %d\n", static_cast<int>(message));
        poster(message);
        if (pauseMs != 0)
        {
            Sleep(pauseMs);
        }
    }
}

void ProcessMonitor::postRequest(UINT message)
{
    awaitCommandWindow();
    if (message == messageIds[startCollectEphemerisRequest])
    {
        post(message, collectEphemerisPosts, collectEphemerisPauseMs);
    }
    else
    {
        post(message, requestPosts, requestPauseMs);
    }
}

void ProcessMonitor::postClose()
{
    post(messageIds[closeRequest], 1, 0);
}

void ProcessMonitor::postStopPeriodic()
{
    post(messageIds[stopPeriodicRequest], 1, 0);
}

bool ProcessMonitor::preProcessFunc()
{
    trace("preProcessFunc\n");
    if (switches.filterDriver)
    {
        waitForOpenClose();
        if (switches.sensorDriver)
        {
            createSensorChild();
        }
    }
    readCollectEphemerisPeriod();
    return false;
}

void ProcessMonitor::readCollectEphemerisPeriod()
{
    ATL::CRegKey key;
    if (!openNavtaskKey(key, KEY_READ, "read"))
    {
        return;
    }
    std::uint32_t minutes = 0;
    if (!Registry::readDword(key, collectEphemerisPeriodValue, minutes))
    {
        return;
    }
    if (minutes == 0)
    {
        minutes = defaultCollectPeriodMinutes;
    }
    const std::uint64_t periodMs = std::min(minutes * msPerMinute, longestWaitMs);
    onCollectEphemerisTimer();
    collectPeriodMs = static_cast<std::uint32_t>(periodMs);
    setTimeout(collectPeriodMs);
    setTimeoutFunction(handler(&ProcessMonitor::onCollectEphemerisTimer));
}

// The driver completes it at once; the device is overlapped, so the request still gets a record.
void ProcessMonitor::createSensorChild()
{
    OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = done.get();
    DWORD bytes = 0;
    BOOL ok = DeviceIo::calls().ioControl(driver.get(), Navtask::Hal::IOCTL_CREATE_SENSOR_CHILD,
                                          nullptr, 0, nullptr, 0, &bytes, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
    {
        ok = DeviceIo::calls().overlappedResult(driver.get(), &overlapped, &bytes, TRUE);
    }
    if (ok)
    {
        trace("IOCTL_CREATE_SENSOR_CHILD successful\n");
    }
    else
    {
        trace("IOCTL_CREATE_SENSOR_CHILD failed: %d\n", static_cast<int>(GetLastError()));
    }
}

void ProcessMonitor::waitForOpenClose()
{
    makePendingIoctl(Navtask::Hal::IOCTL_WAIT_COM_OPEN_CLOSE, openClose);
}

void ProcessMonitor::makePendingIoctl(DWORD code, PendingRequest& request)
{
    trace("ProcessMonitor::makePendingIoctl: 0x%x", static_cast<unsigned>(code));
    request.overlapped = OVERLAPPED();
    request.overlapped.hEvent = request.event.get();
    request.bytes = 0;
    const BOOL ok = DeviceIo::calls().ioControl(driver.get(), code, nullptr, 0, &request.output,
                                                resultBytes, &request.bytes, &request.overlapped);
    if (ok)
    {
        trace("ioctl immediately successful\n");
    }
    else if (GetLastError() == ERROR_IO_PENDING)
    {
        trace("pending\n");
    }
    else
    {
        trace("failed\n");
        return;
    }
    // Completed at once or later, the request's event tells.
    request.inFlight = true;
}

// Resets the request's event; true when the request has completed.
bool ProcessMonitor::takeResult(PendingRequest& request)
{
    ResetEvent(request.event.get());
    if (!DeviceIo::calls().overlappedResult(driver.get(), &request.overlapped, &request.bytes,
                                            FALSE))
    {
        return false;
    }
    request.inFlight = false;
    return true;
}

bool ProcessMonitor::onOpenCloseCompleted()
{
    trace("ProcessMonitor::onOpenCloseCompleted\n");
    if (!takeResult(openClose))
    {
        trace("OpencloseCompleted not fully completed\n");
        return false;
    }
    if (openClose.bytes != resultBytes)
    {
        return false;
    }
    if (openClose.output == DEVICE_OPENED)
    {
        trace("DEVICE_OPENED\n");
        makePendingIoctl(Navtask::Hal::IOCTL_ALLOW_COM_OPEN, allow);
    }
    else if (openClose.output == DEVICE_CLOSED)
    {
        trace("DEVICE_CLOSED\n");
        if (children.process(ChildProcesses::navtask).hProcess != nullptr)
        {
            trace("Stopping Periodic Request\n");
            postStopPeriodic();
        }
    }
    else
    {
        return false;
    }
    waitForOpenClose();
    return false;
}

bool ProcessMonitor::onAllowCompleted()
{
    trace("ProcessMonitor::onAllowCompleted\n");
    if (!takeResult(allow))
    {
        trace("onAllowCompleted not fully completed\n");
        return false;
    }
    trace("allow Completed\n");
    postRequest(messageIds[startPeriodicRequest]);
    return false;
}

bool ProcessMonitor::onProcessDied()
{
    trace("ProcessMonitor::onProcessDied\n");
    restartDeadProcesses();
    onCollectEphemerisTimer();
    return false;
}

void ProcessMonitor::restartDeadProcesses()
{
    for (int index = 0; index < ChildProcesses::childCount; ++index)
    {
        if (children.process(index).hProcess != nullptr)
        {
            restartIfEnded(index);
        }
    }
}

// A child whose handle is signalled has ended, whatever exit code it chose: STILL_ACTIVE (259)
// is a valid exit code too, and leaving such a child alone would spin the loop on its handle.
void ProcessMonitor::restartIfEnded(int index)
{
    PROCESS_INFORMATION& entry = children.process(index);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(entry.hProcess, &exitCode))
    {
        trace("ProcessMonitor::GetExitCodeProcess failed: 0x%x",
              static_cast<unsigned>(GetLastError()));
        removeHandler(entry.hProcess);
        CloseHandle(entry.hThread);
        CloseHandle(entry.hProcess);
        entry = PROCESS_INFORMATION();
        return;
    }
    if (WaitForSingleObject(entry.hProcess, 0) != WAIT_OBJECT_0)
    {
        return;
    }
    const HANDLE ended = entry.hProcess;
    removeHandler(ended);
    CloseHandle(entry.hThread);
    entry = PROCESS_INFORMATION();
    startChild(index);
    resumeDeviceRequest(index);
    CloseHandle(ended);
}

// A child that does not start now is tried again later: a supervisor that stopped supervising
// would still report the service as running.
bool ProcessMonitor::startChild(int index)
{
    if (!children.StartProcess(index))
    {
        scheduleStartRetry();
        return false;
    }
    addHandler(children.process(index).hProcess, handler(&ProcessMonitor::onProcessDied));
    trace("Restarted process %d\n", index);
    if (index == ChildProcesses::navtask)
    {
        commandWindowAwaited = false;
    }
    return true;
}

// A restarted control task resumes the request that the device's user is waiting for.
void ProcessMonitor::resumeDeviceRequest(int index)
{
    if (switches.filterDriver && index == ChildProcesses::navtask &&
        openClose.output == DEVICE_OPENED)
    {
        postRequest(messageIds[startPeriodicRequest]);
    }
}

void ProcessMonitor::scheduleStartRetry()
{
    LARGE_INTEGER due;
    due.QuadPart = timerUnitsPerMs * static_cast<LONGLONG>(startRetryMs);
    SetWaitableTimer(startRetryTimer.get(), &due, 0, nullptr, nullptr, FALSE);
}

// Starts every child that should run and does not; each start counts as a restart.
bool ProcessMonitor::onStartRetry()
{
    trace("ProcessMonitor::onStartRetry\n");
    bool restarted = false;
    for (int index = 0; index < ChildProcesses::childCount; ++index)
    {
        if (children.process(index).hProcess == nullptr && children.canStart(index) &&
            startChild(index))
        {
            resumeDeviceRequest(index);
            restarted = true;
        }
    }
    if (restarted)
    {
        onCollectEphemerisTimer();
    }
    return false;
}

// Holds the monitor's thread until the control task it started has its command window, it
// ended, the bound passed or the monitor is being stopped; once per start.
void ProcessMonitor::awaitCommandWindow()
{
    const int navtask = ChildProcesses::navtask;
    if (commandWindowAwaited || children.process(navtask).hProcess == nullptr)
    {
        return;
    }
    commandWindowAwaited = true;
    const ULONGLONG end = GetTickCount64() + commandWindowWaitMs;
    while (!children.hasWindow(navtask, Names::commandWindowClass))
    {
        if (stopping || WaitForSingleObject(children.process(navtask).hProcess, 0) != WAIT_TIMEOUT)
        {
            return;
        }
        if (GetTickCount64() >= end)
        {
            trace("No command window of process %d after %d ms\n", navtask,
                  static_cast<int>(commandWindowWaitMs));
            return;
        }
        Sleep(commandWindowPollMs);
    }
}

bool ProcessMonitor::onCollectEphemerisTimer()
{
    postRequest(messageIds[startCollectEphemerisRequest]);
    return false;
}

} // namespace Navwarden
} // namespace Vantrel
