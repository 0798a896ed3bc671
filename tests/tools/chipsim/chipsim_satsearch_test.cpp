// The engine's code/carrier search on a satellite channel: energy only when the programmed
// window holds the satellite's code and frequency, and what the search hands over matches the sky.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "SatChannelFixture.h"
#include "vnmeaseng/dsp/vndsp_binwmm.h"
#include "vnmeaseng/dsp/vndsp_ccrnmm.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using VnChipSim::GpsSeconds;

const f64 kWideUnc = 1e-3;     // a window this uncertain is searched at 2.046 MHz
const f64 kZoomUnc = 5e-5;     // and this one at 5.115 MHz, 275 samples each side
const u32 kNoEnergyMs = 9000;  // a wide pass without a find ends on the channel time-out
const u32 kBinSearchMs = 5000; // coarse 2 s, two dwells and mode 3, before the mode-3 time-out

class SatSearch : public ChipSimTestKit::SatChannelTest
{
protected:
    // Searches with Hacq from a window whose code epoch and Doppler are off by the given errors.
    void search(f64 codeErrorS, f64 dopplerErrorHz, f64 timeUnc, u32 ms = 4000)
    {
        const GpsSeconds epoch = edgeArrivalAfter(kGpsAtPowerOn + 0.3L);
        win.plain.codeEpochS = localOfGps(epoch) + codeErrorS;
        win.plain.doppler = seenDopplerRatio() + dopplerErrorHz / 1.57542e9;
        win.plain.timeUnc = timeUnc;
        dsp.reset(new VnDspHacq(args(kPrn), 0));
        runMs(ms);
    }
    bool saw(u8 sig) const
    {
        const std::vector<u8> s = soSignals();
        return std::find(s.begin(), s.end(), sig) != s.end();
    }
    // How far a measurement's code time lies from the sky's, within a millisecond (m).
    long double codeErrorM(const VnMeTest::HandedMeas& m) const
    {
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        long double ms = std::fmod((transmitAt(rx) + m.peakOffset) * 1000.0L, 1.0L);
        ms -= std::round(ms);
        return ms / 1000.0L * kLightMps;
    }

    std::unique_ptr<VnDspCcrnmm> dsp;
};

TEST_F(SatSearch, AWidePassFindsTheCodeAndModeThreeMeasuresIt)
{
    search(0.3e-3, 40.0, kWideUnc);
    EXPECT_TRUE(saw(DSP2SO_M1EGY));
    EXPECT_FALSE(saw(DSP2SO_NOEGYFOUND));
    ASSERT_TRUE(dsp->InMode3());
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 2u);
    const VnMeTest::HandedMeas& m3 = meas.back(); // after the dwells' M1 measurements
    ASSERT_GT(m3.timeTag, meas.front().timeTag);
    EXPECT_LT(std::fabs(codeErrorM(m3)), 5.0);
    EXPECT_NEAR(m3.doppler * 1.57542e9, seenDopplerRatio() * 1.57542e9, 0.5);
    EXPECT_NEAR(m3.strength, -128.0f, 1.5f);
    for (std::size_t i = 0; i + 1 < meas.size(); ++i)
    {
        EXPECT_LT(std::fabs(codeErrorM(meas[i])), 30.0) << "M1 measurement " << i;
        // The M1 strength table reads no stronger than about -131 dBm here.
        EXPECT_NEAR(meas[i].strength, -130.0f, 2.5f) << "M1 measurement " << i;
    }
}

// With the bit timing known the search is armed on a bit edge and its mode-3 measurement claims
// bit lock, so the chip's trigger after the find stays on the data bits (a track started from it
// would otherwise begin a millisecond into a bit, and its received times be a millisecond off).
TEST_F(SatSearch, ABitAlignedSearchMeasuresModeThreeOnABitEdge)
{
    win.plain.flags = VNME_WIN_BL;
    search(20e-6, 0.0, kZoomUnc);
    ASSERT_TRUE(dsp->InMode3());
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_FALSE(meas.empty());
    const VnMeTest::HandedMeas& m3 = meas.back();
    ASSERT_TRUE(m3.flags & VNME_SIG_BL);
    const GpsSeconds rx = gpsOfTick(tickOf(m3.timeTag));
    long double bits = std::fmod((transmitAt(rx) + m3.peakOffset) / 0.02L, 1.0L);
    bits -= std::round(bits);
    EXPECT_LT(std::fabs(bits * 0.02L * kLightMps), 30.0); // 1 ms is 300 km
}

TEST_F(SatSearch, NoEnergyOutsideTheFrequencyWindow)
{
    search(0.3e-3, 1500.0, kWideUnc, kNoEnergyMs);
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND));
    EXPECT_FALSE(saw(DSP2SO_M1EGY));
    EXPECT_TRUE(handedOver().empty());
}

TEST_F(SatSearch, AZoomedPassSeesOnlyItsCodeWindow)
{
    search(20e-6, 0.0, kZoomUnc);
    EXPECT_TRUE(saw(DSP2SO_M1EGY)) << "20 us inside the window";
    ASSERT_FALSE(handedOver().empty());
    EXPECT_LT(std::fabs(codeErrorM(handedOver().back())), 5.0);
}

TEST_F(SatSearch, AZoomedPassMissesCodeOutsideItsWindow)
{
    search(80e-6, 0.0, kZoomUnc);
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND)) << "80 us is 409 samples off";
    EXPECT_FALSE(saw(DSP2SO_M1EGY));
}

// A search's periods add up over its dwell: the 30-s search finds a satellite far under what the
// 1-s search reaches (the strength table's own reach: SNR 7 over 30 s of 20-ms sums is about
// -159 dBm), and its last report counts the whole dwell's sums.
class SatLongSearch : public SatSearch
{
protected:
    void searchAt(double dbm, bool longSearch)
    {
        sky.setStrength(kPrn, dbm);
        win.plain.flags = VNME_WIN_BL; // the bit known: 20-ms sums
        win.plain.codeEpochS = localOfGps(edgeArrivalAfter(kGpsAtPowerOn + 0.3L));
        win.plain.doppler = seenDopplerRatio();
        win.plain.timeUnc = kZoomUnc;
        if (longSearch)
        {
            dsp.reset(new VnDspLacq(args(kPrn), 0));
        }
        else
        {
            dsp.reset(new VnDspHacq(args(kPrn), 0));
        }
        runMs(longSearch ? kLongSearchMs : kNoEnergyMs);
    }

    static constexpr u32 kLongSearchMs = 33000;  // the 30-s dwell after its trigger
    static constexpr u16 kLongSearchSums = 1500; // 30 s of 20-ms sums
    static constexpr double kWeakDbm = -156.0;
};

TEST_F(SatLongSearch, FindsAWeakSatelliteOverItsWholeDwell)
{
    searchAt(kWeakDbm, true);
    EXPECT_TRUE(saw(DSP2SO_M1EGY));
    EXPECT_EQ(dsp->m_usNcCount, kLongSearchSums);
}

TEST_F(SatLongSearch, TheShortSearchMissesIt)
{
    searchAt(kWeakDbm, false);
    EXPECT_FALSE(saw(DSP2SO_M1EGY));
}

TEST_F(SatLongSearch, NoiseAloneFindsNothingOverTheDwell)
{
    searchAt(-172.0, true);
    EXPECT_FALSE(saw(DSP2SO_M1EGY));
    EXPECT_EQ(dsp->m_usNcCount, kLongSearchSums);
}

// The vector a dwell reports sums the same periods as its SNR: a satellite that fades into the
// noise for the dwell's last seconds still shows its peak where the code is, not noise labelled
// strong.
TEST_F(SatLongSearch, AVectorSumsTheDwellLikeItsSnr)
{
    sky.setStrength(kPrn, -150.0);
    win.plain.flags = VNME_WIN_BL;
    win.plain.codeEpochS = localOfGps(edgeArrivalAfter(kGpsAtPowerOn + 0.3L));
    win.plain.doppler = seenDopplerRatio();
    win.plain.timeUnc = kZoomUnc;
    dsp.reset(new VnDspLacq(args(kPrn), 0));
    runMs(kLongSearchMs - 6000);
    sky.setStrength(kPrn, -185.0);
    runMs(6000);
    ASSERT_TRUE(saw(DSP2SO_M1EGY));
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_FALSE(meas.empty());
    EXPECT_LT(std::fabs(codeErrorM(meas.back())), 30.0);
}

TEST_F(SatSearch, NoSatelliteNoEnergy)
{
    const GpsSeconds epoch = edgeArrivalAfter(kGpsAtPowerOn + 0.3L);
    win.plain.codeEpochS = localOfGps(epoch);
    win.plain.timeUnc = kWideUnc;
    dsp.reset(new VnDspHacq(args(kPrn + 1), 0));
    runMs(kNoEnergyMs);
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND));
    EXPECT_TRUE(handedOver().empty());
}

// A blind search: the engine knows neither the code nor the oscillator's offset.
class SatBinSearch : public SatSearch
{
protected:
    void binSearch(f64 dopplerErrorHz, u32 ms = kBinSearchMs)
    {
        win.plain.doppler = seenDopplerRatio() + dopplerErrorHz / 1.57542e9;
        bin.reset(new VnDspSlowbin2000(args(kPrn), 0));
        runMs(ms);
    }
    // How far a measurement's time tag lies from a bit edge of the sky's signal (m).
    long double edgeErrorM(const VnMeTest::HandedMeas& m) const
    {
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        long double bits = std::fmod((transmitAt(rx) + m.peakOffset) / 0.02L, 1.0L);
        bits -= std::round(bits);
        return bits * 0.02L * kLightMps;
    }
    std::unique_ptr<VnDspBinwmm> bin;
};

TEST_F(SatBinSearch, BinsFindTheFrequencyAndModeThreeTheCodeAndTheBitEdge)
{
    binSearch(800.0);
    EXPECT_TRUE(saw(DSP2SO_FREQ_BIT_YES));
    EXPECT_FALSE(saw(DSP2SO_NOEGYFOUND));
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 3u); // two refinement dwells and mode 3
    const VnMeTest::HandedMeas& m3 = meas.back();
    ASSERT_TRUE(m3.flags & VNME_SIG_BL);
    EXPECT_LT(std::fabs(edgeErrorM(m3)), 5.0);
    EXPECT_NEAR(m3.doppler * 1.57542e9, seenDopplerRatio() * 1.57542e9, 1.0);
    EXPECT_NEAR(m3.strength, -128.0f, 1.5f);
    for (std::size_t i = 0; i + 1 < meas.size(); ++i)
    {
        EXPECT_LT(std::fabs(codeErrorM(meas[i])), 30.0) << "refinement dwell " << i;
    }
}

TEST_F(SatBinSearch, NothingBeyondTheBins)
{
    binSearch(5000.0, kNoEnergyMs); // the bins reach about 3.2 kHz either side
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND));
    EXPECT_TRUE(handedOver().empty());
}

} // namespace
