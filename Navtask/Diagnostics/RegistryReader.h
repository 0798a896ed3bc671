#pragma once

// The one way the host programs read typed registry values. Header-only, so the plug-in uses it
// without linking the control task's libraries. Every read answers whether the value was
// readable and leaves the output alone when it was not; none throws or logs.

#include "standins/atl/RegKey.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Vantrel
{
namespace Registry
{

// Every read takes an open key (a CRegKey converts); a null key reads nothing.
inline LONG query(HKEY key, const wchar_t* name, DWORD* type, void* data, DWORD* bytes)
{
    return RegQueryValueExW(key, name, nullptr, type, static_cast<BYTE*>(data), bytes);
}

// Usual limit of a stored path, in characters without the terminating zero.
constexpr std::size_t pathChars = 259;

// A string of at most maxChars characters, stored as REG_SZ or REG_EXPAND_SZ (not expanded)
// with its terminating zero; a value stored with no data at all reads as the empty string. A
// longer value, another type, an odd byte count or a missing terminator is unreadable.
inline bool readString(HKEY key, const wchar_t* name, std::size_t maxChars, std::wstring& value)
{
    if (key == nullptr)
    {
        return false;
    }
    // Buffer for the limit, its terminator and one more character, so a longer value is seen.
    std::vector<wchar_t> buffer(maxChars + 2, L'\0');
    DWORD type = REG_NONE;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (query(key, name, &type, buffer.data(), &bytes) != ERROR_SUCCESS)
    {
        return false;
    }
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(wchar_t) != 0)
    {
        return false;
    }
    const std::size_t chars = bytes / sizeof(wchar_t);
    if (chars == 0)
    {
        value.clear();
        return true;
    }
    if (chars > maxChars + 1 || buffer[chars - 1] != L'\0')
    {
        return false;
    }
    value.assign(buffer.data());
    return true;
}

// A value of the given type and exactly bytes bytes; another type or size is unreadable.
inline bool readExact(HKEY key, const wchar_t* name, DWORD wantedType, void* value,
                      std::size_t bytes)
{
    if (key == nullptr)
    {
        return false;
    }
    // One byte more than wanted, so a longer value is seen.
    std::vector<BYTE> data(bytes + 1);
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size());
    if (query(key, name, &type, data.data(), &size) != ERROR_SUCCESS || type != wantedType ||
        size != bytes)
    {
        return false;
    }
    std::memcpy(value, data.data(), bytes);
    return true;
}

// A REG_BINARY value of exactly bytes bytes.
inline bool readBinary(HKEY key, const wchar_t* name, void* value, std::size_t bytes)
{
    return readExact(key, name, REG_BINARY, value, bytes);
}

// A one-byte REG_BINARY value.
inline bool readByte(HKEY key, const wchar_t* name, std::uint8_t& value)
{
    return readBinary(key, name, &value, sizeof value);
}

// A REG_DWORD value.
inline bool readDword(HKEY key, const wchar_t* name, std::uint32_t& value)
{
    return readExact(key, name, REG_DWORD, &value, sizeof value);
}

// Any value of at most four bytes, whatever its type, as little-endian bytes over value: a
// shorter one replaces only the low bytes. The settings bag reads its numbers this way.
inline bool readRawWord(HKEY key, const wchar_t* name, std::uint32_t& value)
{
    if (key == nullptr)
    {
        return false;
    }
    std::uint32_t data = value;
    DWORD type = REG_NONE;
    DWORD bytes = sizeof data;
    if (query(key, name, &type, &data, &bytes) != ERROR_SUCCESS)
    {
        return false;
    }
    value = data;
    return true;
}

// Opens a key for reading; false (and no key held) when it cannot be opened.
inline bool openForReading(ATL::CRegKey& key, HKEY parent, const wchar_t* path)
{
    return key.Open(parent, path, KEY_READ) == ERROR_SUCCESS;
}

} // namespace Registry
} // namespace Vantrel
