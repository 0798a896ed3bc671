#pragma once

// What the program does to its own service when run with a switch. Every failure is written to
// the debugger output with its error code; nothing is retried.

#include <string>

namespace Vantrel
{
namespace Navwarden
{

// Creates the service (own process, interactive, automatic start, local system) running
// programPath, and gives it its description.
void Install(const std::wstring& programPath, const std::wstring& name);
// Sends the service STOP; true when the manager took it.
bool KillService(const std::wstring& name);
// Deletes the service, then, in every case, the log file (when it has a name).
void RemoveService(const std::wstring& name, const std::wstring& logFile);
// Starts the service without arguments; true when it was started.
bool RunService(const std::wstring& name);

} // namespace Navwarden
} // namespace Vantrel
