/*
 * Converts wide text to the ANSI code page with two WideCharToMultiByte calls: one sizes the
 * buffer, the other fills it.
 */
#include "Navtask/Diagnostics/AnsiText.h"

#include <windows.h>

namespace Vantrel
{

std::string toAnsi(const std::wstring& text)
{
    // A zero length would make the sizing call fail, so empty input returns early.
    if (text.empty())
    {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
    {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

} // namespace Vantrel
