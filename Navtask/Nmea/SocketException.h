#pragma once

// A Windows Sockets failure of the UDP NMEA output: the socket error number and a message.

#include <cstdint>
#include <exception>
#include <string>

namespace Vantrel
{
namespace WindowsMobile
{
namespace Net
{

class SocketException : public std::exception
{
public:
    SocketException(std::uint32_t errorCode, const std::string& message)
        : message(message), code(errorCode)
    {
    }

    const char* what() const noexcept override { return message.c_str(); }
    virtual std::uint32_t errorCode() const { return code; }

private:
    std::string message;
    std::uint32_t code;
};

} // namespace Net
} // namespace WindowsMobile
} // namespace Vantrel
