// The receiver a seed draws, and the satellite's signal as its wandering oscillator shows it.
#include <gtest/gtest.h>

#include <cmath>

#include "FakeSky.h"
#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_receiver.h"

namespace
{

using ChipSimTestKit::FakeSky;
using VnChipSim::ChipClock;
using VnChipSim::GpsSeconds;
using VnChipSim::ReceiverDraw;
using VnChipSim::SeenSignal;

const GpsSeconds kPowerOn = 3364 * 604800.0L + 518700.0L;
const u8 kPrn = 7;
const double kTwoPi = 6.283185307179586;

TEST(Receiver, TheSameSeedDrawsTheSameReceiverWithinATcxosBounds)
{
    for (u32 seed = 1; seed <= 200; ++seed)
    {
        SCOPED_TRACE(seed);
        const ReceiverDraw a = VnChipSim::drawReceiver(seed);
        const ReceiverDraw b = VnChipSim::drawReceiver(seed);
        EXPECT_EQ(a.oscillatorPpb, b.oscillatorPpb);
        EXPECT_EQ(a.startMs, b.startMs);
        EXPECT_EQ(a.wander.amplitudePpb, b.wander.amplitudePpb);
        EXPECT_EQ(a.wander.periodS, b.wander.periodS);
        EXPECT_EQ(a.wander.phaseRad, b.wander.phaseRad);
        EXPECT_LE(std::abs(a.oscillatorPpb), 1000);
        // Never steeper than 3 ppb a minute, and never steady.
        const double steepestPerMin = a.wander.amplitudePpb * kTwoPi / a.wander.periodS * 60;
        EXPECT_LE(steepestPerMin, 3.0 + 1e-9);
        EXPECT_GE(steepestPerMin, 0.5 - 1e-9);
        const ReceiverDraw other = VnChipSim::drawReceiver(seed + 1);
        EXPECT_NE(a.wander.phaseRad, other.wander.phaseRad);
    }
    // The offset and count at power-on are what the seed gave before the wander was drawn.
    EXPECT_EQ(VnChipSim::drawReceiver(1).oscillatorPpb, -166);
    EXPECT_EQ(VnChipSim::drawReceiver(4).oscillatorPpb, 935);
}

class ReceiverOnFakeSky : public ::testing::Test
{
protected:
    ReceiverOnFakeSky() : sky(kPowerOn), clock(config()), truth(sky, clock, setup())
    {
        sky.add(kPrn, 21000e3L, -350.0L, -130.0);
    }
    // A fast oscillator at its steepest wander: 3 ppb a minute at power-on.
    static VnChipSim::ClockConfig config()
    {
        VnChipSim::ClockConfig c;
        c.sampleClockHz = 16367667;
        c.oscillatorPpb = 935;
        c.wander.periodS = 1200;
        c.wander.amplitudePpb = 3.0 / 60 * 1200 / kTwoPi;
        return c;
    }
    static VnChipSim::ReceiverSetup setup()
    {
        VnChipSim::ReceiverSetup s;
        s.gpsAtPowerOn = kPowerOn;
        return s;
    }
    SeenSignal seenAtChipS(long double chipS) const
    {
        SeenSignal s;
        EXPECT_TRUE(truth.seen(kPrn, chipS * clock.config().sampleClockHz, s));
        return s;
    }

    FakeSky sky;
    ChipClock clock;
    VnChipSim::ReceiverTruth truth;
};

// Second by second over a minute of chip time, the carrier's change is the Doppler's integral
// (Simpson's rule over each second), and the minute's change is their sum: no slip, and the
// Doppler follows the oscillator as it wanders.
TEST_F(ReceiverOnFakeSky, TheCarrierIntegratesTheDopplerOverAMinuteOfWander)
{
    const long double start = 7.25L;
    long double integral = 0;
    for (int i = 0; i < 60; ++i)
    {
        const SeenSignal a = seenAtChipS(start + i);
        const SeenSignal m = seenAtChipS(start + i + 0.5L);
        const SeenSignal b = seenAtChipS(start + i + 1);
        const long double simpson = (a.dopplerHz + 4 * m.dopplerHz + b.dopplerHz) / 6;
        EXPECT_NEAR(static_cast<double>(b.carrierCycles - a.carrierCycles),
                    static_cast<double>(simpson), 0.05)
            << "second " << i;
        integral += simpson;
    }
    const SeenSignal first = seenAtChipS(start);
    const SeenSignal last = seenAtChipS(start + 60);
    EXPECT_NEAR(static_cast<double>(last.carrierCycles - first.carrierCycles),
                static_cast<double>(integral), 0.05);
    // The minute's wander moved the Doppler by about L1 x 3 ppb (downwards: the oscillator
    // speeds up).
    EXPECT_NEAR(last.dopplerHz - first.dopplerHz, -1575.42e6 * 3e-9, 0.3);
}

// A tick's transmit time is the sky's at the true time that tick is reached.
TEST_F(ReceiverOnFakeSky, ATicksTransmitTimeIsTheSkysAtTheTrueTimeOfTheTick)
{
    for (const long double tick : {0.0L, 12345.5L, 16367667.0L * 600 + 0.25L, 16367667.0L * 3600})
    {
        SCOPED_TRACE(static_cast<double>(tick));
        const GpsSeconds t = truth.gpsAt(tick);
        // To a report's resolution (1/256 tick); a GPS time of week 3364 resolves 0.12 ns.
        EXPECT_NEAR(static_cast<double>(clock.chipSeconds(t - kPowerOn) * 16367667.0L - tick), 0.0,
                    1.0 / 256);
        SeenSignal s;
        ASSERT_TRUE(truth.seen(kPrn, tick, s));
        VnChipSim::SatSignal direct;
        ASSERT_TRUE(sky.signalAt(kPrn, t, direct));
        EXPECT_EQ(s.transmitTime, direct.transmitTime);
    }
}

} // namespace
