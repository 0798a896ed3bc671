#pragma once

// What the host turns an engine assertion into: it leaves the engine call that raised it.

#include <stdexcept>
#include <string>

namespace Vantrel
{
namespace Navtask
{

class VnlException : public std::runtime_error
{
public:
    explicit VnlException(const std::string& text) : std::runtime_error(text) {}
};

} // namespace Navtask
} // namespace Vantrel
