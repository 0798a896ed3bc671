/*
 * Answers where the host keeps its stored files, reading HKEY_LOCAL_MACHINE on each call. The path
 * getters fall back to files in the data folder under the common application-data folder. The
 * downloader's file entries are found by their "LocalPath_<n>" values and turned into full paths
 * by resolveLocalPath. xeoFilePath caches readXeoFilePath, which follows the "XeoFile" entry
 * number to localPath. deleteStoredData uses these same getters to find what to delete.
 */
#include "Navtask/Diagnostics/PersistenceManager.h"

#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/LocalPath.h"
#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"
#include "standins/atl/RegKey.h"

#include <windows.h>

#include <shlobj.h>

#include <cwctype>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

namespace
{

using Names::RegistryKey::install;
using Names::RegistryKey::navtask;
using Names::RegistryKey::xeoFiles;
using Names::RegistryKey::xeoManager;

// Matched without regard to case when file entries are enumerated, but used exactly as written
// when one entry is looked up by number.
const wchar_t localPathPrefix[] = L"LocalPath_";

// Longest COM-port name ("COM255:" and the like).
const std::size_t comPortChars = 7;
// Longest "XeoFile" entry number text.
const std::size_t entryNumberChars = 31;
// Longest value name the registry allows, with its terminating zero.
const std::size_t valueNameChars = 16384;

bool readString(const wchar_t* keyPath, const wchar_t* name, std::size_t maxChars,
                std::wstring& value)
{
    ATL::CRegKey key;
    return Registry::openForReading(key, HKEY_LOCAL_MACHINE, keyPath) &&
           Registry::readString(key, name, maxChars, value);
}

// A path or port name; an empty one names nothing and counts as unset.
std::wstring readNameOr(const wchar_t* keyPath, const wchar_t* name, std::size_t maxChars,
                        const std::wstring& fallback)
{
    std::wstring value;
    // An empty value and a missing value both give the fallback, so the fallback cannot be
    // overridden with an empty name.
    return readString(keyPath, name, maxChars, value) && !value.empty() ? value : fallback;
}

// The leading decimal digits of text; false when they do not fit an entry number.
bool leadingNumber(const std::wstring& text, std::uint32_t& number)
{
    std::uint64_t value = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
        {
            break;
        }
        // The check after each digit keeps the 64-bit sum from overflowing: "4294967296" fails,
        // while "4294967295" fits.
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
        if (value > 0xFFFFFFFFu)
        {
            return false;
        }
    }
    // Empty text, or text that starts with no digit, gives entry 0; trailing text is ignored, so
    // "12abc" gives 12.
    number = static_cast<std::uint32_t>(value);
    return true;
}

// Position of the entry number in a value name holding "LocalPath_" (in any case), or npos.
std::size_t entryNumberPosition(const std::wstring& valueName)
{
    std::wstring lower(valueName);
    for (wchar_t& c : lower)
    {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    std::wstring prefix(localPathPrefix);
    for (wchar_t& c : prefix)
    {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    const std::size_t found = lower.find(prefix);
    if (found == std::wstring::npos)
    {
        return found;
    }
    // Example: "FILE_localpath_12" finds the prefix at 5, so the digits start at 15; "LocalPath_x"
    // has no digit there and gives npos.
    const std::size_t digits = found + prefix.size();
    if (digits >= lower.size() || lower[digits] < L'0' || lower[digits] > L'9')
    {
        return std::wstring::npos;
    }
    return digits;
}

std::wstring pathOrEmpty(const std::wstring& folder, const std::wstring& name)
{
    return folder.empty() ? std::wstring() : joinPath(folder, name);
}

// The path stored under name, else the file in the data folder. The data folder is looked up only
// when needed: asking for it creates the common application-data folder.
std::wstring storedPathOr(const wchar_t* name, const wchar_t* fileName)
{
    const std::wstring value = readNameOr(navtask, name, Registry::pathChars, std::wstring());
    return !value.empty() ? value : pathOrEmpty(PersistenceManager::dataFolder(), fileName);
}

void deleteIfPresent(const std::wstring& path)
{
    if (!path.empty())
    {
        // A failed delete, such as of a missing file, is ignored.
        DeleteFileW(path.c_str());
    }
}

} // namespace

std::wstring PersistenceManager::makerFolder()
{
    wchar_t common[MAX_PATH] = {};
    // The final TRUE asks the system to create the folder when it is missing.
    if (!SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, TRUE) || common[0] == 0)
    {
        return std::wstring();
    }
    return joinPath(common, L"Vantrel");
}

std::wstring PersistenceManager::dataFolder()
{
    return pathOrEmpty(makerFolder(), L"Navtask");
}

std::wstring PersistenceManager::nvRamPath()
{
    return storedPathOr(L"nvRamPath", L"vndata.bin");
}

std::wstring PersistenceManager::eeDataPath()
{
    return storedPathOr(L"eeDataPath", L"eeData.bin");
}

std::wstring PersistenceManager::wayDataPath()
{
    return pathOrEmpty(makerFolder(), L"\\Wayclient\\waydata.bin");
}

std::wstring PersistenceManager::xeoFilePath()
{
    // Main thread only: no lock.
    static bool toRead = true;
    static std::wstring cached;
    if (toRead)
    {
        toRead = false;
        cached = readXeoFilePath();
    }
    return cached;
}

std::wstring PersistenceManager::readXeoFilePath()
{
    std::wstring value;
    std::uint32_t entry = 0;
    // The value is read as at most 31 characters; an unreadable value, or a number that does not
    // fit 32 bits, gives an empty path.
    if (!readString(xeoManager, L"XeoFile", entryNumberChars, value) ||
        !leadingNumber(value, entry))
    {
        return std::wstring();
    }
    return localPath(entry);
}

std::wstring PersistenceManager::localPath(std::uint32_t entry)
{
    std::wstring value;
    // Example: entry 7 reads the value "LocalPath_7" from the file-entries key.
    const std::wstring name = localPathPrefix + std::to_wstring(entry);
    if (!readString(xeoFiles, name.c_str(), Registry::pathChars, value) || value.empty())
    {
        return std::wstring();
    }
    return resolveLocalPath(value);
}

std::map<std::uint32_t, std::wstring> PersistenceManager::allLocalPaths()
{
    ATL::CRegKey key;
    if (!Registry::openForReading(key, HKEY_LOCAL_MACHINE, xeoFiles))
    {
        return std::map<std::uint32_t, std::wstring>();
    }
    return localPathsIn(key);
}

std::map<std::uint32_t, std::wstring> PersistenceManager::localPathsIn(HKEY key)
{
    std::map<std::uint32_t, std::wstring> paths;
    // The buffer is sized once for the longest value name the registry allows, so no name is too
    // long for it.
    std::vector<wchar_t> name(valueNameChars);
    for (DWORD index = 0;; ++index)
    {
        // Reset on each pass, because RegEnumValueW overwrites it with the length of the name it
        // returned.
        DWORD nameChars = static_cast<DWORD>(name.size());
        // Any failure ends the walk, not only the end of the list: an error that repeats at
        // every index would otherwise never end it.
        if (RegEnumValueW(key, index, name.data(), &nameChars, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
        {
            break;
        }
        const std::wstring valueName(name.data(), nameChars);
        const std::size_t digits = entryNumberPosition(valueName);
        std::uint32_t entry = 0;
        std::wstring value;
        // A value is skipped when it is not named like a file entry, when its number does not fit,
        // or when it has no readable non-empty string.
        if (digits == std::wstring::npos || !leadingNumber(valueName.substr(digits), entry) ||
            !Registry::readString(key, valueName.c_str(), Registry::pathChars, value) ||
            value.empty())
        {
            continue;
        }
        const std::wstring path = resolveLocalPath(value);
        if (!path.empty())
        {
            // Two names with the same number, such as "LocalPath_7" and "localpath_07", keep
            // whichever is enumerated later; a path that cannot be resolved adds nothing.
            paths[entry] = path;
        }
    }
    return paths;
}

std::wstring PersistenceManager::installDirectory()
{
    std::wstring value = readNameOr(install, L"InstallDir", Registry::pathChars, std::wstring());
    // Only one trailing backslash is removed: "C:\Prog\" gives "C:\Prog".
    if (!value.empty() && value.back() == L'\\')
    {
        value.pop_back();
    }
    return value;
}

std::wstring PersistenceManager::executablePath()
{
    return pathOrEmpty(installDirectory(), L"Navtask.exe");
}

std::wstring PersistenceManager::nmeaComPort()
{
    return readNameOr(navtask, L"NmeaComPort", comPortChars, L"NAV1:");
}

bool PersistenceManager::disableUI()
{
    ATL::CRegKey key;
    std::uint8_t value = 0;
    // Only a one-byte REG_BINARY value counts, so a REG_DWORD of 1 reads as false.
    return Registry::openForReading(key, HKEY_LOCAL_MACHINE, navtask) &&
           Registry::readByte(key, L"DisableUI", value) && value != 0;
}

void PersistenceManager::deleteStoredData(bool includeLogs)
{
    // The data folder is looked up once and reused. When it is empty the data files are skipped,
    // but the file entries are still deleted.
    const std::wstring data = dataFolder();
    deleteIfPresent(pathOrEmpty(data, L"vndata.bi2"));
    deleteIfPresent(pathOrEmpty(data, L"vndata.bin"));
    for (const auto& entry : allLocalPaths())
    {
        deleteIfPresent(entry.second);
    }
    if (!includeLogs)
    {
        return;
    }
    // Log files lie in two places: the trace logs under Xeo Manager in the maker folder, and the
    // service logs in the data folder.
    const std::wstring xeoLogs = pathOrEmpty(makerFolder(), L"Xeo Manager");
    deleteIfPresent(pathOrEmpty(xeoLogs, L"Trace.log"));
    deleteIfPresent(pathOrEmpty(xeoLogs, L"Trace.log.1"));
    deleteIfPresent(pathOrEmpty(data, L"A-ServiceLog.txt"));
    deleteIfPresent(pathOrEmpty(data, L"B-ServiceLog.txt"));
}

} // namespace Navtask
} // namespace Vantrel
