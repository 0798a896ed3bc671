/*
 * Turns a Win32 error code into text. systemMessage asks FormatMessageA for the system's message
 * in a buffer the system allocates, and systemErrorText puts the code in hex in front of it.
 */
#include "Navtask/Diagnostics/SystemMessage.h"

#include <windows.h>

#include <cstdio>

namespace Vantrel
{

std::string systemMessage(std::uint32_t code)
{
    char* text = nullptr;
    // Language 0: the system's own search order, so a code it knows always gets a text.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr)
    {
        message.assign(text, length);
    }
    // Releases the buffer FormatMessageA allocated, once its text has been copied into message.
    LocalFree(text);
    return message;
}

std::string systemErrorText(std::uint32_t code)
{
    char hex[16];
    // Example: code 5 gives "system error: 0x5". The 16 bytes hold all 8 hex digits of a 32-bit
    // code.
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
    std::string text = std::string("system error: 0x") + hex;
    const std::string message = systemMessage(code);
    if (!message.empty())
    {
        text += ": " + message;
    }
    return text;
}

} // namespace Vantrel
