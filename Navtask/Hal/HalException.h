#pragma once

// A failure of the hardware layer: a HAL error code and the system's or driver's error behind it.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

enum HalError : std::uint32_t
{
    HAL_ERROR_DRIVER = 1,        // the driver-specific error, met for the second time
    HAL_ERROR_READ = 2,          // reading the port failed
    HAL_ERROR_WRITE = 3,         // writing the port failed
    HAL_ERROR_COMM = 4,          // a communication error on the port
    HAL_ERROR_CONFIGURATION = 5, // no such read strategy, or one the configuration cannot run
    HAL_ERROR_NOT_FOUND = 9,     // no NMEA processor under the id
};

class HalException : public std::runtime_error
{
public:
    // nativeError: 0 when there is none.
    HalException(std::uint32_t code, std::uint32_t nativeError);

    const char* what() const noexcept override { return text.c_str(); }
    std::uint32_t code() const { return code_; }
    std::uint32_t nativeError() const { return nativeError_; }

private:
    std::string text;
    std::uint32_t code_;
    std::uint32_t nativeError_;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
