/*
 * Opens the control task's key under HKEY_LOCAL_MACHINE with the requested access, tracing the
 * key, the caller's verb and the error code when the open fails.
 */
#include "Navwarden/NavtaskKey.h"

#include "Navwarden/Trace.h"
#include "Navtask/SharedNames.h"

namespace Vantrel
{
namespace Navwarden
{

bool openNavtaskKey(ATL::CRegKey& key, REGSAM access, const char* what)
{
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, access);
    if (opened != ERROR_SUCCESS)
    {
        trace("Key HKLM\\%s %s failed: %d\n", narrow(Names::RegistryKey::navtask).c_str(), what,
              static_cast<int>(opened));
        return false;
    }
    return true;
}

} // namespace Navwarden
} // namespace Vantrel
