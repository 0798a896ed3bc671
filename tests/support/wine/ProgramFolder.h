#pragma once

#include <windows.h>

#include <string>

namespace VnTest
{

// The test program's own folder, ending in a backslash: the DLLs under test are copied there.
inline std::wstring programFolder()
{
    wchar_t path[MAX_PATH];
    const std::wstring s(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return s.substr(0, s.find_last_of(L'\\') + 1);
}

} // namespace VnTest
