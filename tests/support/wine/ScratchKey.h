#pragma once

// A registry key that a test owns: created empty under HKEY_CURRENT_USER, deleted afterwards.

#include <windows.h>

#include <cstddef>
#include <string>

namespace VnTest
{

class ScratchKey
{
public:
    explicit ScratchKey(const std::wstring& name);
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    HKEY parent() const { return HKEY_CURRENT_USER; }
    const std::wstring& path() const { return path_; }

    // Stores a raw value of any type, bypassing the code under test.
    void set(const std::wstring& name, DWORD type, const void* data, std::size_t bytes);
    void setString(const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ);
    void setDword(const std::wstring& name, DWORD value);
    // Reads a raw value back; false when it does not exist.
    bool get(const std::wstring& name, DWORD& type, std::string& data) const;

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

} // namespace VnTest
