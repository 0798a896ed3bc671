#include "Orbfetch/XferManager.h"

#include "Orbfetch/RegFileEntry.h"
#include "Orbfetch/StringTable.h"

#include "Navtask/Diagnostics/LocalPath.h"
#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Limits of one value of the "Files" key; a value beyond them is skipped.
const DWORD valueNameChars = 256; // 255 characters and the terminator
const DWORD valueDataBytes = 1024;

// The local name of the built-in entry.
const wchar_t builtInLocalName[] = L"xeo.dat";

// Every value of the key, in the registry's order. A value whose name or data does not fit is
// skipped; any other failure ends the walk.
void readFileEntries(HKEY key, CRegFileEntryList& entries)
{
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[valueNameChars] = {};
        BYTE data[valueDataBytes] = {};
        DWORD nameChars = valueNameChars;
        DWORD bytes = valueDataBytes;
        DWORD type = REG_NONE;
        const LONG rc = RegEnumValueW(key, index, name, &nameChars, nullptr, &type, data, &bytes);
        if (rc == ERROR_MORE_DATA)
        {
            continue;
        }
        if (rc != ERROR_SUCCESS)
        {
            return;
        }
        entries.ParseValue(name, type, data, bytes);
    }
}

// The built-in entry's stored download time: REG_BINARY of exactly 8 bytes.
std::optional<double> builtInDownloadTime()
{
    ATL::CRegKey key;
    double date = 0;
    if (!Registry::openForReading(key, HKEY_LOCAL_MACHINE, Names::RegistryKey::xeoManager) ||
        !Registry::readBinary(key, loadText(IDS_DOWNLOAD_TIME).c_str(), &date, sizeof date))
    {
        return std::nullopt;
    }
    return date;
}

} // namespace

bool CXferManager::LoadEntries()
{
    if (!m_list->empty())
    {
        return true;
    }
    ATL::CRegKey key;
    if (!Registry::openForReading(key, HKEY_LOCAL_MACHINE, Names::RegistryKey::xeoFiles))
    {
        return AddDefaultEntry();
    }
    CRegFileEntryList entries;
    readFileEntries(key, entries);
    key.Close();
    for (auto entry = entries.head(); entry; entry = entry->m_next)
    {
        if (!entry->m_strLocalPath.empty() || !entry->m_strRemotePath.empty())
        {
            m_list->Add(entry->m_nIndex, entry->m_strRemotePath, entry->m_strLocalPath,
                        entry->m_nRefreshCycle, entry->m_lastDownloadTime);
        }
    }
    return m_list->empty() ? AddDefaultEntry() : true;
}

bool CXferManager::AddDefaultEntry()
{
    const std::optional<double> downloadTime = builtInDownloadTime();
    const std::wstring remotePath = loadText(IDS_DEFAULT_REMOTE_PATH);
    if (remotePath.empty())
    {
        return false;
    }
    return m_list->Add(CXferEntry::builtInIndex, remotePath, builtInLocalName, 0, downloadTime);
}

std::wstring CXferManager::ResolveLocalPath(const std::wstring& name)
{
    const std::wstring path = resolveLocalPath(name);
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_pathLock);
        m_strLastLocalPath = path;
    }
    if (path.empty())
    {
        ReportAppEvent(m_events, EVENTLOG_WARNING_TYPE, eventDebug,
                       (L"CXferManager::ResolveLocalPath no local path for " + name).c_str());
    }
    return path;
}

std::wstring CXferManager::lastLocalPath() const
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_pathLock);
    return m_strLastLocalPath;
}

} // namespace Orbfetch
} // namespace Vantrel
