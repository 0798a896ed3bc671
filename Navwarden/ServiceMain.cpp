// Navwarden: the supervisor service, and its own installer and controller.

#include "Navwarden/ServiceHost.h"
#include "Navwarden/Trace.h"

#include <windows.h>

#include <vector>

int wmain()
{
    using namespace Vantrel::Navwarden;
    // Longer than any path the program keeps, so a longer one is seen rather than cut.
    std::vector<wchar_t> path(ServiceHost::modulePathChars + 2, L'\0');
    const DWORD chars = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    ServiceHost host(serviceName, std::wstring(path.data(), chars));
    host.runProgram(argumentText(GetCommandLineW()));
    return 0;
}
