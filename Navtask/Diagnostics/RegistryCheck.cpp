#include "Navtask/Diagnostics/RegistryCheck.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace Vantrel
{
namespace Navtask
{

namespace
{
std::string systemMessage(LONG code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr)
        message.assign(text, length);
    LocalFree(text);
    return message;
}
} // namespace

void throwRegistryFailed(LONG code, const char* failureText)
{
    std::string what = std::string("\n") + failureText;
    const std::string message = systemMessage(code);
    if (!message.empty())
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
        what += "\nsystem error: 0x" + std::string(hex) + ": " + message;
    }
    throw std::runtime_error(what);
}

} // namespace Navtask
} // namespace Vantrel
