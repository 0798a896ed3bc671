#pragma once

// The file entries as the registry holds them: values "LocalPath_<n>", "RemotePath_<n>",
// "RefreshCycle_<n>" and "LastDownloadTime_<n>" of the "Files" key, gathered by n.

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

struct CRegFileEntry
{
    explicit CRegFileEntry(std::int32_t index) : m_nIndex(index) {}

    std::int32_t m_nIndex;
    boost::shared_ptr<CRegFileEntry> m_next;
    std::wstring m_strRemotePath;
    std::wstring m_strLocalPath;
    // An OLE Automation date, local time.
    std::optional<double> m_lastDownloadTime;
    // Seconds; 0 when not stored.
    std::int64_t m_nRefreshCycle = 0;
};

// The entries in descending order of their index, one per index.
class CRegFileEntryList
{
public:
    // Loads the value-name formats from the string table.
    CRegFileEntryList();
    // Unlinks the entries one by one: a long chain must not recurse.
    ~CRegFileEntryList();
    CRegFileEntryList(const CRegFileEntryList&) = delete;
    CRegFileEntryList& operator=(const CRegFileEntryList&) = delete;

    // Takes one registry value. A name without "_" followed by a number of 0 or more is
    // ignored; any other makes sure its entry exists, and a value of a known kind whose type and
    // size fit fills that entry's field.
    void ParseValue(const wchar_t* name, DWORD type, const BYTE* data, std::size_t bytes);

    // The entry of the index, inserted in order when missing.
    boost::shared_ptr<CRegFileEntry> FindOrAdd(std::int32_t index);

    const boost::shared_ptr<CRegFileEntry>& head() const { return m_head; }

private:
    enum Field
    {
        localPath,
        remotePath,
        refreshCycle,
        downloadTime,
        fieldCount
    };

    void store(CRegFileEntry& entry, Field field, DWORD type, const BYTE* data,
               std::size_t bytes) const;

    boost::shared_ptr<CRegFileEntry> m_head;
    // Each format text cut before its "_".
    std::wstring m_prefixes[fieldCount];
};

} // namespace Orbfetch
} // namespace Vantrel
