/*
 * Reads a signed decimal integer from wide text, skipping leading white space and stopping at the
 * first non-digit. The 32-bit overload reads through the 64-bit one and then checks the narrower
 * range. On any failure the output is left as it was.
 */
#include "Orbfetch/ScanDecimal.h"

#include <cwctype>
#include <limits>

namespace Vantrel
{
namespace Orbfetch
{

bool scanDecimal(const wchar_t* text, std::int64_t& value)
{
    while (std::iswspace(*text))
    {
        ++text;
    }
    const bool negative = *text == L'-';
    if (*text == L'-' || *text == L'+')
    {
        ++text;
    }
    if (*text < L'0' || *text > L'9')
    {
        return false;
    }
    // Magnitude limit of the sign: the negative side reaches one further.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text)
    {
        const unsigned digit = static_cast<unsigned>(*text - L'0');
        // This test fails before the multiply could pass the limit. With the positive limit ending
        // in 807 and a magnitude of 922337203685477580, a 7 is taken but an 8 fails; the negative
        // side takes the 8.
        if (magnitude > (limit - digit) / 10)
        {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool scanDecimal(const wchar_t* text, std::int32_t& value)
{
    std::int64_t wide = 0;
    if (!scanDecimal(text, wide) || wide < std::numeric_limits<std::int32_t>::min() ||
        wide > std::numeric_limits<std::int32_t>::max())
    {
        return false;
    }
    value = static_cast<std::int32_t>(wide);
    return true;
}

} // namespace Orbfetch
} // namespace Vantrel
