#pragma once

// Interval timing on the performance counter, accumulated over several start/stop periods.
// No lock: the owner uses one stopwatch from one thread.

#include <cstdint>

namespace Vantrel
{
namespace Diagnostics
{

class IStopwatch
{
public:
    virtual ~IStopwatch() = default;

    bool isRunning() const { return running; }
    void start();
    void stop();
    void reset();
    std::int64_t elapsedTicks();
    float elapsedMs();

    // Counter ticks per second, asked once per process.
    static std::int64_t frequency();
    static bool isSupported();
    static float ticksToMs(std::int64_t ticks);
    static float ticksToMs(double ticks);

protected:
    virtual void readCounter(std::int64_t& ticks) = 0;

private:
    bool running = false;
    std::int64_t startTicks = 0;
    std::int64_t lastTicks = 0;
    std::int64_t accumulatedTicks = 0;
};

class Stopwatch : public IStopwatch
{
protected:
    void readCounter(std::int64_t& ticks) override;
};

} // namespace Diagnostics
} // namespace Vantrel
