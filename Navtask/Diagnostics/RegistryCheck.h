#pragma once

// The expression check for registry calls: a result code other than 0 fails, and the error
// also carries the system's text for the code.

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{

[[noreturn]] void throwRegistryFailed(LONG code, const char* failureText);

inline void checkRegistry(LONG code, const char* failureText)
{
    if (code != ERROR_SUCCESS)
    {
        throwRegistryFailed(code, failureText);
    }
}

} // namespace Navtask
} // namespace Vantrel
