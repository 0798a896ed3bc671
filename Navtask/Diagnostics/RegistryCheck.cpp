#include "Navtask/Diagnostics/RegistryCheck.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Navtask/Diagnostics/SystemMessage.h"

namespace Vantrel
{
namespace Navtask
{

void throwRegistryFailed(LONG code, const char* failureText)
{
    std::string what = std::string("\n") + failureText;
    const std::uint32_t error = static_cast<std::uint32_t>(code);
    // A code the system has no text for adds no line.
    if (!systemMessage(error).empty())
    {
        what += "\n" + systemErrorText(error);
    }
    throw std::runtime_error(what);
}

} // namespace Navtask
} // namespace Vantrel
