#pragma once

// Writers on a file handle: an existing file, a COM port, or (through control requests) the
// GPS driver's NMEA sink device. Each opens its target when made and closes it when destroyed.

#include "Navtask/Hal/CFileT.h"
#include "Navtask/Nmea/IStringWriter.h"

#include <windows.h>

#include <string>

namespace Vantrel
{
namespace Navtask
{

class FileStringWriter : public IStringWriter
{
public:
    // Opens path for writing, shared for reading and writing, with the given disposition;
    // throws the expression-check error when it cannot.
    FileStringWriter(const std::wstring& path, DWORD disposition);
    FileStringWriter(const FileStringWriter&) = delete;
    FileStringWriter& operator=(const FileStringWriter&) = delete;

    // One write of every byte, then a flush; an empty text writes nothing.
    void write(const std::string& text) override;

protected:
    ATL::CFileT file;
};

// The NMEA sink device: each sentence is one IOCTL_WRITE_NMEA request (an empty one too), and
// the driver is told with IOCTL_ALLOW_COM_CLOSE when the writer goes.
class IoctlFileStringWriter : public FileStringWriter
{
public:
    IoctlFileStringWriter(const std::wstring& path, DWORD disposition);
    ~IoctlFileStringWriter() override;

    void write(const std::string& text) override;
};

} // namespace Navtask
} // namespace Vantrel
