/*
 * Tracks gaps in the chip's bytes, one call per main-loop pass, and logs a warning once when a gap
 * reaches kSilentMs after a first byte, then once more with the gap's length when bytes resume.
 */
#include "Navtask/LineSilence.h"

#include "Navtask/Diagnostics/LogChannels.h"

namespace Vantrel
{
namespace Navtask
{

void LineSilence::pass(std::uint32_t nowMs, bool bytes, bool halRunning)
{
    // A stopped HAL clears both flags, so after a restart no silence is reported until the chip's
    // first byte.
    if (!halRunning)
    {
        heard_ = false;
        silent_ = false;
        return;
    }
    // Unsigned subtraction stays right across the millisecond counter's wrap: lastMs_ 0xFFFFFF00
    // and nowMs 0x100 give 512.
    const std::uint32_t quietMs = nowMs - lastMs_;
    if (bytes)
    {
        if (silent_)
        {
            logLine(navtaskLog(), LogLevel::warning,
                    [&](std::wostream& line)
                    { line << L"Chip line: bytes again after " << quietMs << L" ms of silence"; });
        }
        heard_ = true;
        silent_ = false;
        lastMs_ = nowMs;
        return;
    }
    // The silent_ test keeps this to one warning per gap.
    if (heard_ && !silent_ && quietMs >= kSilentMs)
    {
        silent_ = true;
        logLine(navtaskLog(), LogLevel::warning,
                [&](std::wostream& line)
                { line << L"Chip line silent: no byte for " << quietMs << L" ms"; });
    }
}

} // namespace Navtask
} // namespace Vantrel
