#include "Orbfetch/StringTable.h"

#include <windows.h>

namespace Vantrel
{
namespace Orbfetch
{

std::wstring loadText(unsigned id)
{
    // With a zero length the call hands out the table's own text, which is not terminated.
    const wchar_t* text = nullptr;
    const int chars =
        LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    if (chars <= 0 || text == nullptr)
    {
        return std::wstring();
    }
    return std::wstring(text, static_cast<std::size_t>(chars));
}

} // namespace Orbfetch
} // namespace Vantrel
