// Discrete tracking's window steps: what a window's strength and fit allow, its bit-lock flags,
// the time stamp's advance and the weak-window count.
#include <gtest/gtest.h>

#include "vnmeaseng/dsp/vndsp_pmmtrk.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"

namespace
{

const u32 kRate = VnDspBase::kLowRateHz;

TEST(PmmWindowSteps, StrengthAndFitGateDopplerAndCode)
{
    // Thresholds: M3 Doppler from -148 dBm, code time from -147 dBm, re-centring beyond 0.01
    // samples off centre.
    struct Case
    {
        const char* name;
        f32 power, dbm;
        bool dual;
        i32 fit;
        f32 peak;
        u8 m3Doppler, code, recentre;
    };
    const Case cases[] = {
        {"strong, clean fit", 4.0f, -140.0f, false, 0, 0.5f, 1, 1, 1},
        {"strong, failed fit", 4.0f, -140.0f, false, 3, 0.5f, 1, 0, 0},
        {"dual ignores the fit", 4.0f, -140.0f, true, 3, 0.5f, 1, 1, 1},
        {"code at its floor", 4.0f, -147.0f, false, 0, 0.5f, 1, 1, 1},
        {"code just below", 4.0f, -147.01f, false, 0, 0.5f, 1, 0, 0},
        {"Doppler at its floor", 4.0f, -148.0f, true, 0, 0.5f, 1, 0, 0},
        {"Doppler just below", 4.0f, -148.01f, true, 0, 0.5f, 0, 0, 0},
        {"peak at the step", 4.0f, -140.0f, false, 0, 0.01f, 1, 1, 0},
        {"peak behind", 4.0f, -140.0f, false, 0, -0.02f, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const VnDspPmmQuality k =
            VnDspPmmTrk::Quality(c.power, c.dbm, c.dual, c.fit, c.peak, kRate);
        EXPECT_EQ(k.m3Doppler, c.m3Doppler);
        EXPECT_EQ(k.code, c.code);
        EXPECT_EQ(k.recentre, c.recentre);
        EXPECT_DOUBLE_EQ(k.dopplerUnc, 1.1e-9); // 2.2e-9 over the power's root
        if (c.code)
        {
            EXPECT_FLOAT_EQ(k.peakOffset, c.peak / kRate);
            // The correlator bound 0.2728 / (rate x root of power), widened 1.6 times for the
            // fit's real scatter.
            EXPECT_FLOAT_EQ(k.peakOffsetUnc, 1.6f * 0.2728f / (2.0f * kRate));
        }
    }
    // Without power the uncertainties are unknown (1), not infinite.
    const VnDspPmmQuality none = VnDspPmmTrk::Quality(0.0f, -140.0f, false, 0, 0.5f, kRate);
    EXPECT_EQ(none.code, 1);
    EXPECT_DOUBLE_EQ(none.dopplerUnc, 1.0);
    EXPECT_FLOAT_EQ(none.peakOffsetUnc, 1.0f);
}

TEST(PmmWindowSteps, BitLockFlagsOnceTheBitTimingIsKnown)
{
    const u32 bl = VNME_SIG_BL;
    const u32 bm = VNME_SIG_BM;
    const u32 ep = VNME_SIG_EP;
    const u32 ss = VNME_SIG_SS;
    struct Case
    {
        const char* name;
        u32 in;
        bool optA, optB, dual;
        u32 out;
    };
    const Case cases[] = {
        {"timing unknown", ss | bm, false, true, false, ss | bm},
        {"single, strong bits", ss, true, true, false, ss | bl | bm},
        {"single, weak bits clear the mark", ss | bm, true, false, false, ss | bl},
        {"dual: lock and epoch", ss | bm, true, false, true, ss | bm | bl | ep},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VnDspPmmTrk::BitFlags(c.in, c.optA, c.optB, c.dual), c.out);
    }
}

TEST(PmmWindowSteps, StampAdvanceAndWeakWindows)
{
    EXPECT_DOUBLE_EQ(VnDspPmmTrk::StepSecs(100, 0.0), 0.1);
    // A receding satellite (negative ratio) moves the stamp on by more than the window.
    EXPECT_DOUBLE_EQ(VnDspPmmTrk::StepSecs(260, -2e-6), 0.26 * (1.0 + 2e-6));
    EXPECT_EQ(VnDspPmmTrk::WeakCount(2, -145.01f), 3);
    EXPECT_EQ(VnDspPmmTrk::WeakCount(2, -145.0f), 0);
}

} // namespace
