// The engine's bit synchronisation on a satellite channel: the bit edge it reports is the sky's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "SatChannelFixture.h"
#include "tools/chipsim/chipsim_receiver.h"
#include "tools/chipsim/chipsim_sat_detection.h"
#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using ChipSimTestKit::kRangeRate;
using VnChipSim::GpsSeconds;

class SatBits : public ChipSimTestKit::SatChannelTest
{
protected:
    // A window on a code epoch some whole milliseconds past a bit edge, bit timing unknown.
    void windowPastEdge(u32 ms, f64 dopplerErrorHz = 0.0)
    {
        const GpsSeconds now = kGpsAtPowerOn + host.timeMs() / 1000.0L;
        const GpsSeconds edge = edgeArrivalAfter(now + 0.3L);
        win.plain.codeEpochS = localOfGps(edge) + ms * 1e-3;
        win.plain.doppler = seenDopplerRatio() + dopplerErrorHz / 1.57542e9;
        win.plain.timeUnc = 1e-3;
    }
    bool saw(u8 sig) const
    {
        const std::vector<u8> s = soSignals();
        return std::find(s.begin(), s.end(), sig) != s.end();
    }
    // How far a measurement's code time lies from a bit edge of the sky's signal (m), its time
    // tag read as the run's time reference gave it.
    long double edgeErrorM(const VnMeTest::HandedMeas& m, bool heartbeats = false) const
    {
        const GpsSeconds rx = gpsOfTick(heartbeats ? tickOfLocal(m.timeTag) : tickOf(m.timeTag));
        long double bits = std::fmod((transmitAt(rx) + m.peakOffset) / 0.02L, 1.0L);
        bits -= std::round(bits);
        return bits * 0.02L * kLightMps;
    }
};

TEST_F(SatBits, TheOneDimensionalSearchFindsTheSkysBitEdge)
{
    for (const u32 ms : {7u, 13u})
    {
        SCOPED_TRACE(ms);
        host.clearLog();
        windowPastEdge(ms);
        {
            VnDsp1dbit dsp(args(kPrn), 0, 0);
            runMs(2000);
            EXPECT_TRUE(saw(DSP2SO_FREQ_BIT_YES));
        }
        // The first edge found is the one the search object takes.
        const std::vector<VnMeTest::HandedMeas> meas = handedOver();
        const auto m = std::find_if(meas.begin(), meas.end(),
                                    [](const VnMeTest::HandedMeas& x)
                                    { return (x.flags & VNME_SIG_BL) != 0; });
        ASSERT_NE(m, meas.end());
        EXPECT_LT(std::fabs(edgeErrorM(*m)), 5.0);
        EXPECT_NEAR(m->doppler * 1.57542e9, seenDopplerRatio() * 1.57542e9, 0.5);
        EXPECT_NEAR(m->strength, -128.0f, 1.5f);
        runMs(200); // the idle answer of the released channel
    }
}

// A window 20 Hz off, and a wall that hides the satellite while the search runs on (it looks for
// the navigation edge too): no loop steers the NCO here, so its phase count runs at the word,
// gone signal or not, and the M3 report adds the signal's offset from the word once. Each
// Doppler, before the gap and after it, lies within its own uncertainty (a count that followed
// the signal gave the offset twice, and one that dropped to nothing in the gap a step of tens of
// kilohertz at a fraction of a hertz).
TEST_F(SatBits, TheOneDimensionalSearchMeasuresTheDopplerAfterAGap)
{
    windowPastEdge(7, 20.0);
    VnDsp1dbit dsp(args(kPrn), 0, 1);
    runMs(400);
    sky.hide(kPrn, true);
    runMs(1500);
    sky.hide(kPrn, false);
    runMs(1500);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    std::size_t measured = 0;
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        if (meas[i].flags & VNME_SIG_DOP)
        {
            ++measured;
            EXPECT_NEAR(meas[i].doppler, seenDopplerRatio(), 3.0 * meas[i].dopplerUnc)
                << "measurement " << i << " of " << meas.size();
        }
    }
    EXPECT_GE(measured, 3u);
}

// At the sky's weakest the neighbouring phases are 1 ms apart in a 20-ms sum: they share most
// of their noise, so the edge found is the true one in every window, not now and then the next.
TEST_F(SatBits, AWeakSatellitesEdgeIsNeverAMillisecondOff)
{
    sky.add(kPrn, 21000e3L, kRangeRate, -142.0);
    u32 found = 0;
    for (u32 ms = 1; ms < 20; ms += 2)
    {
        SCOPED_TRACE(ms);
        host.clearLog();
        windowPastEdge(ms);
        {
            VnDsp1dbit dsp(args(kPrn), 0, 0);
            runMs(2000);
        }
        for (const VnMeTest::HandedMeas& m : handedOver())
        {
            if (m.flags & VNME_SIG_BL)
            {
                EXPECT_LT(std::fabs(edgeErrorM(m)), 100.0); // 1 ms is 300 km
                ++found;
                break;
            }
        }
        runMs(200);
    }
    EXPECT_GE(found, 8u); // of 10 windows
}

// The 2-D search's cells come from the simulator's own model (the mean magnitude of a bit's sum
// at the C/N0 over the chip's noise floor); the engine reads its strength off the grid's peak with
// its own table. From strong down to near the search's least peak (-145 dBm) each reading lands on
// the sky's strength within the spread of a report or two's noise, and their mean within a little.
TEST_F(SatBits, TheTwoDimensionalSearchFindsTheEdgeTheRowAndTheStrength)
{
    const double kDbm[] = {-125.0, -129.0, -133.0, -137.0, -141.0};
    const double kToleranceDb = 1.5;
    const double kMeanToleranceDb = 0.5;
    double error = 0.0;
    for (const double dbm : kDbm)
    {
        SCOPED_TRACE(dbm);
        host.clearLog();
        sky.add(kPrn, 21000e3L, kRangeRate, dbm);
        win.plain.dopplerUnc = 1e-7; // rows 10.2 Hz apart
        windowPastEdge(9, 30.0);
        {
            VnDsp2dbit dsp(args(kPrn), 0);
            runMs(6000);
            EXPECT_TRUE(saw(DSP2SO_FREQ_BIT_YES));
        }
        const std::vector<VnMeTest::HandedMeas> meas = handedOver();
        ASSERT_FALSE(meas.empty());
        const VnMeTest::HandedMeas& m = meas.front();
        ASSERT_TRUE(m.flags & VNME_SIG_BL);
        EXPECT_LT(std::fabs(edgeErrorM(m)), 10.0);
        EXPECT_NEAR(m.doppler * 1.57542e9, seenDopplerRatio() * 1.57542e9, 5.2);
        EXPECT_NEAR(m.strength, dbm, kToleranceDb);
        error += m.strength - dbm;
        runMs(200); // the idle answer of the released channel
    }
    EXPECT_NEAR(error / std::size(kDbm), 0.0, kMeanToleranceDb);
}

// Down at the search's least peak, and long after power-on: under heartbeats (as the engine always
// runs) a report's tick is read against a reference a second old at most. Without one, past 2^31
// ticks (29.8 s at 72 MHz) the engine reads every tick 2^32 ticks (59.65 s) early, and the edge
// found lay 59.65 s mod 20 ms, 7.6 ms, off. Over 300 seeds no edge here was a millisecond off; a
// weak peak's strength reads within 3.5 dB (1.9-2.4 dB for 99 of 100).
TEST_F(SatBits, TheTwoDimensionalSearchFindsAWeakEdgeLongAfterPowerOn)
{
    const double kDbm[] = {-143.0, -144.0, -145.0};
    const double kToleranceDb = 3.5;
    runWithHeartbeat(30000);
    for (const double dbm : kDbm)
    {
        SCOPED_TRACE(dbm);
        host.clearLog();
        sky.add(kPrn, 21000e3L, kRangeRate, dbm);
        win.plain.dopplerUnc = 1e-7;
        windowPastEdge(9, 30.0);
        {
            VnDsp2dbit dsp(args(kPrn), 0);
            runWithHeartbeat(6000);
            EXPECT_TRUE(saw(DSP2SO_FREQ_BIT_YES));
        }
        const std::vector<VnMeTest::HandedMeas> meas = handedOver();
        ASSERT_FALSE(meas.empty());
        const VnMeTest::HandedMeas& m = meas.front();
        ASSERT_TRUE(m.flags & VNME_SIG_BL);
        EXPECT_LT(std::fabs(edgeErrorM(m, true)), 100.0); // a weak code peak; 1 ms is 300 km
        EXPECT_NEAR(m.strength, dbm, kToleranceDb);
        runWithHeartbeat(200);
    }
}

TEST_F(SatBits, TheTwoDimensionalSearchFindsNothingFarFromTheFrequency)
{
    win.plain.dopplerUnc = 1e-7;
    windowPastEdge(9, 2000.0); // clear of the rows' sidelobes too
    VnDsp2dbit dsp(args(kPrn), 0);
    runMs(20000);
    EXPECT_FALSE(saw(DSP2SO_FREQ_BIT_YES));
    EXPECT_TRUE(saw(DSP2SO_NOEGYFOUND));
}

// The outer rows, 480 Hz from the satellite's frequency, hold noise at the floor's mean and with
// the spread the C/N0 gives, not scaled down with the little signal they hold. A 20-ms bit's noise
// energy is 1/(C/N0 x 20 ms) of the bit's own; the grid's cell for a whole bit is its counts (x 24
// / 16), its floor a tenth of noise alone's counts, and a report's phase averages 24 bits.
TEST_F(SatBits, RowsFarFromTheFrequencyReadTheNoiseFloorsMeanAndSpread)
{
    const double dbm = -135.0;
    sky.add(kPrn, 21000e3L, kRangeRate, dbm);
    const double cn0 = VnChipSim::cn0FromStrength(dbm);
    const double bitPeak = VnChipSim::bitCountsOf(cn0) * 1.5;
    const double floor = VnChipSim::bitCountsOf(-1e9) * 1.5 * 0.1;
    const double noiseShare = 1.0 / (std::pow(10.0, cn0 / 10.0) * 0.02);
    const double spread = bitPeak * noiseShare / std::sqrt(24.0);
    win.plain.dopplerUnc = 6e-7; // rows 32 Hz apart
    windowPastEdge(9);
    VnDsp2dbit dsp(args(kPrn), 0);
    std::vector<double> cells; // each report's own share of every cell
    std::vector<u32> last(VN_DSP_BIT_ROWS * VN_DSP_BIT_PHASES, 0);
    u16 reports = 0;
    for (u32 ms = 0; ms < 20000; ms += ChipSimTestKit::kStepMs)
    {
        runMs(ChipSimTestKit::kStepMs);
        if (!dsp.m_pGrid || dsp.m_usRptCount == reports)
        {
            continue;
        }
        if (dsp.m_usRptCount < reports)
        {
            break; // a restart cleared the grid
        }
        reports = dsp.m_usRptCount;
        for (const u8 row : {0, VN_DSP_BIT_ROWS - 1})
        {
            for (u8 k = 0; k < VN_DSP_BIT_PHASES; ++k)
            {
                const u32 now = dsp.m_pGrid->m_aulCell[row][k];
                cells.push_back(now - last[row * VN_DSP_BIT_PHASES + k]);
                last[row * VN_DSP_BIT_PHASES + k] = now;
            }
        }
    }
    ASSERT_GE(reports, 2u);
    double sum = 0.0, squares = 0.0;
    for (const double c : cells)
    {
        sum += c;
        squares += c * c;
    }
    const double mean = sum / cells.size();
    const double sd = std::sqrt(squares / cells.size() - mean * mean);
    // The sidelobes of the bits that change add a little.
    EXPECT_GT(mean, 0.97 * floor);
    EXPECT_LT(mean, 1.1 * floor);
    EXPECT_GT(sd, 0.8 * spread);
    EXPECT_LT(sd, 1.6 * spread);
}

} // namespace
