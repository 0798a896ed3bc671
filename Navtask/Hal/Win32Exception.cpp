#include "Navtask/Hal/Win32Exception.h"

#include <windows.h>

#include <cstdio>

namespace Vantrel
{

namespace
{

// The system's message in the ANSI code page, as the system gives it; empty when it has none.
std::string systemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length != 0 && buffer != nullptr)
    {
        int bytes = WideCharToMultiByte(CP_ACP, 0, buffer, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
        if (bytes > 0)
        {
            message.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_ACP, 0, buffer, static_cast<int>(length), &message[0], bytes,
                                nullptr, nullptr);
        }
    }
    if (buffer != nullptr)
        LocalFree(buffer);
    return message;
}

std::string formatText(DWORD error)
{
    char code[16];
    std::snprintf(code, sizeof code, "%lx", static_cast<unsigned long>(error));
    std::string text = std::string("system error: 0x") + code;
    std::string message = systemMessage(error);
    if (!message.empty())
        text += ": " + message;
    return text;
}

} // namespace

Win32Exception::Win32Exception() : std::runtime_error(std::string()), error_(GetLastError())
{
    text = formatText(error_);
}

} // namespace Vantrel
