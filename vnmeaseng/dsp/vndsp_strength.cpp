// Signal strength from a coherent length, a non-coherent count and the chip's SNR: a bilinear
// look-up in the strength table over total integration time and SNR in dB.
#include "vnmeaseng/dsp/vndsp_math.h"

namespace
{
// The strength table's axes: coherent length (ms), total integration time (ms) and SNR (dB).
const u16 kCohThreshold[] = {1, 2, 3, 5, 10, 20};
const u32 kTimeThreshold[] = {100, 500, 2000, 5000, 30000, 60000};
const u8 kSnrThreshold[] = {7, 15, 20, 25, 30, 35, 40};

enum
{
    kCohRows = sizeof(kCohThreshold) / sizeof(kCohThreshold[0]),
    kTimeRows = sizeof(kTimeThreshold) / sizeof(kTimeThreshold[0]),
    kSnrCols = sizeof(kSnrThreshold) / sizeof(kSnrThreshold[0]),
};

// Magnitude of the strength in dB, by coherent length, total time (ms) and SNR (dB).
const u8 kStrength[kCohRows][kTimeRows][kSnrCols] = {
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

// Largest index whose threshold the value reaches; 0 when it reaches none.
template <typename T> u32 RowOf(u32 value, const T* thresholds, u32 count)
{
    u32 i = 0;
    while (i + 1 < count && value >= thresholds[i + 1])
    {
        ++i;
    }
    return i;
}

// Below this SNR the chip's figure is taken as this many dB (the table's second column).
const u16 kMinSnr = 6;
const i32 kLowSnrDb = 15;
// Fixed point of SnrDb: Log2Q8 of snr x 256 is (log2(snr) + 8) x 256; 197283 is 10 x log10(2) in
// Q16, so doubling gives 20 x log10(snr) in Q8, rounded to whole dB.
const u32 kQ8One = 256;
const i32 kLog2Of256Q8 = 8 * 256;
const i32 kTenLog10Of2Q16 = 197283;

// The reported strength lies 1 dB below the table's magnitudes.
const f32 kTableOffsetDb = 1.0f;

// 20 x log10(snr) rounded to whole dB, in fixed point; kLowSnrDb below kMinSnr.
i32 SnrDb(u16 snr)
{
    if (snr < kMinSnr)
    {
        return kLowSnrDb;
    }
    const i32 log2 = VnDspMath::Log2Q8(static_cast<u32>(snr) * kQ8One);
    return (((log2 - kLog2Of256Q8) * kTenLog10Of2Q16 >> 16) * 2 + 128) >> 8;
}
} // namespace

f32 VnDspMath::SnrToDbm(u8 cohMs, u16 nonCohCount, u16 snr)
{
    const u32 i = RowOf(cohMs, kCohThreshold, kCohRows);
    const u32 t = static_cast<u32>(cohMs) * nonCohCount;
    const u32 j = RowOf(t, kTimeThreshold, kTimeRows);
    const i32 v = SnrDb(snr);
    const u32 k = v < 0 ? 0 : RowOf(static_cast<u32>(v), kSnrThreshold, kSnrCols);

    const bool nextT = j + 1 < kTimeRows;
    const bool nextS = k + 1 < kSnrCols;
    // Fractions below the first threshold are negative: the table is extrapolated there.
    const f32 ft = nextT ? (static_cast<f32>(t) - static_cast<f32>(kTimeThreshold[j])) /
                               static_cast<f32>(kTimeThreshold[j + 1] - kTimeThreshold[j])
                         : 0.0f;
    const f32 fs = nextS ? static_cast<f32>(v - kSnrThreshold[k]) /
                               static_cast<f32>(kSnrThreshold[k + 1] - kSnrThreshold[k])
                         : 0.0f;

    const f32 g00 = kStrength[i][j][k];
    const f32 g01 = nextS ? kStrength[i][j][k + 1] : g00;
    const f32 g10 = nextT ? kStrength[i][j + 1][k] : g00;
    const f32 g11 = nextT ? kStrength[i][j + 1][nextS ? k + 1 : k] : g00;

    return -((1.0f - ft) * (1.0f - fs) * g00 + (1.0f - ft) * fs * g01 + ft * (1.0f - fs) * g10 +
             ft * fs * g11) -
           kTableOffsetDb;
}
