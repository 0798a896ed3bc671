// The chip clock's mapping between true and chip time, steady and with the oscillator wandering.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_receiver.h"

namespace
{

using VnChipSim::ChipClock;
using VnChipSim::ClockConfig;

ClockConfig steady(i32 ppb)
{
    ClockConfig c;
    c.oscillatorPpb = ppb;
    return c;
}

ClockConfig wandering(i32 ppb, double amplitudePpb, double periodS, double phaseRad)
{
    ClockConfig c = steady(ppb);
    c.wander.amplitudePpb = amplitudePpb;
    c.wander.periodS = periodS;
    c.wander.phaseRad = phaseRad;
    return c;
}

struct ClockCase
{
    const char* name;
    ClockConfig config;
};

const ClockCase kClocks[] = {
    {"steady fast", steady(935)},
    {"steady slow", steady(-980)},
    {"drawn receiver", VnChipSim::withDraw(ClockConfig(), VnChipSim::drawReceiver(4))},
    {"slow, steepest wander", wandering(-1000, 3.0 / 60 * 2400 / 6.283185307179586, 2400, 1.0)},
    {"fast, falling wander", wandering(1000, 19.0, 900, 4.0)},
};

const u64 kTimesNs[] = {0,
                        1,
                        999999999,
                        1000000000,
                        123456789012ull,
                        3600000000007ull,
                        3 * 86400000000000ull + 1,
                        40 * 86400000000000ull + 999};

TEST(ChipClock, NanosecondsMapBothWaysExactly)
{
    for (const ClockCase& k : kClocks)
    {
        const ChipClock clock(k.config);
        for (const u64 t : kTimesNs)
        {
            SCOPED_TRACE(::testing::Message() << k.name << " at " << t << " ns");
            // True to chip and back: the first true nanosecond that reaches the same chip one.
            const u64 c = clock.chipNs(t);
            const u64 back = clock.trueNs(c);
            EXPECT_LE(back, t);
            EXPECT_EQ(clock.chipNs(back), c);
            EXPECT_TRUE(back == 0 || clock.chipNs(back - 1) < c);
            // Any chip nanosecond: reached at the true one given, not a nanosecond before.
            const u64 reached = clock.trueNs(t);
            EXPECT_GE(clock.chipNs(reached), t);
            EXPECT_TRUE(reached == 0 || clock.chipNs(reached - 1) < t);
            // Whole nanoseconds are the unrounded mapping rounded down (to its resolution).
            const long double exact = clock.chipSeconds(t / 1e9L) * 1e9L;
            EXPECT_GE(exact - c, -1e-4L);
            EXPECT_LT(exact - c, 1.0L + 1e-4L);
        }
    }
}

TEST(ChipClock, SecondsMapBothWaysAndTheOffsetIsTheRateOfThePhase)
{
    for (const ClockCase& k : kClocks)
    {
        const ChipClock clock(k.config);
        for (const long double t : {0.0L, 0.5L, 59.9L, 1234.5678L, 86400.25L, 3456789.0L})
        {
            SCOPED_TRACE(::testing::Message()
                         << k.name << " at " << static_cast<double>(t) << " s");
            EXPECT_NEAR(clock.trueSeconds(clock.chipSeconds(t)), t, 1e-12L);
            const long double h = 1e-3L;
            const long double rate = (clock.aheadS(t + h) - clock.aheadS(t - h)) / (2 * h);
            EXPECT_NEAR(rate, clock.offsetAt(t), 1e-15L);
        }
    }
}

TEST(ChipClock, ASteadyOscillatorGainsWholeNanoseconds)
{
    const ChipClock slow(steady(-980));
    EXPECT_EQ(slow.chipNs(3 * 1000000000ull), 3 * 1000000000ull - 3 * 980);
    EXPECT_EQ(slow.chipNs(1), 0u); // 1 - 980e-9 ns: not yet a chip nanosecond
    EXPECT_EQ(slow.offsetAt(1e6L), -980e-9L);
}

TEST(ChipClock, TheWanderMovesTheOffsetFromItsValueAtPowerOn)
{
    const ChipClock clock(wandering(500, 10.0, 1200, 0.0));
    EXPECT_NEAR(static_cast<double>(clock.offsetAt(0)), 500e-9, 1e-18);
    EXPECT_NEAR(static_cast<double>(clock.offsetAt(300)), 510e-9, 1e-15); // a quarter period
    EXPECT_NEAR(static_cast<double>(clock.offsetAt(900)), 490e-9, 1e-15);
    EXPECT_NEAR(static_cast<double>(clock.aheadS(1200)), 500e-9 * 1200, 1e-15); // a whole cycle
}

ClockConfig sampling(double fs)
{
    ClockConfig c;
    c.sampleClockHz = fs;
    return c;
}

// Whole-Hz rates and a front end's fractional one (type 2: 16367667 x 49249 / 11008 Hz).
const double kRates[] = {16367667.0, 72000000.0, 73227764.5424237};
// tickAt's long double at 40 days: chip ns x fs is 2^77, its last bit 1e-5 tick.
const double kTickResolution = 1e-4;

TEST(ChipClock, TicksAndTheirEdgesFollowTheRateToItsFraction)
{
    for (const double fs : kRates)
    {
        const ChipClock clock(sampling(fs));
        for (const u64 t : kTimesNs)
        {
            SCOPED_TRACE(::testing::Message() << fs << " Hz at " << t << " ns");
            const u64 tick = clock.ticks(t);
            // The tick count is the rate's, not a whole-Hz rate's: within a tick of chip time x fs.
            EXPECT_NEAR(static_cast<double>(clock.tickAt(t) - tick), 0.5, 0.5 + kTickResolution);
            // A tick's edge is the first chip nanosecond that counts it.
            const u64 edge = clock.tickChipNs(tick);
            EXPECT_LE(edge, t);
            EXPECT_EQ(clock.ticks(edge), tick);
            EXPECT_TRUE(edge == 0 || clock.ticks(edge - 1) == tick - 1);
            EXPECT_GT(clock.tickChipNs(tick + 1), t);
            // The edge at or after a time, and how far past that time it lies.
            const ChipClock::Edge next = clock.edgeAtOrAfter(t);
            const long double pastTicks = next.tick - clock.tickAt(t);
            EXPECT_EQ(next.tick, edge == t ? tick : tick + 1);
            const double steps = static_cast<double>(pastTicks * VnChipSim::kTickFractionSteps);
            EXPECT_NEAR(steps - next.fractionPast, 0.5, 0.5 + kTickResolution) << steps;
        }
    }
    // A day at the fractional rate counts its fraction: 46865 ticks more than at the whole Hz.
    const ChipClock fractional(sampling(kRates[2]));
    EXPECT_EQ(fractional.ticks(86400 * VnChipSim::kNsPerSecond), 6326878856465ull);
}

TEST(ChipClock, ASampleClockOutsideItsRangeIsRefused)
{
    for (const double fs : {0.0, -72e6, 4294967296.0, static_cast<double>(NAN), 1e-12})
    {
        EXPECT_THROW(ChipClock{sampling(fs)}, std::invalid_argument) << fs;
    }
    EXPECT_NO_THROW(ChipClock(sampling(4294967295.5)));
}

TEST(ChipClock, ABadWanderIsRefused)
{
    EXPECT_THROW(ChipClock(wandering(0, 5.0, 0.0, 0.0)), std::invalid_argument);
    EXPECT_THROW(ChipClock(wandering(0, 5.0, -60.0, 0.0)), std::invalid_argument);
    EXPECT_THROW(ChipClock(wandering(0, NAN, 600.0, 0.0)), std::invalid_argument);
    EXPECT_NO_THROW(ChipClock(wandering(0, 0.0, 0.0, 0.0))); // no wander: no period needed
}

} // namespace
