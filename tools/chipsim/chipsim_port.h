// The chip joined to an engine in the same process, on a virtual clock in milliseconds that
// wraps like the host's. Bytes the engine wrote go in through write(); the chip's answers come
// out through the delivery function as they are made, in slices of at most 160 bytes (the most
// the engine takes at once), or in slices of random length on request.
//
//     VnChipSim::InProcessPort port(chip, [&](const u8* b, i16 n) { engine->RxAsicData(b, n); });
//     port.write(bytes, count);          // what the engine wrote, at the current time
//     u32 next;
//     if (port.nextEventMs(&next)) ...   // when the chip will next say something
//     port.runToMs(host.timeMs());       // the chip catches up, delivering as it goes
#pragma once

#include <functional>
#include <random>
#include <vector>

#include "vntypes.h"

namespace VnChipSim
{

class Chip;

class InProcessPort
{
public:
    using Deliver = std::function<void(const u8* bytes, i16 count)>;
    enum
    {
        kMaxSlice = 160,
    };

    // The virtual clock starts at startMs, at the chip's current time.
    InProcessPort(Chip& chip, Deliver deliver, u32 startMs = 0);

    void write(const u8* bytes, std::size_t count);
    void write(const std::vector<u8>& bytes) { write(bytes.data(), bytes.size()); }

    // Moves the clock forward to hostMs (a time behind the clock is ignored).
    void runToMs(u32 hostMs);
    void runForMs(u32 ms) { runToMs(nowMs_ + ms); }
    u32 nowMs() const { return nowMs_; }
    // The clock reading (rounded up) of the chip's next event; false when it has none.
    bool nextEventMs(u32* hostMs) const;

    // Answers go out in slices of 1..160 bytes cut at random.
    void splitAtRandom(u32 seed);

private:
    void deliverOutput();

    Chip& chip_;
    Deliver deliver_;
    u32 nowMs_;
    u64 nowNs_; // the chip's true time at nowMs_
    bool randomSplit_ = false;
    std::mt19937 random_;
    bool delivering_ = false;
};

} // namespace VnChipSim
