#include "Navtask/Diagnostics/PersistenceManager.h"

#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/LocalPath.h"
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

const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";
const wchar_t installKey[] = L"SOFTWARE\\Apps\\Vantrel Navtask";
const wchar_t xeoManagerKey[] = L"Software\\Vantrel\\Xeo Manager";
const wchar_t xeoFilesKey[] = L"Software\\Vantrel\\Xeo Manager\\Files";
const wchar_t localPathPrefix[] = L"LocalPath_";

const std::size_t pathChars = 259;
const std::size_t comPortChars = 7;
const std::size_t entryNumberChars = 31;

// A string value of at most maxChars characters, stored with its terminating zero as REG_SZ or
// REG_EXPAND_SZ (not expanded). Anything else counts as unreadable.
bool readString(const ATL::CRegKey& key, const wchar_t* name, std::size_t maxChars,
                std::wstring& value)
{
    // The stored size is asked first: a read may add a terminator the value does not have.
    DWORD type = 0;
    DWORD stored = 0;
    if (key.m_hKey == nullptr || key.QueryValue(name, &type, nullptr, &stored) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    const std::size_t chars = stored / sizeof(wchar_t);
    if (stored % sizeof(wchar_t) != 0 || chars == 0 || chars > maxChars + 1)
        return false;
    std::vector<wchar_t> buffer(maxChars + 1);
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (key.QueryValue(name, &type, buffer.data(), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || buffer[chars - 1] != L'\0')
        return false;
    value.assign(buffer.data());
    return true;
}

bool readString(const wchar_t* keyPath, const wchar_t* name, std::size_t maxChars,
                std::wstring& value)
{
    ATL::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS)
        return false;
    return readString(key, name, maxChars, value);
}

std::wstring readStringOr(const wchar_t* keyPath, const wchar_t* name, std::size_t maxChars,
                          const std::wstring& fallback)
{
    std::wstring value;
    return readString(keyPath, name, maxChars, value) ? value : fallback;
}

// The leading decimal digits of text; false when they do not fit an entry number.
bool leadingNumber(const std::wstring& text, std::uint32_t& number)
{
    std::uint64_t value = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
        if (value > 0xFFFFFFFFu)
            return false;
    }
    number = static_cast<std::uint32_t>(value);
    return true;
}

// Position of the entry number in a value name holding "LocalPath_" (in any case), or npos.
std::size_t entryNumberPosition(const std::wstring& valueName)
{
    std::wstring lower(valueName);
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    std::wstring prefix(localPathPrefix);
    for (wchar_t& c : prefix)
        c = static_cast<wchar_t>(std::towlower(c));
    const std::size_t found = lower.find(prefix);
    if (found == std::wstring::npos)
        return found;
    const std::size_t digits = found + prefix.size();
    if (digits >= lower.size() || lower[digits] < L'0' || lower[digits] > L'9')
        return std::wstring::npos;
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
    std::wstring value;
    return readString(navtaskKey, name, pathChars, value)
               ? value
               : pathOrEmpty(PersistenceManager::dataFolder(), fileName);
}

void deleteIfPresent(const std::wstring& path)
{
    if (!path.empty())
        DeleteFileW(path.c_str());
}

} // namespace

std::wstring PersistenceManager::makerFolder()
{
    wchar_t common[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, TRUE) || common[0] == 0)
        return std::wstring();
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
    if (!readString(xeoManagerKey, L"XeoFile", entryNumberChars, value) ||
        !leadingNumber(value, entry))
        return std::wstring();
    return localPath(entry);
}

std::wstring PersistenceManager::localPath(std::uint32_t entry)
{
    std::wstring value;
    const std::wstring name = localPathPrefix + std::to_wstring(entry);
    if (!readString(xeoFilesKey, name.c_str(), pathChars, value))
        return std::wstring();
    return resolveLocalPath(value);
}

std::map<std::uint32_t, std::wstring> PersistenceManager::allLocalPaths()
{
    std::map<std::uint32_t, std::wstring> paths;
    ATL::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, xeoFilesKey, KEY_READ) != ERROR_SUCCESS)
        return paths;
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index)
    {
        DWORD nameChars = static_cast<DWORD>(name.size());
        const LONG rc =
            RegEnumValueW(key, index, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue;
        const std::wstring valueName(name.data(), nameChars);
        const std::size_t digits = entryNumberPosition(valueName);
        std::uint32_t entry = 0;
        std::wstring value;
        if (digits == std::wstring::npos || !leadingNumber(valueName.substr(digits), entry) ||
            !readString(key, valueName.c_str(), pathChars, value))
            continue;
        const std::wstring path = resolveLocalPath(value);
        if (!path.empty())
            paths[entry] = path;
    }
    return paths;
}

std::wstring PersistenceManager::installDirectory()
{
    std::wstring value = readStringOr(installKey, L"InstallDir", pathChars, std::wstring());
    if (!value.empty() && value.back() == L'\\')
        value.pop_back();
    return value;
}

std::wstring PersistenceManager::executablePath()
{
    return pathOrEmpty(installDirectory(), L"Navtask.exe");
}

std::wstring PersistenceManager::nmeaComPort()
{
    return readStringOr(navtaskKey, L"NmeaComPort", comPortChars, L"NAV1:");
}

bool PersistenceManager::disableUI()
{
    ATL::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, navtaskKey, KEY_READ) != ERROR_SUCCESS)
        return false;
    BYTE data[2] = {};
    DWORD type = 0;
    DWORD bytes = sizeof data;
    if (key.QueryValue(L"DisableUI", &type, data, &bytes) != ERROR_SUCCESS)
        return false;
    return type == REG_BINARY && bytes == 1 && data[0] != 0;
}

void PersistenceManager::deleteStoredData(bool includeLogs)
{
    const std::wstring data = dataFolder();
    deleteIfPresent(pathOrEmpty(data, L"vndata.bi2"));
    deleteIfPresent(pathOrEmpty(data, L"vndata.bin"));
    for (const auto& entry : allLocalPaths())
        deleteIfPresent(entry.second);
    if (!includeLogs)
        return;
    const std::wstring xeoLogs = pathOrEmpty(makerFolder(), L"Xeo Manager");
    deleteIfPresent(pathOrEmpty(xeoLogs, L"Trace.log"));
    deleteIfPresent(pathOrEmpty(xeoLogs, L"Trace.log.1"));
    deleteIfPresent(pathOrEmpty(data, L"A-ServiceLog.txt"));
    deleteIfPresent(pathOrEmpty(data, L"B-ServiceLog.txt"));
}

} // namespace Navtask
} // namespace Vantrel
