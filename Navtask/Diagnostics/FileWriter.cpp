#include "Navtask/Diagnostics/FileWriter.h"

#include "Navtask/Diagnostics/AnsiText.h"

#include <boost/make_shared.hpp>

#include <string>

namespace Vantrel
{
namespace Log
{

// The handle is written without a buffer of our own, so every text reaches the system at once.
// Appending writers open with append-only access: the system then places each write at the
// file's end, also when another process appends to the same file.
struct FileWriter::File
{
    explicit File(HANDLE handle) : handle(handle) {}
    ~File()
    {
        if (handle != INVALID_HANDLE_VALUE)
        {
            CloseHandle(handle);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    HANDLE handle;
};

FileWriter::FileWriter(const std::wstring& path, std::ios_base::openmode openMode)
{
    const bool append = (openMode & std::ios_base::app) != 0;
    const DWORD access = append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    const DWORD disposition = append ? OPEN_ALWAYS : CREATE_ALWAYS;
    stream = boost::make_shared<File>(CreateFileW(path.c_str(), access,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    lock = boost::make_shared<ATL::CComAutoCriticalSection>();
}

bool FileWriter::isOpen() const
{
    return stream->handle != INVALID_HANDLE_VALUE;
}

void FileWriter::write(const std::wstring& text) const
{
    // The handle never changes after construction: no lock needed to test it.
    if (!isOpen())
    {
        return;
    }
    const std::string bytes = toAnsi(text);
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(*lock);
    std::size_t done = 0;
    while (done < bytes.size())
    {
        DWORD written = 0;
        if (!WriteFile(stream->handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr) ||
            written == 0)
        {
            return;
        }
        done += written;
    }
}

} // namespace Log
} // namespace Vantrel
