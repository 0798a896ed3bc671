#pragma once

// Where the host's stored files live. Every getter reads the registry (HKEY_LOCAL_MACHINE) when
// it is called, except xeoFilePath, which reads once per process; anything unreadable gives the
// getter's default. Nothing here throws on registry or file-system errors.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

namespace Vantrel
{

class PersistenceManagerBase
{
public:
    virtual ~PersistenceManagerBase() = default;
};

namespace Navtask
{

class PersistenceManager : public PersistenceManagerBase
{
public:
    // <common application data>\Vantrel; empty when the system cannot give that folder.
    static std::wstring makerFolder();
    // The maker folder joined with "Navtask"; empty with an empty maker folder.
    static std::wstring dataFolder();

    static std::wstring nvRamPath();
    static std::wstring eeDataPath();
    static std::wstring wayDataPath();
    // The predicted-orbit file: the local path of the file entry named by "XeoFile", read on the
    // first call and kept until the process ends (also when that read found nothing).
    static std::wstring xeoFilePath();
    // The uncached read behind xeoFilePath: empty without an "XeoFile" value.
    static std::wstring readXeoFilePath();
    // The resolved "LocalPath_<n>" of the downloader's file entries; empty when unreadable.
    static std::wstring localPath(std::uint32_t entry);
    static std::map<std::uint32_t, std::wstring> allLocalPaths();
    // The same from an open file-entries key.
    static std::map<std::uint32_t, std::wstring> localPathsIn(HKEY filesKey);
    static std::wstring installDirectory();
    static std::wstring executablePath();
    static std::wstring nmeaComPort();
    static bool disableUI();

    // Deletes the stored state, every downloaded file and, when asked, the log files; missing
    // files are skipped.
    static void deleteStoredData(bool includeLogs);
};

} // namespace Navtask
} // namespace Vantrel
