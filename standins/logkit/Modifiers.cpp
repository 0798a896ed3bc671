/*
 * Builds the modifiers that prefix text with a formatted time of day or end it with a line feed.
 */
#include "standins/logkit/Modifiers.h"

#include <windows.h>

#include <utility>

namespace Vantrel
{
namespace Logging
{

namespace
{
void replaceAll(std::wstring& text, const std::wstring& token, int value)
{
    // Only the last two decimal digits: 7 gives "07", 123 gives "23".
    const wchar_t digits[] = {static_cast<wchar_t>(L'0' + value / 10 % 10),
                              static_cast<wchar_t>(L'0' + value % 10)};
    // Searching again from at + 2 skips the two digits just written.
    for (auto at = text.find(token); at != std::wstring::npos; at = text.find(token, at + 2))
    {
        text.replace(at, token.size(), digits, 2);
    }
}
} // namespace

TimeOfDay localTimeOfDay()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wHour, now.wMinute, now.wSecond};
}

Modifier timePrefix(const std::wstring& format, TimeSource now)
{
    return [format, now = std::move(now)](std::wstring& text)
    {
        // One reading per text, so hour, minute and second come from the same moment.
        const TimeOfDay time = now();
        std::wstring prefix = format;
        replaceAll(prefix, L"$hh", time.hour);
        replaceAll(prefix, L"$mm", time.minute);
        replaceAll(prefix, L"$ss", time.second);
        text.insert(0, prefix);
    };
}

Modifier lineEnd()
{
    return [](std::wstring& text)
    {
        // An empty text becomes a lone line feed.
        if (text.empty() || text.back() != L'\n')
        {
            text += L'\n';
        }
    };
}

} // namespace Logging
} // namespace Vantrel
