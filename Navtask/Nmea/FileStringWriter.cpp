/*
 * Writes NMEA text through Win32 files: FileStringWriter opens the path for writing with read and
 * write sharing and flushes after each non-empty text, while IoctlFileStringWriter sends each text
 * to the device as an IOCTL_WRITE_NMEA control request and issues IOCTL_ALLOW_COM_CLOSE when
 * destroyed.
 */
#include "Navtask/Nmea/FileStringWriter.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/GpsDeviceDriver.h"

namespace Vantrel
{
namespace Navtask
{

FileStringWriter::FileStringWriter(const std::wstring& path, DWORD disposition)
{
    checkExpression(
        file.Create(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition),
        "Expression 'file.Create( path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | "
        "FILE_SHARE_WRITE, flags)' failed in 'FileStringWriter', line: 23");
    // Once the file is open, its path is logged at detail level.
    logLine(navtaskLog(), LogLevel::detail, [&](std::wostream& line) { line << path; });
}

void FileStringWriter::write(const std::string& text)
{
    const DWORD length = static_cast<DWORD>(text.size());
    // Empty text is skipped, so nothing is written or flushed.
    if (length == 0)
    {
        return;
    }
    DWORD written = 0;
    if (WriteFile(file, text.data(), length, &written, nullptr))
    {
        // Flushing follows only a successful write.
        FlushFileBuffers(file);
    }
}

IoctlFileStringWriter::IoctlFileStringWriter(const std::wstring& path, DWORD disposition)
    : FileStringWriter(path, disposition)
{
}

IoctlFileStringWriter::~IoctlFileStringWriter()
{
    logLine(navtaskLog(), LogLevel::info,
            [](std::wostream& line) { line << L"driver().IoControl(IOCTL_ALLOW_COM_CLOSE);"; });
    file.IoControl(Hal::IOCTL_ALLOW_COM_CLOSE, nullptr, 0, nullptr, 0);
}

void IoctlFileStringWriter::write(const std::string& text)
{
    // The whole text goes to the driver in one control request, with no output buffer.
    file.IoControl(Hal::IOCTL_WRITE_NMEA, text.data(), static_cast<DWORD>(text.size()), nullptr, 0);
}

} // namespace Navtask
} // namespace Vantrel
