#pragma once

// Decimal numbers in text read as the C library's scanf reads "%d" and "%I64d": leading white
// space, an optional sign, then at least one digit; reading stops at the first other character.
// Unlike scanf, a number too large for its type does not read.

#include <cstdint>

namespace Vantrel
{
namespace Orbfetch
{

bool scanDecimal(const wchar_t* text, std::int64_t& value);
bool scanDecimal(const wchar_t* text, std::int32_t& value);

} // namespace Orbfetch
} // namespace Vantrel
