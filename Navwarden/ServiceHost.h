#pragma once

// The program: its entry, its command line, and the service it runs under the service control
// manager (main function, control handler, clean-up). One host exists per process; the manager's
// callbacks find it through current().

#include "Navwarden/ChildProcesses.h"
#include "Navwarden/ComPortDiscovery.h"
#include "Navwarden/ProcessMonitor.h"
#include "Navwarden/ServiceSwitches.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace Vantrel
{
namespace Navwarden
{

// The service's name and display name.
extern const wchar_t serviceName[];

class ServiceHost
{
public:
    // Longest command line and module path kept, in characters.
    static constexpr std::size_t commandLineChars = 500;
    static constexpr std::size_t modulePathChars = 500;
    // How long the service's start waits for a discovery pass to write the port.
    static constexpr DWORD discoveryStartWaitMs = 5000;
    // How long the clean-up waits for the discovery thread.
    static constexpr DWORD discoveryStopWaitMs = 2000;

    ServiceHost(const std::wstring& name, const std::wstring& modulePath,
                const ComPortDiscovery::Enumerator& enumerate = &EnumerateHardware);
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Program entry: reads the switches (a missing settings key ends the program here), starts
    // a discovery pass without the filter driver, then acts on the arguments.
    void runProgram(const std::wstring& arguments);
    // -i, -k, -u, -s in any case; anything else runs the service.
    void handleCommandLine(const std::wstring& arguments);

    void ExecuteSubProcess();
    void serviceMain();
    void serviceHandler(DWORD control);
    void cleanupService();

    const std::wstring& programPath() const { return programPath_; }
    const std::wstring& logFileName() const { return logFileName_; }
    const ServiceSwitches& switches() const { return switches_; }
    ChildProcesses& childProcesses() { return children; }
    ComPortDiscovery& discovery() { return discovery_; }
    bool monitorRunning() const { return monitor.get() != nullptr; }

    static ServiceHost* current() { return current_; }

private:
    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static void WINAPI ServiceHandler(DWORD control);
    void startChildrenAndMonitor();
    void reportStatus();

    const std::wstring name;
    const std::wstring modulePath;
    std::wstring programPath_;
    std::wstring logFileName_;
    std::wstring commandLine;
    DWORD processId = 0;
    ServiceSwitches switches_;
    ComPortDiscovery discovery_;
    ChildProcesses children;
    SERVICE_STATUS status = {};
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    // The manager's threads: the main function's start and the handler's stop never overlap.
    std::mutex lifecycle;
    bool stopped = false;
    boost::shared_ptr<ProcessMonitor> monitor;

    static ServiceHost* current_;
};

// The whole argument text of a command line: what follows the program's name, without the
// blanks around it.
std::wstring argumentText(const wchar_t* commandLine);

} // namespace Navwarden
} // namespace Vantrel
