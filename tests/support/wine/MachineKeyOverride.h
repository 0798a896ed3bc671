#pragma once

// Points this process's HKEY_LOCAL_MACHINE at an empty scratch key while the object lives, so a
// test can give code that reads fixed machine-wide paths its own settings.

#include "ScratchKey.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace VnTest
{

class MachineKeyOverride
{
public:
    explicit MachineKeyOverride(const std::wstring& name);
    ~MachineKeyOverride();
    MachineKeyOverride(const MachineKeyOverride&) = delete;
    MachineKeyOverride& operator=(const MachineKeyOverride&) = delete;

    // Writes a value under a path of HKEY_LOCAL_MACHINE as the code under test sees it.
    void set(const std::wstring& keyPath, const std::wstring& name, DWORD type, const void* data,
             std::size_t bytes);
    void setString(const std::wstring& keyPath, const std::wstring& name,
                   const std::wstring& value);
    void setByte(const std::wstring& keyPath, const std::wstring& name, BYTE value);
    void createKey(const std::wstring& keyPath);

private:
    ScratchKey scratch;
    HKEY root = nullptr;
};

} // namespace VnTest
