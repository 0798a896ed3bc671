#pragma once

// The proxy password ("ProxyPw"), read from the settings only for the credentials call and
// wiped when the object ends. Stored as clear text (REG_SZ, REG_EXPAND_SZ) or as a blob
// protected for the machine (REG_BINARY, CryptProtectData). It is never logged or reported.

#include <windows.h>

#include <vector>

namespace Vantrel
{
namespace Orbfetch
{

class ProxyPassword
{
public:
    // Empty when the value is missing or unreadable.
    ProxyPassword();
    ~ProxyPassword();
    ProxyPassword(const ProxyPassword&) = delete;
    ProxyPassword& operator=(const ProxyPassword&) = delete;

    // Zero-terminated, never null.
    wchar_t* text() { return chars.data(); }

private:
    std::vector<wchar_t> chars;
};

} // namespace Orbfetch
} // namespace Vantrel
