#pragma once

// The downloader's transfer manager: here, its file end. It reads the file entries into the
// list of scheduled transfers and turns an entry's local name into the full path of its file.

#include "Orbfetch/XferList.h"

#include <memory>
#include <string>

namespace Vantrel
{
namespace Orbfetch
{

class CXferManager
{
public:
    // Reports go to events; the entries read the time from clock. Creates the program's data
    // folder.
    explicit CXferManager(IAppEventSink& events, LocalClock clock = systemLocalTime);

    // Fills the list from the "Files" key once: one entry per index that names a local or a
    // remote path, in descending order of the index; the built-in entry when there is none.
    // True when the list holds an entry.
    bool LoadEntries();
    // Adds the built-in entry with its stored download time; false without its remote path.
    bool AddDefaultEntry();

    // The full path of an entry's local name (see Navtask/Diagnostics/LocalPath.h), kept as the
    // last local path. Empty when no path can be built, which is reported: that entry gets no
    // transfer.
    std::wstring ResolveLocalPath(const std::wstring& name);
    std::wstring lastLocalPath() const;

    CXferList& list() { return *m_list; }

private:
    IAppEventSink& m_events;
    std::shared_ptr<CXferList> m_list;
    // The transfer thread and the callbacks resolve paths: the last one is kept under a lock.
    mutable ATL::CComAutoCriticalSection m_pathLock;
    std::wstring m_strLastLocalPath;
};

} // namespace Orbfetch
} // namespace Vantrel
