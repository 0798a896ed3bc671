#include "Orbfetch/XferManager.h"

#include "Orbfetch/STLogFile.h"
#include "Orbfetch/XeoData.h"

#include <cstdio>
#include <stdexcept>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Local names holding this text are predicted-orbit files, checked before they count.
const wchar_t* const orbitFileName = L"xeo.dat";
// The line number the failed check has always reported.
const int invalidLine = 671;

// Closes the file on leaving scope.
struct FileHandle
{
    explicit FileHandle(HANDLE h) : handle(h) {}
    ~FileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
        {
            CloseHandle(handle);
        }
    }
    HANDLE handle;
};

} // namespace

bool CXferManager::checkFile(const std::wstring& staging)
{
    bool valid = false;
    {
        FileHandle file(CreateFileW(staging.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.handle != INVALID_HANDLE_VALUE)
        {
            try
            {
                XeoData(CSTLogFile::Instance()).validate(file.handle);
                valid = true;
            }
            catch (const std::exception&)
            {
            }
        }
    }
    if (valid)
    {
        return true;
    }
    wchar_t line[16] = {};
    std::swprintf(line, 16, L" %d:", invalidLine);
    ReportAppEvent(
        m_events, EVENTLOG_WARNING_TYPE, eventDebug,
        (L"CXferManager::FinishItem" + std::wstring(line) + staging + L" invalid!").c_str());
    return false;
}

void CXferManager::FinishItem(const GUID& jobId, HRESULT result)
{
    const boost::shared_ptr<CXferEntry> entry = m_list->FindByJobId(jobId);
    if (entry && entry->ClaimFinish(jobId))
    {
        finishEntry(*entry, result);
    }
}

void CXferManager::finishEntry(CXferEntry& entry, HRESULT result)
{
    if (FAILED(result))
    {
        failEntry(entry);
        return;
    }
    const std::wstring target = ResolveLocalPath(entry.localName());
    const std::wstring staging = target + stagingSuffix;
    const bool orbitFile = entry.localName().find(orbitFileName) != std::wstring::npos;
    // A file that failed its check or cannot replace the target is of no further use: kept,
    // each failed download would leave its answer (of any size) beside the target.
    if (orbitFile && !checkFile(staging))
    {
        DeleteFileW(staging.c_str());
        failEntry(entry);
        return;
    }
    if (!MoveFileExW(staging.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        ReportAppEvent(m_events, EVENTLOG_WARNING_TYPE, eventDebug,
                       (L"CXferManager::FinishItem cannot replace " + target).c_str());
        DeleteFileW(staging.c_str());
        failEntry(entry);
        return;
    }
    noteSuccess(entry);
    entry.Finish(result);
    if (orbitFile)
    {
        ReportAppEvent(m_events, EVENTLOG_INFORMATION_TYPE, eventDebug,
                       (target + L" validated!").c_str());
    }
}

} // namespace Orbfetch
} // namespace Vantrel
