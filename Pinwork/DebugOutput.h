#pragma once

// Pinwork writes its diagnostics only to the debugger output.

namespace Vantrel
{
namespace Pinwork
{

// printf-style; wide strings are passed with %ls.
void debugPrint(const wchar_t* format, ...);

} // namespace Pinwork
} // namespace Vantrel
