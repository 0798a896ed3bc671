/*
 * Reads the fixed version that a program file states in its version resource, as
 * "major.minor.build.revision", and builds the path of a file in the running program's own folder.
 * Both functions return an empty string on any failure instead of throwing.
 */
#include "Navtask/Hal/ProgramVersion.h"

#include "Navtask/Diagnostics/FilePath.h"

#include <windows.h>

#include <loki/SafeFormat.h>

#include <vector>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

std::string fileVersionText(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
    {
        return std::string();
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
    {
        return std::string();
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof *fixed)
    {
        return std::string();
    }
    std::string text;
    Loki::SPrintf(text, "%d.%d.%d.%d")(HIWORD(fixed->dwFileVersionMS))(LOWORD(
        fixed->dwFileVersionMS))(HIWORD(fixed->dwFileVersionLS))(LOWORD(fixed->dwFileVersionLS));
    return text;
}

std::wstring besideProgram(const std::wstring& name)
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
        {
            return std::wstring();
        }
        if (length < path.size())
        {
            const std::wstring program(path.data(), length);
            return joinPath(program.substr(0, program.find_last_of(L'\\')), name);
        }
        // A length equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, ...) and the call is repeated; only a shorter length is a complete path.
        path.resize(path.size() * 2);
    }
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
