// The receiver a satellite channel sits in: how the chip's clocks relate to GPS time, and what a
// satellite's signal looks like as the chip's oscillator sees it. The oscillator's offset, the
// chip's millisecond count at power-on (so the chip-to-GPS offset) and the GPS time of power-on
// come from the scenario and a seed; nothing here is known to the engine.
#pragma once

#include "vntypes.h"
#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_signal.h"

namespace VnChipSim
{

// Chip sample ticks as a real number: whole ticks since power-on and the fraction past the last.
using TickTime = long double;

const double kL1Hz = 1575.42e6;

struct ReceiverSetup
{
    GpsSeconds gpsAtPowerOn = 0; // true GPS time when the chip's true time was 0
};

// A receiver drawn from a seed: an oscillator within about 1 ppm that wanders slowly, and an
// unknown millisecond count.
struct ReceiverDraw
{
    i32 oscillatorPpb; // at power-on
    u32 startMs;
    OscillatorWander wander;
};
ReceiverDraw drawReceiver(u32 seed);
// The chip configuration's clock with the draw applied.
ClockConfig withDraw(ClockConfig clock, const ReceiverDraw& draw);

// A satellite's signal at a chip tick, in the chip's own terms.
struct SeenSignal
{
    GpsSeconds transmitTime;   // true transmit time of the code arriving at the tick
    long double carrierCycles; // carrier phase as the chip's mixer sees it (Doppler and oscillator)
    double dopplerHz;          // the rate of that phase, per chip second
    double strengthDbm;
    double cn0DbHz;
};

class ReceiverTruth
{
public:
    ReceiverTruth(const SignalSource& sky, const ChipClock& clock, const ReceiverSetup& setup);

    GpsSeconds gpsAt(TickTime tick) const;
    bool seen(u8 prn, TickTime tick, SeenSignal& out) const;
    u8 navBit(u8 prn, GpsSeconds transmitTime) const { return sky_.navBitAt(prn, transmitTime); }
    const ChipClock& clock() const { return clock_; }

private:
    const SignalSource& sky_;
    const ChipClock& clock_;
    ReceiverSetup setup_;
};

// The noise density the chip's readings are scaled to, the one every report (search, bits,
// tracking) scales its noise by. The chip reads a power of 1 per coherent ms over the noise of one
// coherent sum as -140 dBm: a C/N0 of 30 dB-Hz (1 per ms is 1000 Hz) reads -140 dBm. Its 2-D bit
// search's strength scale is the mean magnitude of a bit's sum at this density to 0.01 dB. It is
// kT at room temperature (-174 dBm/Hz) with a front end's 4 dB noise figure.
const double kNoiseFloorDbmHz = -170.0;

// C/N0 from a strength at the antenna.
double cn0FromStrength(double strengthDbm);

} // namespace VnChipSim
