#pragma once

// The chip line's silences in the syslog: while the HAL runs the chip sends at least its
// heartbeat every second, so a line without a byte for two seconds has gone silent. The log
// hears of it once when the main loop notices, and once with its length when bytes come again.

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

class LineSilence
{
public:
    static constexpr std::uint32_t kSilentMs = 2000;

    // Once per pass of the main loop: the time (ms), whether chip bytes came, whether the HAL
    // runs. A stopped HAL forgets the line: its next start waits for the chip's first byte.
    void pass(std::uint32_t nowMs, bool bytes, bool halRunning);

private:
    bool heard_ = false; // a byte since the HAL started
    bool silent_ = false;
    std::uint32_t lastMs_ = 0; // the last byte's pass
};

} // namespace Navtask
} // namespace Vantrel
