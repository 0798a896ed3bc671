/*
 * Formats a printf-style wide message into a 512-character buffer and sends it to the debugger
 * output.
 */
#include "Pinwork/DebugOutput.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

namespace Vantrel
{
namespace Pinwork
{

void debugPrint(const wchar_t* format, ...)
{
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(text, sizeof text / sizeof text[0], format, args);
    va_end(args);
    // vswprintf returns negative when the text does not fit, so an overlong message is dropped
    // rather than truncated.
    if (n >= 0)
    {
        OutputDebugStringW(text);
    }
}

} // namespace Pinwork
} // namespace Vantrel
