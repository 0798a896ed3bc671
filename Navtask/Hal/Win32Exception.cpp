/*
 * Takes the thread's last error before anything else can change it, then looks up the system text
 * that what returns.
 */
#include "Navtask/Hal/Win32Exception.h"

#include <windows.h>

#include "Navtask/Diagnostics/SystemMessage.h"

namespace Vantrel
{

Win32Exception::Win32Exception() : std::runtime_error(std::string()), error_(GetLastError())
{
    text = systemErrorText(error_);
}

} // namespace Vantrel
