/*
 * Tests how IStopwatch adds up measured periods, first with a scripted counter and then with the
 * real Stopwatch against Sleep. ScriptedStopwatch overrides readCounter to hand out queued
 * readings and count the calls. This lets each test check exactly when start, stop and
 * elapsedTicks read the counter.
 */
#include "Navtask/Diagnostics/Stopwatch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <deque>

namespace
{

using Vantrel::Diagnostics::IStopwatch;

// A counter that returns scripted readings.
class ScriptedStopwatch : public IStopwatch
{
public:
    std::deque<std::int64_t> readings;
    int reads = 0;

protected:
    // Each test must queue at least as many readings as reads it causes; front on an empty deque
    // is undefined.
    void readCounter(std::int64_t& ticks) override
    {
        ++reads;
        ticks = readings.front();
        readings.pop_front();
    }
};

TEST(Stopwatch, PeriodsAccumulateAndARunningPeriodCountsWithoutStopping)
{
    ScriptedStopwatch watch;
    // A watch that was never started reads nothing; the queue is still empty here.
    EXPECT_EQ(watch.elapsedTicks(), 0); // never started
    // start reads 100 and stop reads 110, giving 10. The restart reads 200. elapsedTicks while
    // running reads 230: 10 + 30 = 40. stop reads 250: 10 + 50 = 60. That makes five reads.
    watch.readings = {100, 110, 200, 230, 250};
    watch.start();
    watch.start(); // already running: no reading
    watch.stop();
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsedTicks(), 10);
    watch.start();
    EXPECT_EQ(watch.elapsedTicks(), 40);
    EXPECT_TRUE(watch.isRunning());
    watch.stop();
    EXPECT_EQ(watch.elapsedTicks(), 60);
    EXPECT_EQ(watch.reads, 5);
    EXPECT_FLOAT_EQ(watch.elapsedMs(), IStopwatch::ticksToMs(std::int64_t{60}));
}

TEST(Stopwatch, AStopWhileIdleOnlyReadsAndResetClearsEverything)
{
    ScriptedStopwatch watch;
    // The idle stop takes 5 and adds nothing. The start at 0 and stop at 50 give 50.
    watch.readings = {5, 0, 50};
    watch.stop();
    EXPECT_EQ(watch.elapsedTicks(), 0);
    watch.start();
    watch.stop();
    EXPECT_EQ(watch.elapsedTicks(), 50);
    watch.reset();
    EXPECT_EQ(watch.elapsedTicks(), 0);
    EXPECT_FALSE(watch.isRunning());
}

TEST(Stopwatch, ThePerformanceCounterMeasuresSleeps)
{
    ASSERT_TRUE(IStopwatch::isSupported());
    ASSERT_GT(IStopwatch::frequency(), 0);
    // One second of ticks is 1000 ms.
    EXPECT_FLOAT_EQ(IStopwatch::ticksToMs(static_cast<double>(IStopwatch::frequency())), 1000.0f);

    Vantrel::Diagnostics::Stopwatch watch;
    watch.start();
    Sleep(10);
    watch.stop();
    Sleep(30); // not measured
    watch.start();
    Sleep(20);
    watch.stop();
    // 10 + 20 ms are measured and the 30 ms gap is not. The lower bound of 25 allows sleeps that
    // end early.
    EXPECT_GE(watch.elapsedMs(), 25.0f);
    EXPECT_LT(watch.elapsedMs(), 1000.0f);
}

} // namespace
