#pragma once

// The control task's version as its program file states it in its version resource.

#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// The program file whose version the info sentences carry.
constexpr wchar_t PROGRAM_FILE_NAME[] = L"Navtask.exe";

// "major.minor.build.revision" of the file's fixed version; empty when the file or its
// version resource cannot be read.
std::string fileVersionText(const std::wstring& path);

// The named file in the running program's own folder; never a search-path lookup, so no other
// copy of the file is ever read.
std::wstring besideProgram(const std::wstring& name);

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
