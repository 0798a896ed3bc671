/*
 * Implements the fake host. Each constructed host becomes the current one and remembers the one
 * before, so the static memAlloc and memFree always act on the newest host, and its destructor
 * restores the previous one. Each callback appends the engine's call to its own record.
 * Allocations are tracked in a map from pointer to size, and a countdown can make one of them
 * fail. EngineStopped records every reason and throws on an assertion stop, while LoggerScope
 * installs its logger process-wide for its lifetime.
 */
#include "FakeHost.h"

#include <cstdlib>

namespace VnTest
{

// Null until a host exists; while it is null, memAlloc returns null and memFree does nothing.
FakeHost* FakeHost::current_ = nullptr;

FakeHost::FakeHost() : previous_(current_)
{
    current_ = this;
}

FakeHost::~FakeHost()
{
    // Blocks the engine never freed are released here, so a leak in one test does not outlive its
    // host.
    for (auto& block : blocks_)
    {
        std::free(block.first);
    }
    current_ = previous_;
}

std::string FakeHost::logText() const
{
    std::string all;
    for (const auto& text : logTexts_)
    {
        all += text;
    }
    return all;
}

std::size_t FakeHost::loggedCount(const std::string& piece) const
{
    std::size_t count = 0;
    for (const std::string& text : logTexts_)
    {
        // This counts texts, not occurrences: a text holding the piece twice counts once, and a
        // piece split across two texts counts zero.
        count += text.find(piece) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::size_t FakeHost::liveBytes() const
{
    std::size_t bytes = 0;
    for (const auto& block : blocks_)
    {
        bytes += block.second;
    }
    return bytes;
}

void* FakeHost::memAlloc(u32 size)
{
    FakeHost* host = current_;
    if (!host)
    {
        return nullptr;
    }
    // The countdown works like this: with 2, the next call drops it to 1 and allocates, and the
    // one after reaches 0 and returns null. It then stays 0, so later calls succeed, and a failed
    // call is not counted in allocations_.
    if (host->failIn_ != 0 && --host->failIn_ == 0)
    {
        return nullptr;
    }
    // A zero size still gets a distinct block, recorded with size 0, so liveBytes is unchanged.
    void* block = std::malloc(size ? size : 1);
    if (block)
    {
        host->blocks_[block] = size;
        ++host->allocations_;
    }
    return block;
}

void FakeHost::memFree(void* block)
{
    FakeHost* host = current_;
    if (!host || !block)
    {
        return;
    }
    auto it = host->blocks_.find(block);
    if (it == host->blocks_.end())
    {
        ++host->unknownFrees_; // never hand a foreign pointer to free()
        return;
    }
    host->blocks_.erase(it);
    std::free(block);
}

void FakeHost::WriteAsic(const u8* bytes, u16 count)
{
    chipWrites_.emplace_back(reinterpret_cast<const char*>(bytes), count);
}

void FakeHost::LogOutput(const char* text)
{
    logTexts_.emplace_back(text);
}

void FakeHost::SetWakeupTimer(u32 ms, u8 flag)
{
    wakeups_.push_back(Wakeup{ms, flag});
}

void FakeHost::NvWrite(u32 phase, const u8* bytes, i16 count)
{
    std::string data;
    if (bytes && count > 0)
    {
        // With a null pointer or a non-positive count the bytes stay empty, but the count is kept
        // as given.
        data.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    }
    nvWrites_.push_back(NvCall{phase, data, count});
}

void FakeHost::EngineStopped(u32 reason)
{
    stopReasons_.push_back(reason);
    if (reason == VN_STOP_ASSERTION)
    {
        // The reason is already recorded; the log text becomes the message only if it starts with
        // "Assertion failed".
        const std::string last = logTexts_.empty() ? std::string() : logTexts_.back();
        throw EngineAssertion(
            last.compare(0, 16, "Assertion failed") == 0 ? last : std::string("engine assertion"));
    }
}

LoggerScope::LoggerScope(FakeHost& host) : log_(&host)
{
    VnLog::Set(&log_);
}

LoggerScope::~LoggerScope()
{
    VnLog::Set(nullptr);
}

void LoggerScope::enable(u32 facilityMask, u8 priorityMask)
{
    log_.SetFacilityMask(facilityMask);
    log_.SetPriorityMask(priorityMask);
}

} // namespace VnTest
