/*
 * Redirects this process's HKEY_LOCAL_MACHINE to a scratch key for the object's lifetime. Code
 * under test then reads what the test wrote through createKey, set, setString and setByte. All key
 * paths are relative to that redirected root.
 */
#include "MachineKeyOverride.h"

#include <gtest/gtest.h>

namespace VnTest
{

MachineKeyOverride::MachineKeyOverride(const std::wstring& name) : scratch(L"Machine\\" + name)
{
    // Opens the scratch key, then maps HKEY_LOCAL_MACHINE onto it; failures are recorded as gtest
    // expectations and do not stop the test.
    EXPECT_EQ(RegOpenKeyExW(scratch.parent(), scratch.path().c_str(), 0, KEY_ALL_ACCESS, &root),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root), ERROR_SUCCESS);
}

MachineKeyOverride::~MachineKeyOverride()
{
    // Removes the mapping before closing root, so HKEY_LOCAL_MACHINE never refers to a closed
    // handle.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (root != nullptr)
    {
        RegCloseKey(root);
    }
}

void MachineKeyOverride::createKey(const std::wstring& keyPath)
{
    HKEY key = nullptr;
    // Creates the path, or opens it if it already exists, and closes it at once.
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void MachineKeyOverride::set(const std::wstring& keyPath, const std::wstring& name, DWORD type,
                             const void* data, std::size_t bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    LONG rc = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                             static_cast<DWORD>(bytes));
    // The key is closed before the assertion, so a failed write still releases the handle.
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
}

// The byte count includes the terminating null: "ab" stores 3 wide characters, which is 6 bytes on
// Windows.
void MachineKeyOverride::setString(const std::wstring& keyPath, const std::wstring& name,
                                   const std::wstring& value)
{
    set(keyPath, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

void MachineKeyOverride::setByte(const std::wstring& keyPath, const std::wstring& name, BYTE value)
{
    set(keyPath, name, REG_BINARY, &value, 1);
}

} // namespace VnTest
