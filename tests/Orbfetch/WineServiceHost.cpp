/*
 * Finds the process that hosts the running BITS service when the object is built, and keeps a
 * handle to it. A test can then ask whether that process has ended and with which exit code, or
 * terminate it directly. The handle has the synchronize, limited-query and terminate rights that
 * ended and kill rely on. If the service is not running or any lookup fails, the handle stays null
 * and both methods report nothing.
 */
#include "WineServiceHost.h"

#include <cstdio>

namespace VnTest
{

WineServiceHost::WineServiceHost()
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
    {
        return;
    }
    const SC_HANDLE service = OpenServiceW(manager, L"BITS", SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    // The process id is taken only from a service in the running state with a nonzero id; in every
    // other case no process handle is opened.
    if (service != nullptr &&
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &size) &&
        status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0)
    {
        processId = status.dwProcessId;
        process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                              FALSE, processId);
    }
    if (service != nullptr)
    {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

WineServiceHost::~WineServiceHost()
{
    if (process != nullptr)
    {
        CloseHandle(process);
    }
}

bool WineServiceHost::kill() const
{
    // Returns true only if termination is accepted and the process is then seen to end within ten
    // seconds.
    return process != nullptr && TerminateProcess(process, 9) &&
           WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
}

std::string WineServiceHost::ended(DWORD waitMs) const
{
    DWORD code = 0;
    // An empty string covers three cases: there is no handle, the process still runs after waitMs,
    // or its exit code could not be read.
    if (process == nullptr || WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code))
    {
        return "";
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "wine-service-host: the process of Wine's transfer service (%lu) ended during "
                  "the case, exit code 0x%08lx",
                  static_cast<unsigned long>(processId), static_cast<unsigned long>(code));
    return line;
}

} // namespace VnTest
