// The simulator's search SNR comes from its own detection model; the engine's strength reading of
// it must land on the strength the sky sent, within a tolerance, wherever its table reads SNRs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tools/chipsim/chipsim_receiver.h"
#include "tools/chipsim/chipsim_sat_detection.h"
#include "vnmeaseng/dsp/vndsp_math.h"

namespace
{

using VnChipSim::Detection;

// The engine's table reads SNRs from 6 (below: a fixed weak reading) to 100 (40 dB, its top).
const double kLeastReadSnr = 6.0;
const double kMostReadSnr = 100.0;
const double kToleranceDb = 2.0;
const int kDraws = 200;

struct Integration
{
    u8 cohMs;
    u16 sums;
};

// The searches' integrations: coarse bins, dwells of 1 to 20 ms coherent sums, and the whole
// dwells of the 5-s and 30-s searches.
const Integration kIntegrations[] = {{1, 100}, {1, 500}, {2, 250},  {4, 100},  {5, 100},
                                     {10, 50}, {20, 25}, {20, 100}, {5, 1000}, {20, 1500}};

TEST(SatDetection, TheEnginesStrengthReadingFollowsTheSimulatedCn0)
{
    std::mt19937 rng(7);
    for (const Integration& in : kIntegrations)
    {
        int checked = 0;
        for (double dbm = -165.0; dbm <= -120.0; dbm += 1.0)
        {
            const Detection d =
                VnChipSim::detectionOf(in.cohMs, in.sums, VnChipSim::cn0FromStrength(dbm));
            if (d.mean < kLeastReadSnr || d.mean > kMostReadSnr)
            {
                continue;
            }
            std::normal_distribution<double> noise(0.0, d.sigma);
            double sum = 0;
            for (int i = 0; i < kDraws; ++i)
            {
                sum +=
                    VnDspMath::SnrToDbm(in.cohMs, in.sums, VnChipSim::snrByte(d.mean + noise(rng)));
            }
            EXPECT_NEAR(sum / kDraws, dbm, kToleranceDb)
                << "coh " << int(in.cohMs) << " x " << in.sums << " at " << dbm << " dBm";
            ++checked;
        }
        EXPECT_GE(checked, 8) << "coh " << int(in.cohMs) << " x " << in.sums;
    }
}

TEST(SatDetection, MoreIntegrationRaisesAWeakSignalOverTheNoise)
{
    const double cn0 = VnChipSim::cn0FromStrength(-150.0);
    const Detection shortDwell = VnChipSim::detectionOf(1, 100, cn0);
    const Detection longDwell = VnChipSim::detectionOf(1, 400, cn0);
    EXPECT_NEAR(longDwell.mean / shortDwell.mean, 2.0, 1e-9); // the square root of the sums
    EXPECT_NEAR(longDwell.sigma, shortDwell.sigma, 1e-12);
    EXPECT_LT(VnChipSim::detectionOf(1, 100, VnChipSim::cn0FromStrength(-175.0)).mean, 0.1);
    EXPECT_EQ(VnChipSim::snrByte(-3.0), 1);
    EXPECT_EQ(VnChipSim::snrByte(1e6), 255);
}

} // namespace
