#pragma once

// The program's fixed texts, loaded by id from the running program's string table.

#include "Orbfetch/resource.h"

#include <string>

namespace Vantrel
{
namespace Orbfetch
{

// The text of the id; empty when the table has none.
std::wstring loadText(unsigned id);

} // namespace Orbfetch
} // namespace Vantrel
