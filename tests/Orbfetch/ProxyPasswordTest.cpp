/*
 * Tests how ProxyPassword reads the proxy password value ProxyPw from the settings key: as clear
 * REG_SZ or REG_EXPAND_SZ text, or as a REG_BINARY blob protected with CryptProtectData for the
 * local machine. Each case runs against a fresh scratch machine key from MachineKeyOverride, into
 * which MachineWithProviders copies the real cryptographic provider defaults, because unprotecting
 * looks them up under HKEY_LOCAL_MACHINE. The table covers the longest accepted text, 1023
 * characters, and a set of malformed forms, each of which must give the empty string.
 */
#include "Orbfetch/ProxyPassword.h"

#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

using Vantrel::Orbfetch::ProxyPassword;

namespace
{

const wchar_t* const xeoKey = L"SOFTWARE\\Vantrel\\Xeo Manager";

// UTF-16 bytes of the text, with the null terminator unless terminated is false: "pa55" gives 10
// bytes, or 8 without.
std::vector<BYTE> bytesOf(const std::wstring& text, bool terminated = true)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

// What a settings tool stores for the machine: the terminated text, protected.
std::vector<BYTE> protectedBlob(const std::wstring& text)
{
    // The terminator is protected along with the text, so the unprotected bytes match what a
    // REG_SZ value holds.
    std::vector<BYTE> plain = bytesOf(text);
    DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
    DATA_BLOB out{};
    // CRYPTPROTECT_LOCAL_MACHINE lets any user of the machine unprotect the blob;
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than prompt.
    EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
    // CryptProtectData allocates the output with LocalAlloc, so it is copied out first and then
    // freed with LocalFree.
    LocalFree(out.pbData);
    return blob;
}

// The machine's settings as the code under test sees them, with the prefix's cryptographic
// providers copied in: unprotecting a blob looks them up under HKEY_LOCAL_MACHINE.
class MachineWithProviders
{
public:
    // The override is constructed before the body runs, so the key created here lands in the
    // machine key the code under test sees.
    explicit MachineWithProviders(HKEY providers) : machine(L"OrbfetchProxyPassword")
    {
        HKEY copy = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, providersKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &copy, nullptr),
                  ERROR_SUCCESS);
        // RegCopyTreeW copies every value and subkey of the real providers key into the copy.
        EXPECT_EQ(RegCopyTreeW(providers, nullptr, copy), ERROR_SUCCESS);
        RegCloseKey(copy);
    }

    static constexpr const wchar_t* providersKey = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults";
    VnTest::MachineKeyOverride machine;
};

// Every stored form the password may take, and what the credentials call gets from it: an
// unreadable value gives the empty password, never a partial or unterminated one.
TEST(ProxyPassword, StoredFormsAndUnreadableValues)
{
    HKEY providers = nullptr;
    // Opened once from the real machine key before any override exists, then reused as the copy
    // source in every case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, MachineWithProviders::providersKey, 0, KEY_READ,
                            &providers),
              ERROR_SUCCESS);
    // 1023 characters plus the terminator is the longest text accepted; one character more must
    // give the empty password.
    const std::wstring longest(1023, L'p');
    std::vector<BYTE> oddBytes = bytesOf(L"pa55");
    // Dropping the last byte leaves 9, an odd count that cannot be whole UTF-16 units.
    oddBytes.pop_back();
    const DWORD number = 1234;
    const BYTE* numberBytes = reinterpret_cast<const BYTE*>(&number);
    struct Case
    {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        std::wstring expected;
    } cases[] = {
        {"clear text", REG_SZ, bytesOf(L"pa55-Secret"), L"pa55-Secret"},
        {"clear text, expandable", REG_EXPAND_SZ, bytesOf(L"%pa55%"), L"%pa55%"},
        {"protected for the machine", REG_BINARY, protectedBlob(L"pa55-Secret"), L"pa55-Secret"},
        {"longest", REG_SZ, bytesOf(longest), longest},
        {"longest, protected", REG_BINARY, protectedBlob(longest), longest},
        {"one character too long", REG_SZ, bytesOf(longest + L"p"), L""},
        {"no terminator", REG_SZ, bytesOf(L"pa55", false), L""},
        {"odd byte count", REG_SZ, oddBytes, L""},
        {"bytes that are no blob", REG_BINARY, {1, 2, 3, 4, 5}, L""},
        {"a number", REG_DWORD, std::vector<BYTE>(numberBytes, numberBytes + sizeof number), L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new override per case, so no value from the previous case is left.
        MachineWithProviders settings(providers);
        settings.machine.set(xeoKey, L"ProxyPw", c.type, c.data.data(), c.data.size());
        ProxyPassword password;
        EXPECT_EQ(std::wstring(password.text()), c.expected);
    }
    {
        MachineWithProviders settings(providers);
        // The key exists but holds no ProxyPw value.
        settings.machine.createKey(xeoKey);
        EXPECT_EQ(std::wstring(ProxyPassword().text()), L"") << "no value";
    }
    RegCloseKey(providers);
}

} // namespace
