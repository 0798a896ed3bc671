#pragma once

// The process that hosts Wine's own transfer service, as it is when a case first reaches the
// service. Wine 8's service, cancelled while a read is under way, may crash later in the case
// (see wine-cancel-cases); its process is then gone while the service control manager still
// counts the service running, as it does not notice. Nothing in the tests stops the service.

#include <windows.h>

#include <string>

namespace VnTest
{

class WineServiceHost
{
public:
    WineServiceHost();
    ~WineServiceHost();
    WineServiceHost(const WineServiceHost&) = delete;
    WineServiceHost& operator=(const WineServiceHost&) = delete;

    // Empty while its process runs after waiting up to waitMs for its end (or when none was
    // found); otherwise one line that says it ended, with its exit code. A crashed process ends
    // only once Wine's debugger has seen it, a moment after its crash.
    std::string ended(DWORD waitMs) const;
    // Kills the process, as a crash of the service would end it; false when none was found.
    bool kill() const;
    bool found() const { return process != nullptr; }

private:
    DWORD processId = 0;
    HANDLE process = nullptr;
};

} // namespace VnTest
