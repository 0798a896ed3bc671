/*
 * Turns a file entry's stored name into a full local path. resolveLocalPath splits the name with
 * splitName, then takes one of two routes. A full path has its environment variables expanded and
 * its folders created by resolveFullPath. Any other name is built under PersistenceManager's maker
 * folder by resolveRelativePath, with the parts joined by appendPath. A result longer than
 * maxPathLength becomes empty.
 */
#include "Navtask/Diagnostics/LocalPath.h"

#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/PersistenceManager.h"

#include <windows.h>

namespace Vantrel
{

namespace
{

// MAX_PATH counts the terminating zero, so a path may hold at most 259 characters.
const std::size_t maxPathLength = MAX_PATH - 1;

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The parts a name is judged by: "C:" and the folders up to the last separator (inclusive).
struct NameParts
{
    std::wstring drive;
    std::wstring folder;
    std::wstring file;
};

// Example: "C:\a\b.bin" gives drive "C:", folder "\a\" and file "b.bin"; "b.bin" gives only a
// file; "C:b.bin" gives a drive and a file.
NameParts splitName(const std::wstring& name)
{
    NameParts parts;
    std::size_t rest = 0;
    if (name.size() >= 2 && name[1] == L':')
    {
        parts.drive = name.substr(0, 2);
        rest = 2;
    }
    std::size_t last = std::wstring::npos;
    for (std::size_t i = rest; i < name.size(); ++i)
    {
        if (isSeparator(name[i]))
        {
            last = i;
        }
    }
    if (last == std::wstring::npos)
    {
        parts.file = name.substr(rest);
        return parts;
    }
    parts.folder = name.substr(rest, last + 1 - rest);
    parts.file = name.substr(last + 1);
    return parts;
}

// Appends with exactly one backslash between the parts, whatever separators they bring.
std::wstring appendPath(std::wstring base, const std::wstring& more)
{
    std::size_t skip = 0;
    while (skip < more.size() && isSeparator(more[skip]))
    {
        ++skip;
    }
    while (!base.empty() && isSeparator(base.back()))
    {
        base.pop_back();
    }
    return base + L'\\' + more.substr(skip);
}

std::wstring resolveFullPath(const std::wstring& name)
{
    wchar_t expanded[MAX_PATH] = {};
    const DWORD needed = ExpandEnvironmentStringsW(name.c_str(), expanded, MAX_PATH);
    // The returned count includes the terminating zero; more than MAX_PATH means the buffer was
    // too small, so the expansion is dropped.
    if (needed == 0 || needed > MAX_PATH)
    {
        return std::wstring();
    }
    const std::wstring path(expanded);
    const NameParts parts = splitName(path);
    createDirectoryPath(parts.drive + parts.folder);
    return path;
}

std::wstring resolveRelativePath(const NameParts& parts)
{
    const std::wstring maker = Navtask::PersistenceManager::makerFolder();
    if (maker.empty())
    {
        return std::wstring();
    }
    CreateDirectoryW(maker.c_str(), nullptr);

    std::wstring folder;
    // A drive with no folder, as in "C:x.bin", counts as relative here, and its drive is not used.
    if (parts.folder.empty())
    {
        folder = appendPath(maker, L"Xeo Manager");
    }
    else
    {
        // Every level of the folder part is kept once, so the file lands in the folder that
        // is created for it.
        folder = appendPath(maker, parts.folder);
        createDirectoryPath(folder + L'\\');
    }
    return appendPath(folder, parts.file);
}

} // namespace

std::wstring resolveLocalPath(const std::wstring& name)
{
    const NameParts parts = splitName(name);
    const bool full =
        (!parts.drive.empty() && !parts.folder.empty()) || name.find(L'%') != std::wstring::npos;
    const std::wstring path = full ? resolveFullPath(name) : resolveRelativePath(parts);
    // A name is full when it has both a drive and a folder, or any "%"; for example "Data\x.bin"
    // becomes <maker>\Data\x.bin.
    return path.size() > maxPathLength ? std::wstring() : path;
}

} // namespace Vantrel
