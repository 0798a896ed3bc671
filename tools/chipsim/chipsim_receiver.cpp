#include "tools/chipsim/chipsim_receiver.h"

#include <random>

namespace VnChipSim
{

namespace
{
const double kPpbPerUnit = 1e9;
const i32 kOscillatorSpreadPpb = 1000; // a TCXO's offset: about 1 ppm either way
const u32 kStartMsSpread = 86400000;   // the chip's count at power-on: up to a day
const double kThermalNoiseDbmHz = -174.0;
const double kNoiseFigureDb = 2.0;
} // namespace

ReceiverDraw drawReceiver(u32 seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<i32> ppb(-kOscillatorSpreadPpb, kOscillatorSpreadPpb);
    std::uniform_int_distribution<u32> start(0, kStartMsSpread);
    ReceiverDraw d;
    d.oscillatorPpb = ppb(rng);
    d.startMs = start(rng);
    return d;
}

ClockConfig withDraw(ClockConfig clock, const ReceiverDraw& draw)
{
    clock.oscillatorPpb = draw.oscillatorPpb;
    clock.startMs = draw.startMs;
    return clock;
}

double cn0FromStrength(double strengthDbm)
{
    return strengthDbm - kThermalNoiseDbmHz - kNoiseFigureDb;
}

ReceiverTruth::ReceiverTruth(const SignalSource& sky, const ChipClock& clock,
                             const ReceiverSetup& setup)
    : sky_(sky), clock_(clock), setup_(setup)
{
}

// Chip time runs (1 + ppb) times as fast as true time.
GpsSeconds ReceiverTruth::gpsAt(TickTime tick) const
{
    const long double chipS = tick / clock_.config().sampleClockHz;
    return setup_.gpsAtPowerOn + chipS / (1.0L + clock_.config().oscillatorPpb / kPpbPerUnit);
}

// The mixer runs off the chip's oscillator: a fast oscillator lowers every frequency the chip
// sees by L1 x offset, and the chip counts that against its own (fast) seconds.
bool ReceiverTruth::seen(u8 prn, TickTime tick, SeenSignal& out) const
{
    const GpsSeconds t = gpsAt(tick);
    SatSignal s;
    if (!sky_.signalAt(prn, t, s))
    {
        return false;
    }
    const long double offset = clock_.config().oscillatorPpb / kPpbPerUnit;
    const long double sinceOn = t - setup_.gpsAtPowerOn;
    out.transmitTime = s.transmitTime;
    out.carrierCycles = s.carrierCycles - kL1Hz * offset * sinceOn;
    out.dopplerHz = static_cast<double>((s.dopplerHz - kL1Hz * offset) / (1.0L + offset));
    out.strengthDbm = s.strengthDbm;
    out.cn0DbHz = cn0FromStrength(s.strengthDbm);
    return true;
}

} // namespace VnChipSim
