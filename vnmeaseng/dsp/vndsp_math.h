// Signal arithmetic shared by every DSP channel machine: NCO words, noise references, power and
// SNR to signal strength, fixed-point conversions, correlator configuration words, interpolation,
// the bit-edge metric and the fits of a correlation vector. No state: results depend only on the
// arguments and, where a plan is passed, on the chip's frequency plan.
#ifndef VNDSP_MATH_H
#define VNDSP_MATH_H

#include "vntypes.h"
#include "vnmeaseng/dsp/vndsp_freqplan.h"

// Strength reported when there is no measurable signal (no power, or no noise reference).
#define VN_DSP_NO_SIGNAL_DBM (-180.0f)

// PeakFit results.
enum VnDspPeakFitResult
{
    VN_PEAKFIT_OK = 0,
    VN_PEAKFIT_EDGE = 1,      // maximum at the first or last value
    VN_PEAKFIT_BAD_FIT = 3,   // degenerate slope or crossing outside the vector
    VN_PEAKFIT_NO_SPREAD = 4, // too few points on the sides to fit a slope
};

class VnDspMath
{
public:
    // NCO words and Doppler.
    static u32 CarrNcoWord(const VnDspFreqPlan& plan, f64 dopplerRatio);
    static u32 CodeNcoWord(const VnDspFreqPlan& plan, bool highRate, f64 dopplerRatio);
    static f64 BitEdgeSecs(u8 msIndex, f64 dopplerRatio);
    static f64 WrapTicks(f64 difference);
    static f32 NcoToDopplerHz(const VnDspFreqPlan& plan, i32 ncoWord);

    // Noise reference and normalised powers.
    static f32 NoiseRef(const VnDspFreqPlan& plan, u8 cohMs, u8 secondColumn);
    static f32 NormPower(const VnDspFreqPlan& plan, f32 value, u8 cohMs, u16 a, u8 b, u8 flag);
    static f32 NoiseScale(const VnDspFreqPlan& plan, f32 value, u8 cohMs, u8 n, u8 flag);

    // Power, counts and SNR to signal strength in dBm.
    static f32 PowerToDbm(f32 power, u8 n);
    static f32 DbmToPower(f32 dbm, u8 n);
    static f32 CountsToDb(u16 counts, u8 n);
    static f32 SnrToDbm(u8 cohMs, u16 nonCohCount, u16 snr);

    // Fixed-point conversions.
    static i16 Log2Q8(u32 x);
    static f32 SqrtQ8(f32 x);
    static u16 PackFloat16(u32 x);

    // Correlator configuration word for a coherent length and data-bit period (20 GPS, 2 SBAS).
    static u32 CorrCfgWord(u8 flag, u8 cohMs, u8 bitMs);

    // Piecewise-linear table lookup; shape 1 bends each segment by a square root.
    static f32 InterpTable(f32 x, const f32* xs, const f32* ys, u8 n, u8 shape);

    // Bit-edge detection metric over 20 bit-phase bins (2 gives 0).
    static f32 BitSyncMetric(const f32* values, u8 n);

    // Correlation-vector fits.
    static u32 PeakFit(const u32* values, u8 n, u8 sideWidth, f32* position, f32* peak, f32* slope);
    static f32 SlopeMismatch(const u32* values, u8 n, f32 position, f32 slope);
    static f32 CorVecErr(const u32* values, u8 n, f32 position, f32 peak, f32 slope);
};

#endif // VNDSP_MATH_H
