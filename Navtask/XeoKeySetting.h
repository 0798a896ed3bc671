#pragma once

// The key that opens enciphered predicted-orbit files: a 16-byte REG_BINARY value "XeoKey" under
// the control task's registry key, the 8-byte DES key and then the 8-byte vector. The configure
// callback hands it to the engine; the bytes are never logged.

#include <VnSettings.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

constexpr std::size_t kXeoKeyBytes = 16; // key, then vector
extern const wchar_t kXeoKeyValue[];

enum class XeoKeyRead
{
    found,
    missing,  // no such value
    unusable, // another type or size
};

// The value from an open key; keyAndVector is written only when it was found.
XeoKeyRead readXeoKey(HKEY key, std::uint8_t (&keyAndVector)[kXeoKeyBytes]);

// Reads the value under the control task's key in HKEY_LOCAL_MACHINE and hands it to the engine's
// settings; an unusable value is logged (as such) and ignored, a missing one ignored.
void configureXeoKey(VnSettings& settings);

} // namespace Navtask
} // namespace Vantrel
