/*
 * Converts attribute value texts into booleans, bounded integers, 32-bit words, floats, first
 * words and fixed character fields. The integer parsers share readDigits, which demands only
 * digits of the radix and saturates the magnitude so a long number cannot overflow; each of them
 * then applies its own limit and writes its output only on success.
 */
#include "Navtask/JobConfig/JobValues.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;       // the widest field a value fills
// Saturating at 2^33 keeps magnitude * radix within 64 bits and still fails every 32-bit check.
constexpr std::uint64_t kMaxMagnitude = 1ull << 33; // beyond every field: stop counting there

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ')
    {
        text.remove_suffix(1);
    }
    return text;
}

int digitValue(char c, int radix)
{
    int d = -1;
    if (c >= '0' && c <= '9')
    {
        d = c - '0';
    }
    else if (radix == 16 && std::isxdigit(static_cast<unsigned char>(c)))
    {
        d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    }
    return d;
}

// At least one digit and nothing else; the magnitude saturates above every field's range.
bool readDigits(std::string_view text, int radix, std::uint64_t& magnitude)
{
    if (text.empty())
    {
        return false;
    }
    magnitude = 0;
    for (char c : text)
    {
        int d = digitValue(c, radix);
        if (d < 0)
        {
            return false;
        }
        magnitude = magnitude * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (magnitude > kMaxMagnitude)
        {
            magnitude = kMaxMagnitude;
        }
    }
    return true;
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
        {
            return false;
        }
    }
    return true;
}

bool parseBool(std::string_view text, bool& value)
{
    // Exact and case-sensitive, with no trimming: "True" and " 1" are rejected.
    if (text == "true" || text == "1")
    {
        value = true;
    }
    else if (text == "false" || text == "0")
    {
        value = false;
    }
    else
    {
        return false;
    }
    return true;
}

bool parseDecimal(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value)
{
    text = trimBlanks(text);
    bool negative = !text.empty() && text.front() == '-';
    // A single sign, right before the digits: "+-5" and "- 5" fail in readDigits.
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
    {
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (!readDigits(text, 10, magnitude))
    {
        return false;
    }
    std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    // Example: "-12" with low -10 is rejected.
    if (signedValue < low || signedValue > high)
    {
        return false;
    }
    value = signedValue;
    return true;
}

bool parseUnsigned(std::string_view text, std::uint32_t& value)
{
    std::uint64_t magnitude = 0;
    // No sign is accepted: "+5" fails on its "+".
    if (!readDigits(trimBlanks(text), 10, magnitude) || magnitude > kMax32)
    {
        return false;
    }
    value = static_cast<std::uint32_t>(magnitude);
    return true;
}

bool parseHex(std::string_view text, std::uint32_t& value)
{
    text = trimBlanks(text);
    // The prefix is dropped only when digits follow it, so "0x" alone fails on its "x"; "0x1F"
    // gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    if (!readDigits(text, 16, magnitude) || magnitude > kMax32)
    {
        return false;
    }
    value = static_cast<std::uint32_t>(magnitude);
    return true;
}

bool parseFloat(std::string_view text, double& value)
{
    std::string copy(trimBlanks(text)); // strtof needs a terminator
    if (copy.empty())
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    float single = std::strtof(copy.c_str(), &end);
    // The whole text must be consumed; infinities, NaN and results strtof flags with ERANGE are
    // rejected. The value keeps single precision: "0.1" gives the float nearest 0.1, widened.
    if (end != copy.c_str() + copy.size() || !std::isfinite(single) || errno == ERANGE)
    {
        return false;
    }
    value = static_cast<double>(single);
    return true;
}

std::string_view firstWord(std::string_view text)
{
    // With no blank the whole text comes back; a leading blank gives an empty word.
    return text.substr(0, text.find(' '));
}

void copyCut(char* field, std::size_t size, std::string_view text)
{
    // Zero-filling first and copying at most size - 1 bytes keeps the terminator: size 4 and
    // "abcdef" give "abc".
    std::size_t length = std::min(size - 1, text.size());
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), length);
}

} // namespace Navtask
} // namespace Vantrel
