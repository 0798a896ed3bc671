/*
 * Joins folder and file names with a single backslash, and creates each folder along a file path
 * from the drive root down.
 */
#include "Navtask/Diagnostics/FilePath.h"

#include <windows.h>

namespace Vantrel
{

std::wstring joinPath(const std::wstring& folder, const std::wstring& name)
{
    std::wstring joined = folder;
    if (!joined.empty() && joined.back() == L'\\')
    {
        joined.pop_back();
    }
    joined += L'\\';
    joined += name;
    return joined;
}

std::uint32_t createDirectoryPath(const std::wstring& path)
{
    const std::size_t driveRootLength = 3;
    // Searching from index 3 skips the root's backslash in a path like C:\, so the first
    // CreateDirectoryW call is on the folder just below the root.
    for (std::size_t slash = path.find(L'\\', driveRootLength); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
    {
        const std::wstring folder = path.substr(0, slash);
        if (!CreateDirectoryW(folder.c_str(), nullptr))
        {
            const DWORD error = GetLastError();
            // Folders that already exist are passed over, so the call can be repeated on the same
            // path.
            if (error != ERROR_ALREADY_EXISTS)
            {
                return error;
            }
        }
    }
    return 0;
}

} // namespace Vantrel
