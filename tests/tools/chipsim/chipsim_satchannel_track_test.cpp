// The engine's own tracking machine on a satellite channel: the machine programs the channel,
// triggers it on the window's code epoch and reads its track reports; what it hands to the
// measurement manager is checked against the sky the chip was given, and what its reports show
// of a replica off the satellite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "SatChannelFixture.h"
#include "vnmeaseng/dsp/vndsp_trk.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using VnChipSim::GpsSeconds;

const f64 kL1Hz = 1.57542e9;

// One second of navigation bits as a PLL record of the tracking machine holds them.
struct PllBits
{
    f64 timeTag;
    std::vector<u8> bits;
};

class SatTrackRun : public ChipSimTestKit::SatChannelTest
{
protected:
    // Tracks from the first bit edge after 0.3 s, with the window's Doppler exact.
    void track(u32 ms)
    {
        epoch = edgeArrivalAfter(kGpsAtPowerOn + 0.3L);
        win.plain.codeEpochS = localOfGps(epoch);
        win.plain.doppler = seenDopplerRatioAt(epoch);
        win.plain.flags = VnDspBase::kBitTimingFlag;
        dsp.reset(new VnDspTrk(args(kPrn), 0, 0));
        runMs(ms);
    }
    // The transmit time the replica holds at a measurement's time tag: whole seconds of code
    // after the window's edge.
    long double replicaAt(f64 timeTag) const
    {
        return transmitAt(epoch) + std::round(gpsOfTick(tickOf(timeTag)) - epoch);
    }
    std::vector<PllBits> pllRecords() const
    {
        std::vector<PllBits> out;
        for (const auto& rec : recordsOf(VN_SLOG_DB))
        {
            rec->SkipVersion();
            rec->GetU16();
            const u8 count = rec->GetU8();
            rec->GetU32();
            const f64 tag = rec->GetF64();
            const u32 flags = rec->GetU32();
            rec->GetU32();
            const u32 words = (count + 31u) / 32u;
            for (u32 w = 0; w < words; ++w)
            {
                rec->GetU32();
            }
            std::vector<u32> data;
            for (u32 w = 0; w < words; ++w)
            {
                data.push_back(rec->GetU32());
            }
            if ((flags & 1) != 0 || count == 0)
            {
                continue; // FLL bits or an empty record
            }
            PllBits b{tag, {}};
            for (u32 i = 0; i < count; ++i)
            {
                const u32 inLast = count - (words - 1) * 32;
                const u32 top = i / 32 + 1 < words ? 32 : inLast;
                b.bits.push_back(static_cast<u8>(data[i / 32] >> (top - 1 - i % 32) & 1));
            }
            out.push_back(b);
        }
        return out;
    }

    GpsSeconds epoch = 0;
    std::unique_ptr<VnDspTrk> dsp;
};

TEST_F(SatTrackRun, MeasurementsGiveTheSkysTransmitTimeDopplerAndStrength)
{
    track(30000);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 25u);
    long double sum = 0, sumSq = 0;
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        const VnMeTest::HandedMeas& m = meas[i];
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        const long double errorM =
            (transmitAt(rx) + m.peakOffset - replicaAt(m.timeTag)) * kLightMps;
        sum += errorM;
        sumSq += errorM * errorM;
        EXPECT_LT(std::fabs(errorM), 3.0) << "measurement " << i;
        EXPECT_NEAR(m.doppler * 1.57542e9, seenDopplerRatioAt(rx) * 1.57542e9, 0.05) << i;
        EXPECT_NEAR(m.strength, -128.0f, 1.0f) << i;
    }
    // A bias shows as a mean beyond four standard errors of the measurements' own spread (a
    // fixed 0.3 m was two of them: any new noise draw could trip it).
    const long double n = static_cast<long double>(meas.size());
    const long double mean = sum / n;
    const long double spread = std::sqrt(std::max(0.0L, sumSq / n - mean * mean));
    EXPECT_LT(std::fabs(mean), std::max(0.3L, 4.0L * spread / std::sqrt(n)))
        << "systematic code error (m), spread " << static_cast<double>(spread);
}

// A satellite whose Doppler moves (0.79 Hz/s, about the most a GPS satellite shows a receiver
// at rest) over a long track, its rate in the window as aiding gives it: the engine takes each
// report's replica rate from the phase count, the chip's loop its frequency left over, and moves
// the mean over the report to the report's time by the rate. So each measurement gives the
// Doppler at its own time, and the carrier phase grows by the Doppler without a slip.
TEST_F(SatTrackRun, AMovingDopplerIsMeasuredAtEachReportsTimeAndTheCarrierFollowsIt)
{
    const long double rangeAccel = -0.15L; // m/s^2
    const f64 l1WavelengthM = kLightMps / kL1Hz;
    sky.accelerate(kPrn, rangeAccel);
    win.plain.dopplerRate = static_cast<f64>(-rangeAccel / kLightMps);
    track(150000);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 140u);
    // No heartbeat moves the engine's time reference here: its time tags wrap with the tick.
    const f64 wrapS = 4294967296.0 * cfg.m_dSamplePeriod;
    f64 wraps = 0;
    GpsSeconds lastRx = 0;
    f64 lastTruthHz = 0;
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        if (i > 0 && meas[i].timeTag < meas[i - 1].timeTag)
        {
            wraps += wrapS;
        }
        const GpsSeconds rx = gpsOfTick(tickOf(meas[i].timeTag + wraps));
        const f64 truthHz = seenDopplerRatioAt(rx, sky.rangeRateAt(kPrn, rx)) * kL1Hz;
        // The first report has no phase count behind it: its replica rate is the window's word.
        if (i > 0)
        {
            EXPECT_NEAR(meas[i].doppler * kL1Hz, truthHz, 0.05)
                << "measurement " << i << " at " << static_cast<f64>(rx - kGpsAtPowerOn) << " s";
            // The phase counts like a range: it falls by the cycles the Doppler adds.
            const f64 stepHz = -(meas[i].carrierPhase - meas[i - 1].carrierPhase) / l1WavelengthM /
                               static_cast<f64>(rx - lastRx);
            EXPECT_NEAR(stepHz, 0.5 * (truthHz + lastTruthHz), 0.05) << "measurement " << i;
        }
        lastRx = rx;
        lastTruthHz = truthHz;
    }
}

TEST_F(SatTrackRun, PllBitsAreTheSkysBitsUnderOnePolarity)
{
    track(6000);
    const std::vector<PllBits> records = pllRecords();
    ASSERT_GE(records.size(), 4u);
    int same = 0;
    int inverted = 0;
    for (const PllBits& r : records)
    {
        ASSERT_EQ(r.bits.size(), 50u);
        // The record's time tag ends its second of code.
        const long double start = replicaAt(r.timeTag) - 1.0L;
        for (std::size_t j = 0; j < r.bits.size(); ++j)
        {
            const u8 sent = sky.navBitAt(kPrn, start + (j + 0.5L) * 0.02L);
            (sent == r.bits[j] ? same : inverted) += 1;
        }
    }
    EXPECT_GE(same + inverted, 200);
    EXPECT_TRUE(same == 0 || inverted == 0) << same << " same, " << inverted << " inverted";
}

const f64 kSkyDbm = -128.0;
const f64 kChipsPerS = 1.023e6;
// The noise alone: four sigmas of a second's power of 5 ms sums (N0 -170 dBm/Hz: one sigma is
// -158.5 dBm); a power of nothing reads -171 dBm.
const f64 kNoiseFloorDbm = -152.5;
const f64 kNoSignal = 1e9; // a case whose first report holds no signal

// A track started with its replica off the satellite, what its first report loses by the code's
// triangle and the carrier's sinc, and whether the engine's loops bring it back onto the signal
// or the track ends, its reports holding noise only.
struct OffCase
{
    const char* name;
    f64 codeChips; // the window's code epoch moved by
    f64 dopplerHz; // its Doppler off by
    f64 firstDb;   // the first report's loss
    bool recovers; // else the track ends with no energy
};

void PrintTo(const OffCase& c, std::ostream* os)
{
    *os << c.name;
}

class SatTrackOff : public SatTrackRun, public ::testing::WithParamInterface<OffCase>
{
protected:
    void trackOff(const OffCase& c, u32 ms)
    {
        epoch = edgeArrivalAfter(kGpsAtPowerOn + 0.3L);
        win.plain.codeEpochS = localOfGps(epoch) + c.codeChips / kChipsPerS;
        win.plain.doppler = seenDopplerRatioAt(epoch) + c.dopplerHz / kL1Hz;
        win.plain.flags = VnDspBase::kBitTimingFlag;
        dsp.reset(new VnDspTrk(args(kPrn), 0, 0));
        runMs(ms);
    }
};

std::size_t noEnergyReports(const std::vector<u8>& signals)
{
    return static_cast<std::size_t>(std::count(signals.begin(), signals.end(), DSP2SO_NOEGYFOUND));
}

// The engine's decoder reads the strengths; its tracking machine steps the code it sees in the
// vector and leaves the carrier to the chip's loop while the loop holds.
TEST_P(SatTrackOff, TheReportsKeepWhatTheReplicaCorrelates)
{
    const OffCase& c = GetParam();
    trackOff(c, 20000);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    if (!c.recovers)
    {
        EXPECT_EQ(noEnergyReports(soSignals()), 1u);
        for (std::size_t i = 0; i < meas.size(); ++i)
        {
            EXPECT_LT(meas[i].strength, kNoiseFloorDbm) << "measurement " << i;
        }
        return;
    }
    ASSERT_GE(meas.size(), 15u);
    EXPECT_NEAR(meas.front().strength, kSkyDbm + c.firstDb, 1.0);
    EXPECT_NEAR(meas.back().strength, kSkyDbm, 1.0);
    EXPECT_EQ(noEnergyReports(soSignals()), 0u);
}

// The first report comes a second after the trigger, on the window's code rate: a Doppler error
// of f Hz has moved the code f / 1540 chips by then. The loop pulls in under 100 Hz (half a cycle
// a 5 ms sum); beyond, the carrier and the code it aids stay off (300 Hz keeps |sinc| 0.21) until
// a report under the loops' level: the chip lets go, the engine's low-signal tracker takes the
// carrier from the Doppler the reports' phase counts gave, and back over the level the loop holds
// it. A replica off the code finds noise only.
const OffCase kOffCases[] = {
    {"OnTheSignal", 0, 0, 0.0, true},
    {"HalfAChipOff", 0.5, 0, -6.0, true},       // 20 log10(1 - 0.5)
    {"TwoChipsOff", 2.0, 0, kNoSignal, false},  // beyond the vector's taps too
    {"SixtyHzOff", 0, 60, -0.3, true},          // pulled in; the first second's code 0.04 chips off
    {"ThreeHundredHzOff", 0, 300, -15.4, true}, // 20 log10(0.212 x (1 - 0.195))
};
// A replica moved two chips off the satellite it tracked: from the next report on the reports
// hold noise only, the engine finding no code in its vector to step back to, and the track ends.
TEST_F(SatTrackRun, AReplicaMovedOffTheCodeReportsNoiseOnly)
{
    const f32 twoChipsSamples = 10.0f; // at 5.115 MHz
    track(5000);
    const std::size_t before = handedOver().size();
    ASSERT_GE(before, 3u);
    FreqStepCmd(1, twoChipsSamples, &asicIf).Send(kChannel);
    runMs(15000);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    EXPECT_EQ(noEnergyReports(soSignals()), 1u);
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        if (i < before)
        {
            EXPECT_NEAR(meas[i].strength, kSkyDbm, 1.0) << "measurement " << i;
        }
        else
        {
            EXPECT_LT(meas[i].strength, kNoiseFloorDbm) << "measurement " << i;
        }
    }
}

// Under the carrier loops' level (-148 dBm, the set-up's) the chip holds the host's carrier and
// sends low-signal reports: the engine's low-signal tracker steers code and carrier from their
// tap powers and measures with the weaker weights of its estimate. A signal gone leaves noise
// only: the tracker loses it and the machine reports no energy.
const f64 kAidDopplerUnc = 1e-8; // 3 m/s: aiding tight enough to judge the tracker's Doppler
const u8 kLowSignalKind = 1;
const u32 kCodeValid = 0x10;

TEST_F(SatTrackRun, UnderTheLoopsLevelTheLowSignalTrackerMeasures)
{
    const f64 weakDbm = -151.0;
    sky.setStrength(kPrn, weakDbm);
    win.plain.dopplerUnc = kAidDopplerUnc;
    track(25000); // before the time tags wrap with the tick (no heartbeat here)
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 20u);
    std::size_t low = 0;
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        const VnMeTest::HandedMeas& m = meas[i];
        if (m.kind != kLowSignalKind || !(m.flags & kCodeValid))
        {
            continue;
        }
        ++low;
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        const long double errorM =
            (transmitAt(rx) + m.peakOffset - replicaAt(m.timeTag)) * kLightMps;
        // Within three of the tracker's own sigmas, which weigh the measurements: a few times
        // a strong signal's.
        const f64 codeSigmaM = m.peakOffsetUnc * kLightMps;
        EXPECT_LT(std::fabs(errorM), 3.0 * codeSigmaM) << "measurement " << i;
        EXPECT_GE(codeSigmaM, 4.0) << i;
        EXPECT_NEAR(m.doppler, seenDopplerRatioAt(rx), 3.0 * m.dopplerUnc) << i;
        EXPECT_NEAR(m.strength, weakDbm, 3.0) << i;
    }
    EXPECT_GE(low, 18u);
    EXPECT_EQ(noEnergyReports(soSignals()), 0u);
}

// Weaker still, with the user's high acceleration declared (the tracker's very-low mode needs
// it): the tracker asks the chip for four blocks a sum, the chip's reports carry them, and after
// its prompt ring fills the tracker measures again.
TEST_F(SatTrackRun, FurtherDownTheChipSumsTheBlocksTheVeryLowModeAsksFor)
{
    const u8 kChanParamId = 46;
    const f64 veryWeakDbm = -157.0;
    const u16 kAnyVelocity = 70;
    const f32 highAccelMps2 = 20.0f;
    sky.setStrength(kPrn, veryWeakDbm);
    win.plain.dopplerUnc = kAidDopplerUnc;
    msmt.SetUserDynamics(kAnyVelocity, highAccelMps2);
    track(25000);
    const std::vector<VnTest::SentFrame> params = sentWithId(kChanParamId);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].words.at(0) >> 27, 3u) << "four blocks";
    std::size_t low = 0;
    for (const VnMeTest::HandedMeas& m : handedOver())
    {
        low += m.kind == kLowSignalKind && (m.flags & kCodeValid) != 0;
    }
    EXPECT_GE(low, 5u);
    EXPECT_EQ(noEnergyReports(soSignals()), 0u);
}

TEST_F(SatTrackRun, ASignalGoneEndsTheTrackWithNoEnergy)
{
    const f64 goneDbm = -250.0;
    win.plain.dopplerUnc = kAidDopplerUnc;
    track(5000);
    ASSERT_FALSE(handedOver().empty());
    sky.setStrength(kPrn, goneDbm);
    runMs(20000);
    EXPECT_EQ(noEnergyReports(soSignals()), 1u);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    EXPECT_LT(meas.size(), 15u) << "the track ended";
}

INSTANTIATE_TEST_SUITE_P(Offsets, SatTrackOff, ::testing::ValuesIn(kOffCases),
                         [](const ::testing::TestParamInfo<OffCase>& i) { return i.param.name; });

// The track reports' power comes from the C/N0 over the chip's noise floor and the coherent
// sums; the engine reads it back through its noise reference. From -125 dBm (its 16-bit reading
// tops out a little above) down to just over the carrier loops' level (-148 dBm) each reading
// lands on the sky's strength within a report's noise, and their mean within a little. The one
// clean path fits the code's triangle in both vectors, the 5-ms sums' and the bit's: the engine
// never takes it for multipath (without the bit's vector it judged every track from -146 to
// -128 dBm a multipath one, and the filter weighed its ranges 60 m lighter).
class SatTrackStrength : public SatTrackRun, public ::testing::WithParamInterface<f64>
{
};

TEST_P(SatTrackStrength, TheEnginesReadingFollowsTheSimulatedCn0)
{
    const f64 kToleranceDb = 1.5;
    const f64 kMeanToleranceDb = 0.5;
    const u8 kMultipath = 3; // the multipath indicator's verdict (2 doubtful, 1 clean)
    const f64 dbm = GetParam();
    sky.setStrength(kPrn, dbm);
    track(10000);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 8u);
    f64 sum = 0.0;
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        EXPECT_NEAR(meas[i].strength, dbm, kToleranceDb) << "measurement " << i;
        EXPECT_LT(meas[i].detail, kMultipath) << "measurement " << i;
        sum += meas[i].strength - dbm;
    }
    EXPECT_NEAR(sum / meas.size(), 0.0, kMeanToleranceDb);
}

INSTANTIATE_TEST_SUITE_P(StrongToWeak, SatTrackStrength,
                         ::testing::Values(-125.0, -132.0, -139.0, -146.0));

} // namespace
