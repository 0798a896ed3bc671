// Low-signal tracker updates: the model against the filter, judgement, modes and the gate.
#include <cmath>

#include <gtest/gtest.h>

#include "vnmeaseng/dsp/LssTrkFixture.h"

namespace
{
using VnMeTest::kVacq;
using VnMeTest::LssOffsets;

class LssTrkUpdateTest : public VnMeTest::LssTrkTest
{
};

// The expected values are worked from the existing reference figures rather than read from the
// tracker. AltScale is the ratio of the two noise references, and MeasScale reuses the first one.
TEST_F(LssTrkUpdateTest, ResetDerivesItsConstantsFromTheCoherentLength)
{
    // RF type 2, 5 ms: noise references 387192.0 and 98411.296875.
    EXPECT_FLOAT_EQ(trk.AltScale(), 387192.0f / 98411.296875f);
    EXPECT_DOUBLE_EQ(trk.MeasScale(), (19.6 / (387192.0 / 16133.0)) * 0.007934048224136863);
    // Worked through: 19.6 x 5 = 98, and 10 log10(98) ≈ 19.912, so RefDbm ≈ -159.912 dBm. The next
    // check pins that number.
    const f32 ref = static_cast<f32>(-140.0 - 10.0 * std::log10(19.6 * 5));
    EXPECT_FLOAT_EQ(trk.RefDbm(), ref);
    EXPECT_NEAR(trk.RefDbm(), -159.912, 1e-3);
    // The floor is half the gap from RefDbm down to -163.5 dBm: (-163.5 + 159.912) x 0.5 ≈ -1.794.
    EXPECT_FLOAT_EQ(trk.FloorLogAmp(), static_cast<f32>((-163.5 - ref) * 0.5));
    EXPECT_EQ(trk.AllowWithNoAid(), 0);
    // Expected per-mode settings. Blocks and sums trade off so that the noise figure sums x 19.6 x
    // blocks is 3920 in every mode (100 x 2, 50 x 4, 25 x 8). That is the 3920 added in the model
    // checks below.
    const struct
    {
        VnMeLssTrkMode mode;
        f64 hlHz;
        u8 blocks;
        u16 sums;
    } modes[] = {
        {VNME_LSSTRK_LSS, 30.0, 2, 100},
        {VNME_LSSTRK_VLSS, 25.0, 4, 50},
        {VNME_LSSTRK_WIPEOFF, 10.0, 8, 25},
    };
    for (const auto& m : modes)
    {
        const VnMeLssModePar& p = trk.ModePar(m.mode);
        // The half-loop offset scales linearly with hlHz by one fixed factor. The tap offset is
        // the same for all three modes.
        EXPECT_NEAR(p.m_dHlOffset, m.hlHz * 0.19029367279836487, 1e-12);
        EXPECT_EQ(p.m_dTapOffset, 58.610451);
        EXPECT_EQ(p.m_ucBlocks, m.blocks);
        EXPECT_EQ(p.m_usSums, m.sums);
        EXPECT_NEAR(p.m_dNoise, m.sums * 19.6 * m.blocks, 1e-9);
        // This compares pointers, so each mode must share the table that Response returns for its
        // block count, not hold a copy.
        EXPECT_EQ(p.m_psResp, VnMeLssModel::Response(m.blocks));
    }
}

TEST_F(LssTrkUpdateTest, ModelAtZeroOffsetsPredictsNoDiscriminatorPowerAndMovesNothing)
{
    logger.enableAll();
    SeedOnAcq();
    const f32 hss = -150.0f;
    const VnMeLssTrkOut out = Run(Report(2, 0, 0, 5000000, hss));
    f64 zp[3];
    // Every test that reads this vector enables logging first.
    ASSERT_TRUE(DebugVector("zp", zp));
    // With both taps equally far from the estimate, the early and late terms cancel, so both
    // discriminator predictions are exactly 0.
    EXPECT_EQ(zp[0], 0.0);
    EXPECT_EQ(zp[1], 0.0);
    // rC = N: 2^2 x 100 sums x the amplitude of the seed strength, plus the noise.
    const f64 expect = 4.0 * 100 * VnMeLssModel::Amplitude(LogAmpOf(hss)) + 3920.0;
    EXPECT_NEAR(zp[2], expect, expect * 1e-5);
    // Exact equality: with nothing to correct, range and rate stay at the seed.
    EXPECT_EQ(out.m_dRange, racq);
    EXPECT_FLOAT_EQ(out.m_fRangeRate, kVacq);
}

TEST_F(LssTrkUpdateTest, ModelAtOneTapOffsetSeesTheEarlyTapAtItsPeak)
{
    logger.enableAll();
    // Seeding one tap offset ahead of the acquisition range puts the early tap on the true range.
    trk.Seed(racq + 58.610451, kVacq);
    Run(Report(2, 0, 0, 5000000, -150.0f));
    f64 zp[3];
    ASSERT_TRUE(DebugVector("zp", zp));
    // tE = 1, tL = t(2 x 58.61) = 0.6, tP = 0.8, rC = 2.
    const f64 tL = 1.0 - 2 * 58.610451 / 293.05224609375;
    const f64 b = 100 * VnMeLssModel::Amplitude(LogAmpOf(-150.0f));
    EXPECT_NEAR(zp[0], (1.0 - tL * tL) * 4.0 * b, 1e-5 * b);
    EXPECT_EQ(zp[1], 0.0);
}

TEST_F(LssTrkUpdateTest, FirstUpdateAfterASeedStartsFromTheReportStrength)
{
    logger.enableAll();
    const struct
    {
        f32 hss;
        f32 start;
    } cases[] = {{-153.9f, -153.9f}, {-154.0f, -158.5f}, {-170.0f, -158.5f}};
    for (const auto& c : cases)
    {
        SeedOnAcq();
        Run(Report(4, 0, 0, 0, c.hss));
        f64 zp[3];
        ASSERT_TRUE(DebugVector("zp", zp));
        // Four blocks: 4^2 = 16, times the VLSS 50 sums, plus the 3920 noise.
        const f64 expect = 16.0 * 50 * VnMeLssModel::Amplitude(LogAmpOf(c.start)) + 3920.0;
        EXPECT_NEAR(zp[2], expect, expect * 1e-5) << c.hss;
    }
    // Later updates keep the filter's own amplitude.
    SeedOnAcq();
    const VnMeLssTrkOut first = Run(Report(2, 0, 0, PromptFor(2, LogAmpOf(-150.0f), -150.2f)));
    EXPECT_NEAR(first.m_fSsDbm, -150.2f, 0.001);
    // The report strength of -120 dBm is ignored here. Only the prompt moves the amplitude, to
    // -150.4 dBm.
    Run(Report(2, 0, 0, PromptFor(2, trk.LogAmp(), -150.4f), -120.0f));
    EXPECT_NEAR(trk.LogAmp(), LogAmpOf(-150.4f), 0.001);
}

TEST_F(LssTrkUpdateTest, AReportFromTheModelAtAnOffsetPullsTheEstimateTowardsIt)
{
    const f64 logAmp = LogAmpOf(-148.0f);
    // Each pair is a code offset in metres and a rate offset, away from the acquisition values.
    const LssOffsets truths[] = {{10.0, 0.0}, {-10.0, 0.0}, {0.0, 0.3}, {0.0, -0.3}, {-8.0, 0.2}};
    for (const LssOffsets& truth : truths)
    {
        // Start on the acquisition values with the true amplitude: the first report agrees.
        SeedOnAcq();
        // At zero offsets with the true amplitude the prediction matches, so the next checks start
        // from an unmoved state.
        Run(ModelReport(2, LssOffsets{0.0, 0.0}, logAmp, -148.0f));
        ASSERT_NEAR(trk.Range(), racq, 1e-3);
        ASSERT_NEAR(trk.RangeRate(), kVacq, 1e-3);
        // A report of the signal at the true offsets from the acquisition values.
        const VnMeLssTrkOut out = Run(ModelReport(2, truth, logAmp));
        EXPECT_EQ(out.m_ucValid, 1);
        const f64 code = trk.Range() - racq;
        const f64 rate = trk.RangeRate() - kVacq;
        if (truth.code != 0.0)
        {
            EXPECT_GT(code * truth.code, 0.0) << truth.code;
            // The sign test and this bound together require the update to land strictly between 0
            // and twice the true offset, i.e. closer to the truth than before.
            EXPECT_LT(std::fabs(truth.code - code), std::fabs(truth.code)) << truth.code;
        }
        if (truth.rate != 0.0)
        {
            EXPECT_GT(rate * truth.rate, 0.0) << truth.rate;
            EXPECT_LT(std::fabs(truth.rate - rate), std::fabs(truth.rate)) << truth.rate;
        }
    }
}
} // namespace

namespace
{
class LssTrkJudgeTest : public VnMeTest::LssTrkTest
{
protected:
    // Ten VLSS updates on the acquisition values, each with the same scaled prompt.
    VnMeLssTrkOut TenVlss(f64 scaledPrompt)
    {
        // The ceiling makes the tracker's scaled prompt reach at least the target, so PromptSum
        // comes out as 10 x the target.
        const u32 p = static_cast<u32>(std::ceil(scaledPrompt / trk.MeasScale()));
        VnMeLssTrkOut out = {};
        for (int i = 0; i < 10; ++i)
        {
            out = Run(Report(4, 0, 0, p, -150.0f));
        }
        return out;
    }
};

TEST_F(LssTrkJudgeTest, VlssJudgesTheSumOfTheLastTenPrompts)
{
    SeedOnAcq();
    // 10 x 4000 = 40000 fails and 10 x 4100 = 41000 passes, so the VLSS threshold lies between
    // these sums.
    EXPECT_EQ(TenVlss(4000.0).m_ucValid, 0);
    EXPECT_EQ(trk.PromptSum(), 40000u);
    SeedOnAcq();
    const VnMeLssTrkOut out = TenVlss(4100.0);
    EXPECT_EQ(out.m_ucValid, 1);
    EXPECT_EQ(trk.PromptSum(), 41000u);
    // A valid VLSS update reports the innovation statistic as -1000 rather than a computed value.
    EXPECT_EQ(out.m_fInnovStat, -1000.0f);
    EXPECT_LT(out.m_fRangeUnc, 1000.0f);
    // The eleventh replaces the oldest.
    Run(Report(4, 0, 0, static_cast<u32>(std::ceil(5100.0 / trk.MeasScale()))));
    EXPECT_EQ(trk.PromptSum(), 42000u);
}

TEST_F(LssTrkJudgeTest, FirstVlssUpdateAfterLssClearsTheRing)
{
    SeedOnAcq();
    TenVlss(4100.0);
    const u32 strongLss = PromptFor(2, trk.LogAmp(), -150.0f);
    // One LSS update between the VLSS runs is enough for the next VLSS update to restart the ring.
    Run(Report(2, 0, 0, strongLss));
    logger.enableAll();
    const VnMeLssTrkOut out = Run(Report(4, 0, 0, static_cast<u32>(30000.5 / trk.MeasScale())));
    EXPECT_EQ(trk.PromptSum(), 30000u); // nine entries are 0
    EXPECT_EQ(out.m_ucValid, 0);
    // Every invalid declaration shown here widens both uncertainties to 1000.
    EXPECT_EQ(out.m_fRangeUnc, 1000.0f);
    EXPECT_EQ(out.m_fRangeRateUnc, 1000.0f);
    EXPECT_NE(host.logText().find("Sv07: LssTrk declared invalid (VLSS threshold failed)\n"),
              std::string::npos);
    EXPECT_NE(host.logText().find("LssTrkSum Sz(12,1)  = 3.00000e+04;\n"), std::string::npos);
}

TEST_F(LssTrkJudgeTest, LssNeedsItsPromptAndAQuietInnovation)
{
    logger.enableAll();
    // Prompt of the model at -150 dBm is well above 4900; at the noise floor it is below.
    SeedOnAcq();
    const VnMeLssTrkOut good = Run(ModelReport(2, LssOffsets{0.0, 0.0}, LogAmpOf(-150.0f)));
    EXPECT_EQ(good.m_ucValid, 1);
    EXPECT_GE(good.m_fInnovStat, 0.0f);
    EXPECT_LE(good.m_fInnovStat, 0.01f);
    SeedOnAcq();
    // Just under the 4900 prompt level named above, so the LSS threshold fails.
    const VnMeLssTrkOut weak = Run(Report(2, 0, 0, static_cast<u32>(4899.0 / trk.MeasScale())));
    EXPECT_EQ(weak.m_ucValid, 0);
    EXPECT_NE(host.logText().find("Sv07: LssTrk declared invalid (threshold failure)\n"),
              std::string::npos);
    // A large early-minus-late power the model does not explain.
    SeedOnAcq();
    // The second report argument is the early-minus-late value, here set to a large one while the
    // prompt matches -150 dBm.
    const VnMeLssTrkOut jump = Run(Report(2, static_cast<i32>(3000.0 / trk.MeasScale()), 0,
                                          PromptFor(2, LogAmpOf(-150.0f), -150.0f)));
    EXPECT_GT(jump.m_fInnovStat, 5.5f);
    EXPECT_EQ(jump.m_ucValid, 0);
}

TEST_F(LssTrkJudgeTest, FallingToVlssStraightFromASeedIsInvalid)
{
    owner.highAccel = true;
    logger.enableAll();
    SeedOnAcq();
    // -154.2 dBm lies beyond the -154 level, so the desired mode becomes VLSS on the first update
    // after the seed.
    const VnMeLssTrkOut out =
        Run(Report(2, 0, 0, PromptFor(2, LogAmpOf(-153.5f), -154.2f), -153.5f));
    EXPECT_EQ(out.m_eDesiredMode, VNME_LSSTRK_VLSS);
    EXPECT_EQ(out.m_ucValid, 0);
    EXPECT_EQ(out.m_fInnovStat, -1000.0f);
    EXPECT_NE(host.logText().find("Sv07: LssTrk declared invalid (HSS->LSS->VLSS transition)\n"),
              std::string::npos);
    EXPECT_NE(host.logText().find("Sv07: LssTrk modes: prev = 'HSS', curr = 'LSS', desired = "
                                  "'VLSS' - LssSigStrEst = -154.20 dBm\n"),
              std::string::npos);
}

TEST_F(LssTrkJudgeTest, WithoutHighAccelerationWeakEstimatesAreInvalidAndVlssIsKilled)
{
    for (bool highAccel : {true, false})
    {
        owner.highAccel = highAccel;
        // Ten VLSS reports at -155 dBm fill the prompt ring well above its least sum.
        SeedOnAcq();
        // The report strength of -155 dBm is at or below -154, so the first update starts from
        // -158.5 dBm, as the prompt is built for.
        VnMeLssTrkOut out = Run(Report(4, 0, 0, PromptFor(4, LogAmpOf(-158.5f), -155.0f), -155.0f));
        for (int i = 0; i < 9; ++i)
        {
            out = Run(Report(4, 0, 0, PromptFor(4, trk.LogAmp(), -155.0f)));
        }
        ASSERT_NEAR(out.m_fSsDbm, -155.0f, 0.001);
        ASSERT_GE(trk.PromptSum(), 41000u);
        // The mode logic asks for VLSS at -155 dBm, but without high acceleration the gate turns
        // that into KILL.
        EXPECT_EQ(out.m_eDesiredMode, highAccel ? VNME_LSSTRK_VLSS : VNME_LSSTRK_KILL);
        EXPECT_EQ(out.m_ucValid, highAccel ? 1 : 0) << highAccel;
    }
    // Above the gate's level nothing changes.
    owner.highAccel = false;
    SeedOnAcq();
    EXPECT_EQ(Run(ModelReport(2, LssOffsets{0.0, 0.0}, LogAmpOf(-150.0f))).m_ucValid, 1);
}

TEST_F(LssTrkJudgeTest, AnyTapBeyondOneChipKillsTracking)
{
    const struct
    {
        f64 offset;
        bool killed;
    } cases[] = {{234.4, false}, {-234.4, false}, {234.5, true}, {-234.5, true}, {400.0, true}};
    for (const auto& c : cases)
    {
        // Clearing per case keeps the kill-message search from seeing an earlier case's log.
        host.clearLog();
        logger.enableAll();
        trk.Seed(racq + c.offset, kVacq);
        const VnMeLssTrkOut out = Run(Report(2, 0, 0, 2000000));
        EXPECT_EQ(out.m_eDesiredMode == VNME_LSSTRK_KILL, c.killed) << c.offset;
        EXPECT_EQ(host.logText().find("Sv07: LssTrk KILLED (declared invalid)\n") !=
                      std::string::npos,
                  c.killed)
            << c.offset;
        if (c.killed)
        {
            EXPECT_EQ(out.m_ucValid, 0);
            EXPECT_EQ(out.m_fRangeUnc, 1000.0f);
            EXPECT_EQ(out.m_fRangeRateUnc, 1000.0f);
        }
    }
}

TEST_F(LssTrkJudgeTest, LogAmplitudeIsHeldAtItsFloor)
{
    SeedOnAcq();
    VnMeLssTrkOut out = {};
    // This stops at the first update that reports the floor flag. Forty updates at -160 dBm bound
    // the wait.
    for (int i = 0; i < 40 && !out.m_ulFloor; ++i)
    {
        out = Run(Report(4, 0, 0, 0, -160.0f));
    }
    EXPECT_EQ(out.m_ulFloor, 1u);
    EXPECT_FLOAT_EQ(static_cast<f32>(trk.LogAmp()), trk.FloorLogAmp());
    // The floor log-amplitude corresponds to -163.5 dBm, the level FloorLogAmp was derived from.
    EXPECT_NEAR(out.m_fSsDbm, -163.5f, 1e-3);
}

TEST_F(LssTrkJudgeTest, OnlyTwoOrFourBlocksAreTracked)
{
    SeedOnAcq();
    // Only 2 and 4 are accepted. 8 blocks has mode parameters but still asserts when reported.
    for (u8 blocks : {0, 1, 3, 8, 255})
    {
        EXPECT_VN_ASSERT(Run(Report(blocks, 0, 0, 1000))) << int(blocks);
    }
}
} // namespace
