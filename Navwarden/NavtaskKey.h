#pragma once

// The control task's settings key (HKLM\<Names::RegistryKey::navtask>) as the service opens it.

#include "standins/atl/RegKey.h"

namespace Vantrel
{
namespace Navwarden
{

// Opens the key with the access asked. On failure traces "Key HKLM\<key> <what> failed: <error>"
// (what: "read" or "open") and answers false; the caller goes on without it.
bool openNavtaskKey(ATL::CRegKey& key, REGSAM access, const char* what);

} // namespace Navwarden
} // namespace Vantrel
