#pragma once

// One place NMEA text goes to. A writer takes the text's bytes exactly as they are: no
// terminator, no line ending, nothing added. Write failures are not reported.

#include <string>

namespace Vantrel
{
namespace Navtask
{

class IStringWriter
{
public:
    virtual ~IStringWriter() = default;
    virtual void write(const std::string& text) = 0;
};

} // namespace Navtask
} // namespace Vantrel
