#pragma once

// A failed system call: the calling thread's last error, taken at construction, with the
// system's text for it.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vantrel
{

class Win32Exception : public std::runtime_error
{
public:
    Win32Exception();

    const char* what() const noexcept override { return text.c_str(); }
    std::uint32_t error() const { return error_; }

private:
    std::string text;
    std::uint32_t error_;
};

} // namespace Vantrel
