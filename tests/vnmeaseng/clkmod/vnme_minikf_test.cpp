// Measurement-clock filter: the bias update on whole and sub-millisecond residuals, iterations
// within an epoch, the variance bounds, the drift update, the clock record handed to the model,
// overrides, the drift query, and epochs that must not stop the engine.
#include <cfloat>
#include <cmath>

#include "vnmeaseng/clkmod/ClkModFixture.h"
#include "vnmeaseng/clkmod/vnme_time.h"

namespace
{

using VnMeTest::Posted;

const f64 kUs = 1e-6;
const f64 kPpb = 1e-9;

class MiniKfTest : public VnMeTest::ClkModTest
{
protected:
    MiniKfTest()
    {
        aiding = VnMeSatAiding();
        for (VnMeAidSv& sv : aiding.sv)
        {
            sv.svId = VnMeAidSv::kUnused;
        }
        // System time 0 at local 0: the predicted received time at t is t / 1000 s.
        const u16 ids[] = {5, 9, 12, 33};
        for (int i = 0; i < 4; ++i)
        {
            aiding.sv[i].svId = ids[i];
            aiding.sv[i].codeOffsetUnc = 10 * kUs;
            aiding.sv[i].dopplerUnc = 0.0; // keeps the code-offset uncertainty fixed
        }
        aidTm.SetAiding(&aiding);
    }

    // A code measurement, with bit lock or not, and no Doppler.
    void code(u16 sv, f64 rxTime, f64 rxUnc, bool bitLock)
    {
        VnMeasSv& m = sig.entry(sv);
        m.flags = VN_MEAS_CL | (bitLock ? VN_MEAS_BL : 0);
        m.rxTime = rxTime;
        m.rxTimeUnc = rxUnc;
    }
    void doppler(u16 sv, f64 value, f64 unc)
    {
        VnMeasSv& m = sig.entry(sv);
        m.doppler = value;
        m.dopplerUnc = unc;
    }
    static f64 gain(f64 p, f64 r) { return p / (r + p); }

    VnMeSatAiding aiding;
};

TEST_F(MiniKfTest, BitLockedResidualOf5Point7MsMovesBy6MsAndTheGainTimesMinus0Point3)
{
    code(5, 0.0057, 10 * kUs, true);
    ASSERT_TRUE(kf.TakeMeas(5, 1000));
    const f64 r = 2 * (10 * kUs) * (10 * kUs);
    const f64 k = gain(VnMeMiniKf::kBiasVarMax, r);
    EXPECT_NEAR(kf.Bias().x, 0.006 + k * -0.0003, 1e-12);
    EXPECT_NEAR(kf.Bias().k, k, 1e-12);
    EXPECT_EQ(kf.Bias().p, r); // held at the epoch's smallest measurement variance
    EXPECT_EQ(kf.Bias().flags, static_cast<u32>(SUBBIT_VALID | SUBEPOCH_VALID));
    EXPECT_EQ(kf.Bias().time, 1000u);
    ASSERT_EQ(sig.calls().size(), 1u);
    EXPECT_EQ(sig.calls()[0].needNav, 0);
    EXPECT_EQ(sig.calls()[0].alternate, 0);
    EXPECT_TRUE(logged("<DbgMkfFlg> New meas5: Add SUBBIT_VALID+SUBEPOCH_VALID\n"));
    EXPECT_TRUE(
        logged("<DbgMkfAid> <SV5> <LTMms=1000> <RST=1.000.000.000, 1e-05> <DOPppb=0, 0>\n"));
}

TEST_F(MiniKfTest, WithoutBitLockTheWholeMillisecondsWithinTheBitStillMove)
{
    code(9, 0.0008, 10 * kUs, false); // 0.8 ms: nearest to the next whole ms
    ASSERT_TRUE(kf.TakeMeas(9, 1000));
    const f64 k = gain(VnMeMiniKf::kBiasVarMax, 2e-10);
    EXPECT_NEAR(kf.Bias().x, 0.001 + k * -0.0002, 1e-12);
    EXPECT_EQ(kf.Bias().flags, static_cast<u32>(SUBEPOCH_VALID));
    EXPECT_TRUE(logged("<DbgMkfFlg> New meas9: Add SUBEPOCH_VALID\n"));
}

TEST_F(MiniKfTest, AfterSubbitInAnEpochAMeasurementWithoutBitLockCorrectsOnlyBelow1Ms)
{
    code(5, 0.0057, 10 * kUs, true);
    code(9, 0.0008, 5 * kUs, false);
    code(12, 0.0009, 100 * kUs, false);
    kf.TakeMeas(5, 1000);
    const f64 x1 = kf.Bias().x;
    const f64 p1 = kf.Bias().p;
    kf.TakeMeas(9, 1000); // residual about -4.9 ms: -5 ms within the bit and +0.1 ms
    const f64 r9 = 100e-12 + 25e-12;
    const f64 k9 = gain(p1, r9);
    const f64 e = 0.0008 - x1;
    const f64 belowMs = e - std::round(e / 0.001) * 0.001;
    EXPECT_NEAR(belowMs, 0.0001, 1e-6);
    EXPECT_NEAR(kf.Bias().x, x1 + k9 * belowMs, 1e-12);
    EXPECT_DOUBLE_EQ(kf.Bias().r, r9);
    EXPECT_DOUBLE_EQ(kf.Bias().p, std::fmax(r9, (1 - k9) * p1));
    EXPECT_EQ(kf.Bias().flags, static_cast<u32>(SUBBIT_VALID | SUBEPOCH_VALID));

    kf.TakeMeas(12, 1000); // a looser one keeps the smallest variance of the epoch
    EXPECT_DOUBLE_EQ(kf.Bias().r, r9);
    EXPECT_GE(kf.Bias().p, kf.Bias().r);
    EXPECT_EQ(linesWith("<KF-ITR>").size(), 4u); // two lines per iteration
}

TEST_F(MiniKfTest, VarianceIsCappedAtPropagationAndFlooredAtTheEpochsSmallestMeasurement)
{
    code(5, 0.0057, 10 * kUs, true);
    kf.TakeMeas(5, 1000);
    // One second: process noise (5 ppm x 1 s)^2.
    kf.TakeMeas(5, 2000);
    EXPECT_NEAR(kf.Bias().q, 25e-12, 1e-24);
    // 100 s: the noise alone reaches the bound, and the prior is held at it.
    code(5, 0.0057, 316.2277660168379 * kUs, true); // r = 1e-7 with the aiding's 10 us
    kf.TakeMeas(5, 102000);
    EXPECT_NEAR(kf.Bias().q, 2.5e-7, 1e-19);
    const f64 r = 1e-7 + 1e-10;
    EXPECT_NEAR(kf.Bias().k, gain(VnMeMiniKf::kBiasVarMax, r), 1e-12);
    EXPECT_GE(kf.Bias().p, kf.Bias().r);
    EXPECT_LE(kf.Bias().p, VnMeMiniKf::kBiasVarMax);
}

TEST_F(MiniKfTest, DriftUpdate)
{
    aiding.sv[0].doppler = 300 * kPpb;
    aiding.sv[0].dopplerUnc = 1 * kPpb;
    doppler(5, 100 * kPpb, 2 * kPpb); // no code peak: the drift filter only
    ASSERT_TRUE(kf.TakeMeas(5, 1000));
    const f64 r = 1e-18 + 4e-18;
    const f64 p0 = 25e-12; // (5 ppm)^2
    const f64 k = gain(p0, r);
    EXPECT_NEAR(kf.Drift().x, k * 200 * kPpb, 1e-20);
    EXPECT_DOUBLE_EQ(kf.Drift().p, std::fmax(r, (1 - k) * p0));
    EXPECT_EQ(kf.Drift().flags, static_cast<u32>(OSCOFFSET_VALID));
    EXPECT_EQ(kf.Bias().flags, 0u);
    EXPECT_TRUE(logged("<DbgMkfFlg> New meas5: Add OSCOFFSET_VALID\n"));

    // The next epoch propagates with (dt x 1.25e-12)^2, the product in single precision.
    const f64 p1 = kf.Drift().p;
    kf.TakeMeas(5, 2000);
    const f32 sigma = 1000.0f * 1.25e-12f;
    EXPECT_EQ(kf.Drift().q, static_cast<f64>(sigma) * sigma);
    EXPECT_NEAR(kf.Drift().k, gain(p1 + kf.Drift().q, r), 1e-12);
}

TEST_F(MiniKfTest, OnlyUsableMeasurementsOfAidedGpsSatellitesAreTaken)
{
    code(33, 0.0057, 10 * kUs, true); // SBAS, aided
    code(7, 0.0057, 10 * kUs, true);  // not aided
    EXPECT_FALSE(kf.TakeMeas(33, 1000));
    EXPECT_FALSE(kf.TakeMeas(7, 1000));
    EXPECT_TRUE(sig.calls().empty());

    // Aided, but neither a code peak nor a Doppler: nothing ran.
    EXPECT_FALSE(kf.TakeMeas(12, 1000));
    // A Doppler that puts the drift beyond ten full ranges, or an unknown aiding Doppler.
    doppler(12, 60e-6, 2 * kPpb);
    EXPECT_FALSE(kf.TakeMeas(12, 1000));
    doppler(9, 0.0, 2 * kPpb);
    aiding.sv[1].dopplerUnc = DBL_MAX;
    EXPECT_FALSE(kf.TakeMeas(9, 1000));
    EXPECT_EQ(kf.Bias().reset, 1);
    EXPECT_EQ(kf.Drift().reset, 1);
}

TEST_F(MiniKfTest, ClockRecordTakesOnlyFiltersUpdatedAtItsTime)
{
    code(5, 0.0057, 10 * kUs, true);
    doppler(5, -150 * kPpb, 2 * kPpb);
    kf.TakeMeas(5, 1000);
    code(9, 0.0008, 10 * kUs, false);
    kf.TakeMeas(9, 2000);

    const struct
    {
        u32 time;
        u32 flags;
    } cases[] = {{2000, SUBEPOCH_VALID}, {1000, OSCOFFSET_VALID}, {3000, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.time);
        VnMeClkInput r = VnMeClkInput::Empty(c.time);
        r.flags = 0xFF;
        kf.ToClkInput(&r);
        EXPECT_EQ(r.flags, c.flags);
        if (c.flags & SUBEPOCH_VALID)
        {
            EXPECT_EQ(r.bias, VnMeTime::Frac1ms(kf.Bias().x, true));
            EXPECT_EQ(r.biasUnc, std::sqrt(kf.Bias().p));
        }
        else
        {
            EXPECT_EQ(r.biasUnc, DBL_MAX);
        }
        if (c.flags & OSCOFFSET_VALID)
        {
            EXPECT_EQ(r.offset, kf.Drift().x);
            EXPECT_EQ(r.offsetUnc, std::sqrt(kf.Drift().p));
        }
        else
        {
            EXPECT_EQ(r.offsetUnc, 5e-6);
        }
    }
}

TEST_F(MiniKfTest, FinishHandsTheEpochToTheClockModel)
{
    code(5, 0.0057, 10 * kUs, true);
    doppler(5, -150 * kPpb, 2 * kPpb);
    code(9, 0.0057, 10 * kUs, true);
    doppler(9, -151 * kPpb, 2 * kPpb);
    posted();
    ASSERT_TRUE(kf.TakeMeas(5, 1000));
    ASSERT_TRUE(kf.TakeMeas(9, 1000));
    kf.Finish(1000);
    VnMeClkInput r = VnMeClkInput::Empty(1000);
    kf.ToClkInput(&r);
    EXPECT_EQ(r.flags, static_cast<u32>(SUBBIT_VALID | SUBEPOCH_VALID | OSCOFFSET_VALID));
    EXPECT_NEAR(r.bias, 0.0057, 1e-6);

    const VnMeClkInput state = clk.GetState(1000);
    EXPECT_EQ(state.flags, r.flags);
    EXPECT_EQ(state.bias, r.bias);
    EXPECT_EQ(state.offset, r.offset);
    const std::vector<Posted> events = posted();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], Posted(CM2AM_ADJ_EVENT, 0x3D));
    EXPECT_TRUE(logged("<DbgMkfClk> <LTMms=1000> <RST=0.005.700."));

    // An epoch without satellites hands over an empty state, which the model only logs.
    kf.Propagate(2000);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(linesWith("<DbgClkMod><INPUTmk>").size(), 2u);
}

TEST_F(MiniKfTest, OverridesSetTheStateAndLogIt)
{
    code(5, 0.0057, 10 * kUs, true);
    kf.TakeMeas(5, 1000);
    kf.OverrideBias(2000, 0.015625, 6.25e-10);
    EXPECT_EQ(kf.Bias().time, 2000u);
    EXPECT_EQ(kf.Bias().x, 0.015625);
    EXPECT_EQ(kf.Bias().p, 6.25e-10);
    EXPECT_EQ(kf.Bias().flags, static_cast<u32>(SUBEPOCH_VALID));
    EXPECT_TRUE(logged("<DbgMkfCb> <LTMms=2000> <STATEus(X,P)=(15625.000000000000,0.000625000000)> "
                       "<FLG=00000002> <KF-OVERRIDE>\n"));

    kf.OverrideDrift(3000, 150 * kPpb, 1e-18);
    EXPECT_EQ(kf.Drift().time, 3000u);
    EXPECT_EQ(kf.Drift().x, 150 * kPpb);
    EXPECT_EQ(kf.Drift().flags, static_cast<u32>(OSCOFFSET_VALID));
    EXPECT_TRUE(logged("<DbgMkfCbDot> <LTMms=3000> <STATEppb(X,P)=(150.000000,0.000000)> "
                       "<FLG=00000004> <KF-OVERRIDE>\n"));

    // Values that are not numbers, or a negative variance, change nothing.
    kf.OverrideBias(4000, NAN, 1e-10);
    kf.OverrideBias(4000, 0.001, -1e-10);
    kf.OverrideDrift(4000, 1e-7, INFINITY);
    kf.OverrideDrift(4000, 60e-6, 1e-18); // beyond ten times the 5-ppm full range
    EXPECT_EQ(kf.Bias().time, 2000u);
    EXPECT_EQ(kf.Drift().time, 3000u);
    EXPECT_EQ(linesWith("<KF-OVERRIDE refused").size(), 4u);
}

TEST_F(MiniKfTest, DriftQueryGrowsTheSigmaUpToBelowTheCap)
{
    f64 drift = 1.0;
    f64 sigma = 0.0;
    EXPECT_FALSE(kf.GetDrift(1000, &drift, &sigma)); // never updated
    EXPECT_EQ(drift, 0.0);
    EXPECT_DOUBLE_EQ(sigma, 5e-6);

    kf.OverrideDrift(1000, 120 * kPpb, 10 * kPpb * 10 * kPpb);
    const struct
    {
        u32 time;
        f64 sigma;
        bool valid;
    } cases[] = {
        {1000, 10 * kPpb, true},        {11000, 20 * kPpb, true},
        {500, 10 * kPpb, true},         // earlier: no growth
        {0xF0000000u, 10 * kPpb, true}, // far back across the signed difference
        {5001000, 5e-6 - 2e-9, true},   // 5000 s: held 2 ppb below the 5-ppm cap
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(kf.GetDrift(c.time, &drift, &sigma), c.valid);
        EXPECT_EQ(drift, 120 * kPpb);
        EXPECT_NEAR(sigma, c.sigma, 1e-18);
    }
    clk.SetRefClockParams(6000, 300); // a wider cap lets the sigma pass 5 ppm
    EXPECT_FALSE(kf.GetDrift(6001000, &drift, &sigma));
    EXPECT_NEAR(sigma, clk.GetCap() - 2e-9, 1e-18);
}

TEST_F(MiniKfTest, EpochWithoutCodePeakAfterAnOverrideDoesNotStopTheEngine)
{
    kf.OverrideBias(5000, 0.004, 1e-10); // flagged at 5000
    doppler(5, -150 * kPpb, 2 * kPpb);   // aided, Doppler, no code peak
    ASSERT_TRUE(kf.TakeMeas(5, 6000));   // the drift filter ran
    posted();
    kf.Finish(6000);
    EXPECT_EQ(clk.GetState(6000).flags, static_cast<u32>(OSCOFFSET_VALID));
    EXPECT_EQ(host.stopReasons().size(), 0u);

    // No Doppler either: nothing ran, and the epoch propagates.
    sig.clear();
    EXPECT_FALSE(kf.TakeMeas(5, 7000));
    kf.Propagate(7000);
    EXPECT_EQ(host.stopReasons().size(), 0u);
}

TEST_F(MiniKfTest, MeasurementEarlierThanAnOverrideStartsANewEpoch)
{
    code(5, 0.0041, 10 * kUs, false);
    kf.TakeMeas(5, 1000);
    kf.OverrideBias(9000, 0.004, 1e-10);
    ASSERT_TRUE(kf.TakeMeas(5, 8000));
    EXPECT_EQ(kf.Bias().time, 8000u);
    EXPECT_NEAR(kf.Bias().q, 25e-12, 1e-24); // one second's noise, backwards
    EXPECT_EQ(kf.Bias().flags, static_cast<u32>(SUBEPOCH_VALID));
    EXPECT_TRUE(logged("<DbgMkfCb> <LTMms=8000> <dT=-1000> "));
    VnMeClkInput r = VnMeClkInput::Empty(8000);
    kf.ToClkInput(&r);
    EXPECT_EQ(r.flags, static_cast<u32>(SUBEPOCH_VALID));
    EXPECT_EQ(host.stopReasons().size(), 0u);
}

TEST_F(MiniKfTest, ResetRestoresTheStartingValues)
{
    code(5, 0.0057, 10 * kUs, true);
    doppler(5, -150 * kPpb, 2 * kPpb);
    kf.TakeMeas(5, 1000);
    kf.Reset();
    for (const VnMeScalarKf* f : {&kf.Bias(), &kf.Drift()})
    {
        EXPECT_EQ(f->reset, 1);
        EXPECT_EQ(f->x, 0.0);
        EXPECT_EQ(f->time, 0u);
        EXPECT_EQ(f->flags, 0u);
    }
    EXPECT_EQ(kf.Bias().p, 2.5e-7);
    EXPECT_DOUBLE_EQ(kf.Drift().p, 25e-12);
}

} // namespace
