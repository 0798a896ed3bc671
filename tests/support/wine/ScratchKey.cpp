/*
 * Gives a test its own registry key under a fixed branch of HKEY_CURRENT_USER. The constructor
 * removes any leftover tree of that name and creates the key empty. The setters write raw values
 * through one RegSetValueExW call, get reads one back, and the destructor closes the handle and
 * deletes the whole tree.
 */
#include "ScratchKey.h"

#include <gtest/gtest.h>

namespace VnTest
{

ScratchKey::ScratchKey(const std::wstring& name) : path_(L"Software\\VantrelTests\\" + name)
{
    // Clears values left by a run that stopped before its destructor, so each test starts from an
    // empty key.
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS);
}

ScratchKey::~ScratchKey()
{
    if (key_ != nullptr)
    {
        RegCloseKey(key_);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

void ScratchKey::set(const std::wstring& name, DWORD type, const void* data, std::size_t bytes)
{
    LONG rc = RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                             static_cast<DWORD>(bytes));
    ASSERT_EQ(rc, ERROR_SUCCESS);
}

// The size counts the terminating null: "abc" stores (3 + 1) * 2 = 8 bytes.
void ScratchKey::setString(const std::wstring& name, const std::wstring& value, DWORD type)
{
    set(name, type, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

void ScratchKey::setDword(const std::wstring& name, DWORD value)
{
    set(name, REG_DWORD, &value, sizeof value);
}

bool ScratchKey::get(const std::wstring& name, DWORD& type, std::string& data) const
{
    DWORD bytes = 0;
    // The first query passes no buffer and only learns the value's size and type.
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
    {
        return false;
    }
    data.assign(bytes, '\0');
    return RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                            &bytes) == ERROR_SUCCESS;
}

} // namespace VnTest
