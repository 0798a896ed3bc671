/*
 * Carries out the program's install, stop, delete and start switches on its own service through
 * the service control manager. Each operation opens the manager and then the service into ScHandle
 * objects, which close them when they leave scope, so every early return releases whatever was
 * opened. A failure is traced with its error code and ends the operation; nothing is retried.
 * Callers learn of a failure only through the boolean results of KillService and RunService.
 */
#include "Navwarden/ServiceControl.h"

#include "Navwarden/Trace.h"

#include <windows.h>

namespace Vantrel
{
namespace Navwarden
{

namespace
{

// Own process (0x10) with the interactive flag (0x100): the service and its children run on the
// interactive desktop, where the desktop programs' command broadcasts reach the control task.
constexpr DWORD serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
const wchar_t serviceDescription[] = L"Manages the Halvern GPS connectivity.";

// Owns one service-manager handle and closes it on destruction; a null handle from a failed open
// is held and skipped. Copying is deleted so a handle is never closed twice.
class ScHandle
{
public:
    explicit ScHandle(SC_HANDLE handle) : handle(handle) {}
    ~ScHandle()
    {
        if (handle != nullptr)
        {
            CloseServiceHandle(handle);
        }
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    SC_HANDLE get() const { return handle; }

private:
    SC_HANDLE handle;
};

// Opens the local machine's active database (null machine and database names); on failure it
// returns null after tracing, and each caller checks for it.
SC_HANDLE openManager(DWORD access)
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
    if (manager == nullptr)
    {
        trace("OpenSCManager failed, error code = %d\n", static_cast<int>(GetLastError()));
    }
    return manager;
}

SC_HANDLE openService(SC_HANDLE manager, const std::wstring& name, DWORD access)
{
    const SC_HANDLE service = OpenServiceW(manager, name.c_str(), access);
    if (service == nullptr)
    {
        trace("OpenService failed, error code = %d\n", static_cast<int>(GetLastError()));
    }
    return service;
}

} // namespace

void Install(const std::wstring& programPath, const std::wstring& name)
{
    traceStep("Install", installSite);
    // With no path nothing is created: the trace carries a fixed path error because no call has
    // failed.
    if (programPath.empty())
    {
        trace("Failed to create service %s, error code = %d\n", narrow(name).c_str(),
              static_cast<int>(ERROR_BAD_PATHNAME));
        return;
    }
    const ScHandle manager(openManager(SC_MANAGER_CREATE_SERVICE));
    if (manager.get() == nullptr)
    {
        return;
    }
    // Quoted so the manager reads a path with blanks as one program rather than splitting it at
    // the first blank.
    const std::wstring binaryPath = L"\"" + programPath + L"\"";
    const ScHandle service(CreateServiceW(manager.get(), name.c_str(), name.c_str(),
                                          SERVICE_ALL_ACCESS, serviceType, SERVICE_AUTO_START,
                                          SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr,
                                          nullptr, nullptr, nullptr, nullptr));
    if (service.get() == nullptr)
    {
        trace("Failed to create service %s, error code = %d\n", narrow(name).c_str(),
              static_cast<int>(GetLastError()));
        return;
    }
    trace("Service %s installed\n", narrow(name).c_str());
    // The result is ignored: if this fails, the service stays installed without its description.
    SERVICE_DESCRIPTIONW description = {const_cast<wchar_t*>(serviceDescription)};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
}

bool KillService(const std::wstring& name)
{
    traceStep("KillService", killServiceSite);
    const ScHandle manager(openManager(SC_MANAGER_ALL_ACCESS));
    if (manager.get() == nullptr)
    {
        return false;
    }
    const ScHandle service(openService(manager.get(), name, SERVICE_ALL_ACCESS));
    if (service.get() == nullptr)
    {
        return false;
    }
    SERVICE_STATUS status = {};
    // True means the stop was delivered; the service may still be stopping when this returns.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
    {
        trace("ControlService failed, error code = %d\n", static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

void RemoveService(const std::wstring& name, const std::wstring& logFile)
{
    {
        const ScHandle manager(openManager(SC_MANAGER_ALL_ACCESS));
        // With no manager no service is opened, so the one check below covers both failures.
        const ScHandle service(manager.get() == nullptr
                                   ? nullptr
                                   : openService(manager.get(), name, SERVICE_ALL_ACCESS));
        if (service.get() != nullptr)
        {
            if (DeleteService(service.get()))
            {
                trace("Service %s removed\n", narrow(name).c_str());
            }
            else
            {
                trace("Failed to delete service %s\n", narrow(name).c_str());
            }
        }
    }
    // Runs whether or not the service was deleted, after the inner block has closed both handles;
    // the file deletion's result is ignored.
    if (!logFile.empty())
    {
        DeleteFileW(logFile.c_str());
    }
}

bool RunService(const std::wstring& name)
{
    traceStep("RunService", runServiceSite);
    bool started = false;
    {
        const ScHandle manager(openManager(SC_MANAGER_ALL_ACCESS));
        const ScHandle service(manager.get() == nullptr
                                   ? nullptr
                                   : openService(manager.get(), name, SERVICE_ALL_ACCESS));
        if (service.get() != nullptr)
        {
            started = StartServiceW(service.get(), 0, nullptr) != 0;
            if (!started)
            {
                trace("StartService failed, error code = %d\n", static_cast<int>(GetLastError()));
            }
        }
    }
    // Also reached when the manager or the service could not be opened, not only when the start
    // call failed.
    if (!started)
    {
        traceStep("RunService", runServiceFailedSite);
    }
    return started;
}

} // namespace Navwarden
} // namespace Vantrel
