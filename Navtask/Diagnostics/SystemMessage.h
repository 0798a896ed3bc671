#pragma once

// The system's text for a Win32 error code, as the host's failures report it.

#include <cstdint>
#include <string>

namespace Vantrel
{

// The system's message in the ANSI code page, line break included; empty when it has none.
std::string systemMessage(std::uint32_t code);

// "system error: 0x" and the code in lower-case hex, then ": " and the system's message when it
// has one.
std::string systemErrorText(std::uint32_t code);

} // namespace Vantrel
