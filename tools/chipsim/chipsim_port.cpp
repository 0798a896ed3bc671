#include "tools/chipsim/chipsim_port.h"

#include <algorithm>

#include "tools/chipsim/chipsim_chip.h"

namespace VnChipSim
{

namespace
{
const u32 kBackwards = 0x80000000u; // a step of half the clock's range or more goes back
} // namespace

InProcessPort::InProcessPort(Chip& chip, Deliver deliver, u32 startMs)
    : chip_(chip), deliver_(std::move(deliver)), nowMs_(startMs), nowNs_(chip.nowTrueNs())
{
}

void InProcessPort::write(const u8* bytes, std::size_t count)
{
    chip_.receive(bytes, count);
    deliverOutput();
}

void InProcessPort::runToMs(u32 hostMs)
{
    const u32 step = hostMs - nowMs_;
    if (step >= kBackwards)
    {
        return;
    }
    const u64 target = nowNs_ + static_cast<u64>(step) * kNsPerMs;
    while (chip_.hasEvent() && chip_.nextEventTrueNs() <= target)
    {
        chip_.advanceTo(chip_.nextEventTrueNs());
        deliverOutput();
    }
    chip_.advanceTo(target);
    nowMs_ = hostMs;
    nowNs_ = target;
    deliverOutput();
}

bool InProcessPort::nextEventMs(u32* hostMs) const
{
    if (!chip_.hasEvent())
    {
        return false;
    }
    const u64 ahead = chip_.nextEventTrueNs() - std::min(nowNs_, chip_.nextEventTrueNs());
    *hostMs = nowMs_ + static_cast<u32>((ahead + kNsPerMs - 1) / kNsPerMs);
    return true;
}

void InProcessPort::splitAtRandom(u32 seed)
{
    randomSplit_ = true;
    random_.seed(seed);
}

// Answers the engine makes while taking a slice are queued and go out after this batch, in order.
void InProcessPort::deliverOutput()
{
    if (delivering_)
    {
        return;
    }
    delivering_ = true;
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; } // also when the engine throws out of a delivery
    } done{delivering_};
    while (chip_.hasOutput())
    {
        const std::vector<u8> bytes = chip_.takeOutput();
        std::uniform_int_distribution<std::size_t> length(1, kMaxSlice);
        for (std::size_t at = 0; at < bytes.size();)
        {
            const std::size_t want = randomSplit_ ? length(random_) : std::size_t{kMaxSlice};
            const std::size_t n = std::min(want, bytes.size() - at);
            deliver_(bytes.data() + at, static_cast<i16>(n));
            at += n;
        }
    }
}

} // namespace VnChipSim
