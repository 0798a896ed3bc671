#pragma once

// Conversions of attribute value texts. Each gives false when the text is not such a value or
// does not fit; nothing is stored then.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vantrel
{
namespace Navtask
{

bool equalsNoCase(std::string_view a, std::string_view b);

// "b": exactly "true" or "1" (true), "false" or "0" (false).
bool parseBool(std::string_view text, bool& value);
// "d": an optional sign and decimal digits, within [low, high]. Surrounding blanks are allowed.
bool parseDecimal(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value);
// "u": decimal digits without a sign, 32 bits.
bool parseUnsigned(std::string_view text, std::uint32_t& value);
// Hexadecimal digits, "0x" or "0X" before them allowed, 32 bits.
bool parseHex(std::string_view text, std::uint32_t& value);
// "f" and "g": read in single precision, finite.
bool parseFloat(std::string_view text, double& value);
// "s": the text up to its first blank.
std::string_view firstWord(std::string_view text);
// Copies the text into a character field; a longer text is cut to the field, its terminator kept.
void copyCut(char* field, std::size_t size, std::string_view text);

} // namespace Navtask
} // namespace Vantrel
