#pragma once

// Path helpers shared by every writer of a host file.

#include <cstdint>
#include <string>

namespace Vantrel
{

// The folder less one trailing backslash, a backslash, then the name.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name);

// Creates every folder on the path of a file; the part after the last backslash is the file
// name and is not created (a path ending in a backslash creates its last folder too). The first
// three characters are taken as the drive root. Returns 0, or the first Win32 error other than
// ERROR_ALREADY_EXISTS.
std::uint32_t createDirectoryPath(const std::wstring& path);

} // namespace Vantrel
