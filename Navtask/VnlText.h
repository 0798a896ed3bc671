#pragma once

// A fixed narrow text on the "vnl" channel at the information level, byte for byte, as the
// engine's own lines are written: no line end is added.

#include "Navtask/Diagnostics/LogChannels.h"

#include <string>

namespace Vantrel
{
namespace Navtask
{

inline void writeVnlText(const std::string& text)
{
    Logging::Log& log = vnlLog();
    if (!log.isEnabled(LogLevel::info))
    {
        return;
    }
    std::wstring line;
    for (char c : text)
    {
        line.push_back(static_cast<unsigned char>(c));
    }
    log.write(LogLevel::info, line);
}

} // namespace Navtask
} // namespace Vantrel
