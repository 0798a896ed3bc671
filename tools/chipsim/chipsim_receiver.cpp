#include "tools/chipsim/chipsim_receiver.h"

#include <random>

namespace VnChipSim
{

namespace
{
const i32 kOscillatorSpreadPpb = 1000; // a TCXO's offset: about 1 ppm either way
const u32 kStartMsSpread = 86400000;   // the chip's count at power-on: up to a day
// A TCXO follows its temperature at a few ppb per kelvin; a room's slow cycle moves it by at most
// about 3 ppb a minute, over a quarter to a half of an hour.
const double kWanderRatePpbPerMin[2] = {0.5, 3.0}; // steepest slope of the wander
const double kWanderPeriodS[2] = {900.0, 2400.0};
const double kSecondsPerMin = 60.0;
const double kTwoPi = 6.283185307179586;
} // namespace

ReceiverDraw drawReceiver(u32 seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<i32> ppb(-kOscillatorSpreadPpb, kOscillatorSpreadPpb);
    std::uniform_int_distribution<u32> start(0, kStartMsSpread);
    ReceiverDraw d;
    d.oscillatorPpb = ppb(rng);
    d.startMs = start(rng);
    // Drawn after the offset and the count, which stay what the seed gave before.
    std::uniform_real_distribution<double> rate(kWanderRatePpbPerMin[0], kWanderRatePpbPerMin[1]);
    std::uniform_real_distribution<double> period(kWanderPeriodS[0], kWanderPeriodS[1]);
    std::uniform_real_distribution<double> phase(0.0, kTwoPi);
    const double steepest = rate(rng) / kSecondsPerMin;
    d.wander.periodS = period(rng);
    d.wander.amplitudePpb = steepest * d.wander.periodS / kTwoPi;
    d.wander.phaseRad = phase(rng);
    return d;
}

ClockConfig withDraw(ClockConfig clock, const ReceiverDraw& draw)
{
    clock.oscillatorPpb = draw.oscillatorPpb;
    clock.startMs = draw.startMs;
    clock.wander = draw.wander;
    return clock;
}

double cn0FromStrength(double strengthDbm)
{
    return strengthDbm - kNoiseFloorDbmHz;
}

ReceiverTruth::ReceiverTruth(const SignalSource& sky, const ChipClock& clock,
                             const ReceiverSetup& setup)
    : sky_(sky), clock_(clock), setup_(setup)
{
}

GpsSeconds ReceiverTruth::gpsAt(TickTime tick) const
{
    return setup_.gpsAtPowerOn + clock_.trueSeconds(tick / clock_.config().sampleClockHz);
}

// The mixer runs off the chip's oscillator: a fast oscillator lowers every frequency the chip
// sees by L1 x offset (so the phase by L1 x the time the chip has run ahead), and the chip counts
// that against its own (fast) seconds.
bool ReceiverTruth::seen(u8 prn, TickTime tick, SeenSignal& out) const
{
    const long double sinceOn = clock_.trueSeconds(tick / clock_.config().sampleClockHz);
    SatSignal s;
    if (!sky_.signalAt(prn, setup_.gpsAtPowerOn + sinceOn, s))
    {
        return false;
    }
    const long double offset = clock_.offsetAt(sinceOn);
    out.transmitTime = s.transmitTime;
    out.carrierCycles = s.carrierCycles - kL1Hz * clock_.aheadS(sinceOn);
    out.dopplerHz = static_cast<double>((s.dopplerHz - kL1Hz * offset) / (1.0L + offset));
    out.strengthDbm = s.strengthDbm;
    out.cn0DbHz = cn0FromStrength(s.strengthDbm);
    return true;
}

} // namespace VnChipSim
