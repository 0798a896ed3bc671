#pragma once

// A stored file that is never lost or half-written: the bytes go to a temporary file beside it
// ("<name>.tmp"), and only commit puts them in place, flushed to disk, replacing the old file in
// one step. A stream dropped without commit (a failed write, a write cut off, process exit)
// leaves the old file as it was and removes the temporary one.

#include <fstream>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class ReplacingFileStream : public std::ofstream
{
public:
    // Removes a stale temporary file and opens a new one, binary, shared for reading and
    // writing; check the stream's state for success.
    explicit ReplacingFileStream(const std::wstring& path);
    ~ReplacingFileStream() override;
    ReplacingFileStream(const ReplacingFileStream&) = delete;
    ReplacingFileStream& operator=(const ReplacingFileStream&) = delete;

    // After a good write: true when the file now holds what was written. Otherwise (or after a
    // failed write) the old file stays and false is returned. Either way the stream is done.
    bool commit();
    // Drops what was written; the old file stays.
    void discard();

    static std::wstring temporaryPath(const std::wstring& path);

private:
    bool replaceTarget();

    std::wstring target;
    std::wstring temporary;
    bool finished;
};

// The path in the ANSI code page, as the narrow file streams take it.
std::string toAnsiPath(const std::wstring& path);

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
