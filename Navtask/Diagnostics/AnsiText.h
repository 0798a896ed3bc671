#pragma once

// Wide text as narrow text in the system's ANSI code page, for the narrow file names, logs and
// sentences the host writes.

#include <string>

namespace Vantrel
{

// Every character converted, embedded nulls too; a character the code page lacks becomes its
// default character. Empty when the system cannot convert the text.
std::string toAnsi(const std::wstring& text);

} // namespace Vantrel
