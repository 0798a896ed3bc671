#include "Orbfetch/ProxyPassword.h"

#include "Orbfetch/StringTable.h"

#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"

#include <wincrypt.h>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Longest password, without its terminator.
const std::size_t passwordChars = 1023;

void wipe(void* data, std::size_t bytes)
{
    SecureZeroMemory(data, bytes);
}

// The raw value and its type; false when it is missing or longer than the limit allows.
bool readRaw(std::vector<BYTE>& data, DWORD& type)
{
    ATL::CRegKey key;
    if (!Registry::openForReading(key, HKEY_LOCAL_MACHINE, Names::RegistryKey::xeoManager))
    {
        return false;
    }
    // Room for a protected blob of the longest password.
    data.assign(8192, 0);
    DWORD bytes = static_cast<DWORD>(data.size());
    if (Registry::query(key, loadText(IDS_PROXY_PASSWORD_VALUE).c_str(), &type, data.data(),
                        &bytes) != ERROR_SUCCESS)
    {
        return false;
    }
    data.resize(bytes);
    return true;
}

// Clear text of at most the limit, terminated.
bool fromText(const BYTE* data, std::size_t bytes, std::vector<wchar_t>& out)
{
    const std::size_t count = bytes / sizeof(wchar_t);
    if (bytes % sizeof(wchar_t) != 0 || count > passwordChars + 1)
    {
        return false;
    }
    out.assign(count + 1, L'\0');
    memcpy(out.data(), data, bytes);
    if (count > 0 && out[count - 1] != L'\0')
    {
        wipe(out.data(), out.size() * sizeof(wchar_t));
        return false;
    }
    return true;
}

bool fromBlob(std::vector<BYTE>& data, std::vector<wchar_t>& out)
{
    DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()};
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain))
    {
        return false;
    }
    const bool ok = fromText(plain.pbData, plain.cbData, out);
    wipe(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return ok;
}

} // namespace

ProxyPassword::ProxyPassword()
{
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    bool ok = false;
    if (readRaw(data, type))
    {
        if (type == REG_SZ || type == REG_EXPAND_SZ)
        {
            ok = fromText(data.data(), data.size(), chars);
        }
        else if (type == REG_BINARY)
        {
            ok = fromBlob(data, chars);
        }
    }
    wipe(data.data(), data.size());
    if (!ok)
    {
        chars.assign(1, L'\0');
    }
}

ProxyPassword::~ProxyPassword()
{
    wipe(chars.data(), chars.size() * sizeof(wchar_t));
}

} // namespace Orbfetch
} // namespace Vantrel
