/*
 * Turns a channel's SNR into the strength the host reads, and back again. strengthOfSnr picks a
 * coherent-length slice of the table by threshold. Within that slice it blends the four entries
 * around the total integration time and the SNR in dB. snrOfStrength inverts this by trying SNR 1
 * and each SNR from 6 to 255, keeping the one whose reading lies closest.
 */
#include "tools/chipsim/chipsim_sat_strength.h"

#include <cmath>

namespace VnChipSim
{

namespace
{
const u8 kCohRows = 6;
const u8 kTimeRows = 6;
const u8 kSnrCols = 7;
const u16 kCohAtLeast[kCohRows] = {1, 2, 3, 5, 10, 20};
const double kTimeAtLeast[kTimeRows] = {100, 500, 2000, 5000, 30000, 60000}; // ms
const double kVAtLeast[kSnrCols] = {7, 15, 20, 25, 30, 35, 40};              // 20 log10(snr)
const u16 kWeakSnr = 6; // below it the reading is that of v = 15
const double kWeakV = 15;
const double kOneDb = 1.0; // the reading lies one dB below the table
const u8 kMaxSnr = 255;

// The magnitude of the strength in dB by coherent row, time row and SNR column.
const u8 kTable[kCohRows][kTimeRows][kSnrCols] = {
    {{145, 140, 138, 135, 131, 128, 124},
     {148, 144, 142, 139, 136, 133, 129},
     {151, 147, 145, 142, 139, 136, 133},
     {153, 149, 147, 144, 142, 139, 136},
     {158, 153, 151, 148, 145, 143, 140},
     {160, 155, 152, 150, 147, 144, 142}},
    {{146, 142, 139, 136, 132, 128, 124},
     {150, 146, 143, 140, 137, 134, 130},
     {153, 149, 146, 143, 141, 138, 134},
     {155, 151, 148, 146, 143, 140, 137},
     {159, 155, 152, 149, 147, 144, 142},
     {161, 156, 154, 151, 148, 146, 143}},
    {{147, 143, 140, 136, 133, 129, 124},
     {150, 146, 144, 141, 138, 134, 130},
     {154, 149, 147, 144, 141, 138, 135},
     {156, 151, 149, 146, 144, 141, 138},
     {160, 155, 153, 150, 148, 145, 142},
     {162, 157, 154, 152, 149, 147, 144}},
    {{148, 143, 140, 137, 133, 129, 124},
     {152, 147, 145, 142, 138, 135, 131},
     {155, 151, 148, 145, 142, 139, 135},
     {157, 153, 150, 147, 145, 142, 138},
     {161, 157, 154, 151, 149, 146, 143},
     {162, 158, 155, 153, 150, 148, 145}},
    {{149, 145, 141, 138, 134, 129, 125},
     {153, 149, 146, 143, 139, 135, 131},
     {156, 152, 149, 146, 143, 140, 136},
     {158, 154, 152, 149, 146, 143, 139},
     {162, 158, 155, 153, 150, 148, 144},
     {164, 160, 157, 154, 152, 149, 146}},
    {{151, 146, 142, 138, 134, 129, 125},
     {155, 150, 147, 144, 140, 136, 131},
     {158, 153, 151, 148, 144, 141, 137},
     {160, 156, 153, 150, 147, 144, 140},
     {164, 159, 157, 154, 152, 149, 146},
     {165, 161, 158, 156, 153, 151, 148}},
};

// The last index whose threshold the value reaches (0 when none).
template <typename T, std::size_t N> u8 rowOf(const T (&atLeast)[N], double value)
{
    // The thresholds rise, so the last one reached is the largest one not above the value.
    u8 row = 0;
    for (u8 i = 0; i < N; ++i)
    {
        if (value >= atLeast[i])
        {
            row = i;
        }
    }
    return row;
}

// 20 log10(snr) to the nearest dB, as the chip's fixed point gives it.
double snrDb(u16 snr)
{
    // Adding 0.5 before the floor rounds halves up: snr 20 gives 26.02, which becomes 26, and snr
    // 6 gives 15.56, which becomes 16.
    return std::floor(20.0 * std::log10(static_cast<double>(snr)) + 0.5);
}
} // namespace

double strengthOfSnr(u8 cohMs, u16 nonCoherent, u16 snr)
{
    const u8 i = rowOf(kCohAtLeast, cohMs);
    // The total integration time in ms: 1 ms coherent times 1000 sums gives 1000 ms, which falls
    // in time row 1 (500).
    const double t = static_cast<double>(cohMs) * nonCoherent;
    const u8 j = rowOf(kTimeAtLeast, t);
    const double v = snr >= kWeakSnr ? snrDb(snr) : kWeakV;
    const u8 k = rowOf(kVAtLeast, v);
    // The fraction of the way to the next time threshold: (1000 - 500) / (2000 - 500) = 1/3. In
    // the last row there is no next threshold, so the row's own values are used.
    const double ft =
        j + 1 < kTimeRows ? (t - kTimeAtLeast[j]) / (kTimeAtLeast[j + 1] - kTimeAtLeast[j]) : 0.0;
    // For v = 26, column 3 (25) is chosen and fs = (26 - 25) / 5 = 0.2.
    const double fs =
        k + 1 < kSnrCols ? (v - kVAtLeast[k]) / (kVAtLeast[k + 1] - kVAtLeast[k]) : 0.0;
    const u8(&g)[kTimeRows][kSnrCols] = kTable[i];
    const double g00 = g[j][k];
    const double g01 = k + 1 < kSnrCols ? g[j][k + 1] : g00;
    const double g10 = j + 1 < kTimeRows ? g[j + 1][k] : g00;
    const double g11 = j + 1 < kTimeRows ? (k + 1 < kSnrCols ? g[j + 1][k + 1] : g[j + 1][k]) : g00;
    // A bilinear blend of the four magnitudes, negated and lowered by one dB. For coherent row 0
    // it blends 139, 136, 142 and 139 to 139.4, which reads -140.4 dBm.
    return -((1 - ft) * (1 - fs) * g00 + (1 - ft) * fs * g01 + ft * (1 - fs) * g10 +
             ft * fs * g11) -
           kOneDb;
}

u8 snrOfStrength(u8 cohMs, u16 nonCoherent, double dbm)
{
    u8 best = 1;
    // SNRs 2 to 5 read the same as SNR 1, so they are not tried. The strict comparison keeps the
    // lowest SNR on ties.
    double bestGap = std::fabs(strengthOfSnr(cohMs, nonCoherent, 1) - dbm);
    for (u16 snr = kWeakSnr; snr <= kMaxSnr; ++snr)
    {
        const double gap = std::fabs(strengthOfSnr(cohMs, nonCoherent, snr) - dbm);
        if (gap < bestGap)
        {
            best = static_cast<u8>(snr);
            bestGap = gap;
        }
    }
    return best;
}

} // namespace VnChipSim
