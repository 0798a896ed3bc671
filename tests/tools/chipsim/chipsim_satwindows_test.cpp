// The engine's discrete tracking (one satellite, and two in turn) and re-acquisition on satellite
// channels: the machines measure in windows a period apart, re-centre the chip's code with the
// data-time command, and find energy only when the window holds the code and the frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "SatChannelFixture.h"
#include "vnmeaseng/dsp/vndsp_pmmtrk.h"
#include "vnmeaseng/dsp/vndsp_reacq.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kL1;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using ChipSimTestKit::kPrnB;
using ChipSimTestKit::kRangeB;
using ChipSimTestKit::kRangeRate;
using ChipSimTestKit::kRateB;
using VnChipSim::GpsSeconds;
using VnMeTest::HandedMeas;

const double kDbmB = -131.0;
// A measurement's code error at most, at 39 to 42 dB-Hz.
const double kMostCodeErrorM = 10.0;
const u8 kAbsentPrn = 30;         // not in the sky
const f64 kSamplesPerS = 5.115e6; // the windows' sample rate
const f64 kSampleS = 1.0 / kSamplesPerS;
const f64 kSamplesPerChip = 5.0;
const u8 kDataTimeId = 25;

class SatWindows : public ChipSimTestKit::SatChannelTest
{
protected:
    SatWindows() { sky.add(kPrnB, kRangeB, kRateB, kDbmB); }

    // A satellite's window: its first bit edge after 0.3 s, the code and the Doppler off by the
    // given errors.
    VnMeAcqWindow windowOf(u8 prn, long double rate, f64 codeErrorS, f64 dopplerErrorHz)
    {
        VnMeAcqWindow w = bitWindowOf(inSky(prn), rate);
        w.codeEpochS += codeErrorS;
        w.doppler += dopplerErrorHz / static_cast<f64>(kL1);
        return w;
    }
    // The absent satellite's window is where the sky's one would be.
    static u8 inSky(u8 prn) { return prn == kAbsentPrn ? kPrn : prn; }
    GpsSeconds edgeOf(u8 prn) const { return edgeArrivalAfter(kGpsAtPowerOn + 0.3L, inSky(prn)); }
    // The code error of a measurement (m): the code epoch at its time tag, moved by its peak
    // offset, against the whole seconds of code after the window's edge that the replica holds.
    long double codeErrorM(const HandedMeas& m, u8 prn) const
    {
        const GpsSeconds edge = edgeOf(prn);
        const GpsSeconds rx = gpsOfTick(tickOfLocal(m.timeTag));
        const long double replica = transmitAt(edge, prn) + std::round(rx - edge);
        return (transmitAt(rx, prn) + m.peakOffset - replica) * kLightMps;
    }
    std::vector<HandedMeas> of(u8 prn) const
    {
        std::vector<HandedMeas> out;
        for (const HandedMeas& m : handedOver())
        {
            if (m.svId == prn)
            {
                out.push_back(m);
            }
        }
        return out;
    }
    bool saw(u8 sig) const
    {
        const std::vector<u8> s = soSignals();
        return std::find(s.begin(), s.end(), sig) != s.end();
    }
    // Every measurement within bounds of the satellite's code, Doppler and strength; the code
    // re-centred from the window's error.
    void expectTracked(u8 prn, long double rate, double dbm, std::size_t atLeast)
    {
        const std::vector<HandedMeas> meas = of(prn);
        ASSERT_GE(meas.size(), atLeast) << "PRN " << int(prn);
        long double sum = 0;
        for (std::size_t i = 0; i < meas.size(); ++i)
        {
            const HandedMeas& m = meas[i];
            ASSERT_TRUE(m.flags & VNME_SIG_PK) << "PRN " << int(prn) << " measurement " << i;
            const long double errorM = codeErrorM(m, prn);
            sum += errorM;
            EXPECT_LT(std::fabs(errorM), kMostCodeErrorM) << "PRN " << int(prn) << " meas " << i;
            const GpsSeconds rx = gpsOfTick(tickOfLocal(m.timeTag));
            EXPECT_NEAR(m.doppler * kL1, seenDopplerRatioAt(rx, rate) * kL1, 0.1) << i;
            // The prompt loses what the replica lies off the code.
            const double prompt = 1.0 - std::fabs(m.peakOffset) / kSampleS / kSamplesPerChip;
            EXPECT_NEAR(m.strength, dbm + 20.0 * std::log10(prompt), 1.0)
                << "PRN " << int(prn) << " measurement " << i;
        }
        EXPECT_LT(std::fabs(sum / meas.size()), 1.0) << "PRN " << int(prn) << " systematic (m)";
        EXPECT_GT(std::fabs(meas.front().peakOffset) / kSampleS, 0.7) << "PRN " << int(prn);
        EXPECT_LT(std::fabs(meas.back().peakOffset) / kSampleS, 0.2) << "PRN " << int(prn);
    }
};

// ---- Discrete tracking of one satellite ----------------------------------------------------

TEST_F(SatWindows, DiscreteTrackingKeepsTheSatelliteAndReCentresTheCode)
{
    win.plain = windowOf(kPrn, kRangeRate, 1.5 * kSampleS, 4.0);
    VnDspPmmTrk dsp(args(kPrn), 0, 0);
    runWithHeartbeat(40000);
    EXPECT_FALSE(saw(DSP2SO_NOEGYFOUND));
    expectTracked(kPrn, kRangeRate, -128.0, 38);
    const std::vector<HandedMeas> meas = of(kPrn);
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        EXPECT_EQ(meas[i].epochCount, 1000u * (i + 1));
        EXPECT_TRUE(meas[i].flags & VNME_SIG_DOP);
    }
    EXPECT_GE(sentWithId(kDataTimeId).size(), 3u) << "the code was re-centred";
}

// No energy unless the replica holds the code (within a chip) and the carrier word the frequency:
// three weak windows end the tracking; a re-acquisition dwell's 275 samples each side must hold
// the code.
struct NoEnergyCase
{
    const char* what;
    u8 prn;
    f64 codeErrorS;
    f64 dopplerErrorHz;
    bool reacqFinds; // the re-acquisition's wider window still holds the code
};

class SatWindowsNoEnergy : public SatWindows, public ::testing::WithParamInterface<NoEnergyCase>
{
};

TEST_P(SatWindowsNoEnergy, DiscreteTrackingGivesUp)
{
    const NoEnergyCase& c = GetParam();
    win.plain = windowOf(c.prn, kRangeRate, c.codeErrorS, c.dopplerErrorHz);
    VnDspPmmTrk dsp(args(c.prn), 0, 0);
    runWithHeartbeat(6000);
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND));
    const std::vector<HandedMeas> meas = of(c.prn);
    ASSERT_EQ(meas.size(), 3u);
    for (const HandedMeas& m : meas)
    {
        EXPECT_LT(m.strength, -145.0f);
    }
}

// A find is measured within the code's sample.
TEST_P(SatWindowsNoEnergy, ReacquisitionFindsOnlyInsideItsWindow)
{
    const NoEnergyCase& c = GetParam();
    win.plain = windowOf(c.prn, kRangeRate, c.codeErrorS, c.dopplerErrorHz);
    VnDspPm1Reacq dsp(args(c.prn), 0, 0);
    runWithHeartbeat(3500);
    EXPECT_EQ(saw(DSP2SO_M1EGY), c.reacqFinds);
    const std::vector<HandedMeas> meas = of(c.prn);
    EXPECT_EQ(meas.empty(), !c.reacqFinds);
    for (const HandedMeas& m : meas)
    {
        EXPECT_LT(std::fabs(codeErrorM(m, c.prn)), 30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SatWindowsNoEnergy,
    ::testing::Values(NoEnergyCase{"CodeTwoChipsOff", kPrn, 10.0 * kSampleS, 20.0, true},
                      NoEnergyCase{"CodeBeyondTheDwell", kPrn, 400.0 * kSampleS, 0.0, false},
                      NoEnergyCase{"Frequency500HzOff", kPrn, 0.0, 500.0, false},
                      NoEnergyCase{"SatelliteAbsent", kAbsentPrn, 0.0, 0.0, false}),
    [](const ::testing::TestParamInfo<NoEnergyCase>& i) { return std::string(i.param.what); });

// ---- Two satellites in turn ------------------------------------------------------------------

TEST_F(SatWindows, DualTrackingMeasuresBothSatellitesInTurn)
{
    win.bySv[kPrn] = windowOf(kPrn, kRangeRate, 1.2 * kSampleS, 3.0);
    win.bySv[kPrnB] = windowOf(kPrnB, kRateB, -1.0 * kSampleS, -3.0);
    VnDspDualPmmTrk dsp(args(kPrn), kPrnB, 0, 0);
    runWithHeartbeat(40000);
    EXPECT_FALSE(saw(DSP2SO_NOEGYFOUND));
    expectTracked(kPrn, kRangeRate, -128.0, 38);
    expectTracked(kPrnB, kRateB, kDbmB, 38);
    // The epoch count advances on A's windows; B's window follows in the same period.
    const std::vector<HandedMeas> all = handedOver();
    u32 periods = 0;
    for (const HandedMeas& m : all)
    {
        periods += m.svId == kPrn ? 1 : 0;
        EXPECT_EQ(m.epochCount, 1000u * periods);
    }
}

// ---- Re-acquisition --------------------------------------------------------------------------

TEST_F(SatWindows, ReacquisitionEndsAfterFourteenEmptyDwells)
{
    win.plain = windowOf(kAbsentPrn, kRangeRate, 0.0, 0.0);
    VnDspPm1Reacq dsp(args(kAbsentPrn), 0, 0);
    runWithHeartbeat(13000); // 13 dwells, a second apart from 0.3 s
    EXPECT_FALSE(saw(DSP2SO_NOEGYFOUND));
    runWithHeartbeat(1000);
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND));
    EXPECT_FALSE(saw(DSP2SO_M1EGY));
}

} // namespace
