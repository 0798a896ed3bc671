#include "Navtask/Hal/ReplacingFileStream.h"

#include "Navtask/Diagnostics/AnsiText.h"

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

std::string toAnsiPath(const std::wstring& path)
{
    return toAnsi(path.c_str()); // up to the first null, as the system reads a path
}

std::wstring ReplacingFileStream::temporaryPath(const std::wstring& path)
{
    return path + L".tmp";
}

ReplacingFileStream::ReplacingFileStream(const std::wstring& path)
    : target(path), temporary(temporaryPath(path)), finished(false)
{
    DeleteFileW(temporary.c_str());
    open(toAnsiPath(temporary), std::ios::out | std::ios::binary | std::ios::trunc);
}

ReplacingFileStream::~ReplacingFileStream()
{
    discard();
}

void ReplacingFileStream::discard()
{
    if (finished)
    {
        return;
    }
    finished = true;
    close();
    DeleteFileW(temporary.c_str());
}

bool ReplacingFileStream::commit()
{
    if (finished)
    {
        return false;
    }
    flush();
    const bool written = good();
    close();
    if (!written || fail() || !replaceTarget())
    {
        discard();
        return false;
    }
    finished = true;
    return true;
}

// The bytes reach the disk before the name moves, and the move itself is written through, so a
// power cut leaves either the old or the new file.
bool ReplacingFileStream::replaceTarget()
{
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != FALSE;
    CloseHandle(file);
    return flushed && MoveFileExW(temporary.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
