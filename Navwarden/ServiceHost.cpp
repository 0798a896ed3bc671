/*
 * Hosts the program. runProgram reads the switches, may start a COM port discovery pass and keeps
 * the argument text. It then installs, stops, removes or starts the service, or for any other text
 * hands the process to the service dispatcher. The manager's static ServiceMain and ServiceHandler
 * reach the single host through current_. serviceMain reports running and then starts the children
 * and the ProcessMonitor, while a stop or shutdown destroys the monitor and cleans up; both hold
 * the lifecycle mutex.
 */
#include "Navwarden/ServiceHost.h"

#include "Navwarden/NavtaskKey.h"
#include "Navwarden/ServiceControl.h"
#include "Navwarden/Trace.h"
#include "standins/atl/RegKey.h"

#include <cwctype>
#include <exception>

namespace Vantrel
{
namespace Navwarden
{

const wchar_t serviceName[] = L"Navwarden";

ServiceHost* ServiceHost::current_ = nullptr;

namespace
{

// The service's status record: own or shared process, and the controls it takes.
constexpr DWORD statusServiceType = SERVICE_WIN32;
// Pause and continue are accepted but only change the reported state; the children and the monitor
// keep running.
constexpr DWORD acceptedControls =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
// The extension replaced by the log file's: a dot and three characters.
constexpr std::size_t extensionChars = 4;
const wchar_t logExtension[] = L".log";

// Whole-text, case-insensitive comparison where a length mismatch fails first, so "-I" matches
// "-i" but "-is" does not.
bool sameSwitch(const std::wstring& arguments, const wchar_t* expected)
{
    if (arguments.size() != std::wcslen(expected))
    {
        return false;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        if (std::towlower(arguments[i]) != std::towlower(expected[i]))
        {
            return false;
        }
    }
    return true;
}

} // namespace

// Example: for "C:\a b\nav.exe"  -i the name ends after the closing quote, the first non-blank
// after it is the dash, and the text ends at the last non-blank, giving "-i". A missing closing
// quote, or an unquoted name with no blank after it, gives empty text.
std::wstring argumentText(const wchar_t* commandLine)
{
    const std::wstring line = commandLine != nullptr ? commandLine : L"";
    std::size_t at = 0;
    if (!line.empty() && line[0] == L'"')
    {
        const std::size_t closing = line.find(L'"', 1);
        at = closing == std::wstring::npos ? line.size() : closing + 1;
    }
    else
    {
        at = std::min(line.find_first_of(L" \t"), line.size());
    }
    const std::size_t first = line.find_first_not_of(L" \t", at);
    if (first == std::wstring::npos)
    {
        return std::wstring();
    }
    return line.substr(first, line.find_last_not_of(L" \t") + 1 - first);
}

ServiceHost::ServiceHost(const std::wstring& name, const std::wstring& modulePath,
                         const ComPortDiscovery::Enumerator& enumerate)
    : name(name), modulePath(modulePath), discovery_(enumerate)
{
    current_ = this;
}

ServiceHost::~ServiceHost()
{
    // The monitor holds a reference to the child table, so its thread is ended here, before any
    // member is destroyed.
    monitor.reset();
    if (current_ == this)
    {
        current_ = nullptr;
    }
}

void ServiceHost::runProgram(const std::wstring& arguments)
{
    ATL::CRegKey key;
    if (!openNavtaskKey(key, KEY_READ, "read"))
    {
        return;
    }
    // With the filter driver no discovery thread is started, and every later discovery call is
    // skipped on the same switch.
    switches_.filterDriver = readSwitch(key, filterDriverValue);
    if (!switches_.filterDriver)
    {
        discovery_.startDiscoveryThread();
    }
    switches_.sensorDriver = readSwitch(key, sensorDriverValue);
    commandLine = arguments.substr(0, commandLineChars);
    processId = GetCurrentProcessId();
    handleCommandLine(commandLine);
}

void ServiceHost::handleCommandLine(const std::wstring& arguments)
{
    // Example: C:\x\nav.exe has 12 characters, so the dot is expected at 8 and the log file is
    // C:\x\nav.log. A path under four characters gives npos.
    const std::size_t dot = modulePath.size() >= extensionChars ? modulePath.size() - extensionChars
                                                                : std::wstring::npos;
    // A path that is too long, or has no dot four characters from its end, leaves both names
    // empty. Install then refuses to create the service, and RemoveService deletes no log file.
    if (modulePath.size() <= modulePathChars && dot != std::wstring::npos &&
        modulePath[dot] == L'.')
    {
        programPath_ = modulePath;
        logFileName_ = modulePath.substr(0, dot) + logExtension;
    }
    if (sameSwitch(arguments, L"-i"))
    {
        Install(programPath_, name);
        RunService(name);
    }
    else if (sameSwitch(arguments, L"-k"))
    {
        KillService(name);
    }
    else if (sameSwitch(arguments, L"-u"))
    {
        // A failed stop, as for a service that is not running, does not prevent the removal.
        KillService(name);
        RemoveService(name, logFileName_);
    }
    else if (sameSwitch(arguments, L"-s"))
    {
        RunService(name);
    }
    else
    {
        // Also taken for empty argument text, which is what the command line written by Install
        // yields.
        ExecuteSubProcess();
    }
}

void ServiceHost::ExecuteSubProcess()
{
    traceStep("ExecuteSubProcess", executeSubProcessSite);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(name.c_str()), &ServiceHost::ServiceMain},
                                    {nullptr, nullptr}};
    // Blocks until the service has stopped; it fails at once when the process was not started by
    // the manager, such as from a console.
    if (!StartServiceCtrlDispatcherW(table))
    {
        trace("StartServiceCtrlDispatcher failed, error code = %d\n",
              static_cast<int>(GetLastError()));
    }
}

void WINAPI ServiceHost::ServiceMain(DWORD, LPWSTR*)
{
    if (current_ != nullptr)
    {
        current_->serviceMain();
    }
}

void WINAPI ServiceHost::ServiceHandler(DWORD control)
{
    if (current_ != nullptr)
    {
        current_->serviceHandler(control);
    }
}

void ServiceHost::serviceMain()
{
    traceStep("ServiceMain", serviceMainSite);
    status.dwServiceType = statusServiceType;
    status.dwCurrentState = SERVICE_START_PENDING;
    status.dwControlsAccepted = acceptedControls;
    statusHandle = RegisterServiceCtrlHandlerW(name.c_str(), &ServiceHost::ServiceHandler);
    if (statusHandle == nullptr)
    {
        trace("RegisterServiceCtrlHandler failed, error code = %d\n",
              static_cast<int>(GetLastError()));
        return;
    }
    {
        // Running is reported and the lock released before the children start;
        // startChildrenAndMonitor sees a stop that arrives in between through stopped.
        const std::lock_guard<std::mutex> hold(lifecycle);
        status.dwCurrentState = SERVICE_RUNNING;
        reportStatus();
    }
    startChildrenAndMonitor();
}

// Runs under the lifecycle lock: a stop that came first leaves nothing to start.
void ServiceHost::startChildrenAndMonitor()
{
    const std::lock_guard<std::mutex> hold(lifecycle);
    if (stopped)
    {
        return;
    }
    try
    {
        // Any exception from building the command lines, starting a child or constructing the
        // monitor leaves monitor empty and is undone by cleanupService.
        children.buildChildCommandLines(modulePath);
        for (int index = 0; index < ChildProcesses::childCount; ++index)
        {
            trace("Initial loop process %d\n", index);
            children.StartProcess(index);
        }
        // A port found now is in the registry before the monitor starts.
        if (!switches_.filterDriver)
        {
            discovery_.waitForEnd(discoveryStartWaitMs);
        }
        monitor.reset(new ProcessMonitor(children, switches_));
    }
    catch (const std::exception& e)
    {
        trace("%s\n", e.what());
        cleanupService();
    }
}

void ServiceHost::serviceHandler(DWORD control)
{
    traceStep("ServiceHandler", serviceHandlerSite);
    const std::lock_guard<std::mutex> hold(lifecycle);
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // The monitor's thread ends before the child table is touched here.
        monitor.reset();
        status.dwWin32ExitCode = 0;
        status.dwServiceSpecificExitCode = 0;
        status.dwCheckPoint = 0;
        status.dwWaitHint = 0;
        status.dwCurrentState = SERVICE_STOPPED;
        // Set under the lock, so a start still waiting for it returns without starting anything.
        stopped = true;
        cleanupService();
        break;
    case SERVICE_CONTROL_PAUSE:
        status.dwCurrentState = SERVICE_PAUSED;
        break;
    case SERVICE_CONTROL_CONTINUE:
        status.dwCurrentState = SERVICE_RUNNING;
        break;
    default:
        break;
    }
    // Also sent for controls not handled above, which report the current state again.
    reportStatus();
}

void ServiceHost::reportStatus()
{
    if (!SetServiceStatus(statusHandle, &status))
    {
        trace("SetServiceStatus failed, error code = %d\n", static_cast<int>(GetLastError()));
    }
}

void ServiceHost::cleanupService()
{
    if (!switches_.filterDriver)
    {
        discovery_.clearRetry();
    }
    // Navtask is not ended: the monitor's Close asked it to shut itself down.
    children.EndProcess(ChildProcesses::orbfetch);
    children.freeCommandLines();
    if (!switches_.filterDriver)
    {
        discovery_.waitForEnd(discoveryStopWaitMs);
        discovery_.closeThread();
    }
}

} // namespace Navwarden
} // namespace Vantrel
