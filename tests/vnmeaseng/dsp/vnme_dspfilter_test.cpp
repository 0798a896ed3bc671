// Tracking-filter container: high-signal checks, reseeding, the acquisition range, the aiding
// check, code steps, mode changes and every reason to end tracking.
#include <cfloat>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "vnmeaseng/dsp/LssTrkFixture.h"
#include "vnmeaseng/dsp/vndsp_thresh.h"
#include "vnmeaseng/dsp/vnme_dspfilter.h"

namespace
{
const f64 kC = 299792458.0;
const f64 kLambda = 0.19029367279836487;
const u32 kSampleRate = 5115000;
const f64 kT0 = 100.0; // time stamp of the first report, s

// Normalised power of a strength at 5 ms coherent sums.
f32 PowerOf(f32 dbm)
{
    return static_cast<f32>(5.0 * std::pow(10.0, (dbm + 140.0) / 10.0));
}

class DspFiltTest : public VnTest::EngineTest
{
protected:
    DspFiltTest() : filt(owner, kVnDspThreshGps)
    {
        filt.Init(0.0, 7);
        filt.Reset(1, 5, 30, 1000, kSampleRate, VnMeDspFilt::TimeFracWord(kT0));
    }

    // A report one second after the last one; the millisecond fraction stays put.
    DspFiltIn Hss(f32 dbm)
    {
        DspFiltIn in = {};
        in.flags = VNME_FILTIN_PEAKFIT;
        in.window.strength = -180.0f;
        in.power = PowerOf(dbm);
        in.timeS = kT0 + (++reports);
        in.lowDynamics = 1;
        in.bits = 50;
        return in;
    }

    // A low-signal report with aiding of Doppler 0 and a tight uncertainty, on the acquisition
    // values, whose prompt the model expects at the tracker's present (or seeding) strength.
    DspFiltIn Lss(f32 hssDbm, u8 blocks, u32 prompt)
    {
        DspFiltIn in = Hss(hssDbm);
        in.flags = VNME_FILTIN_LSS | VNME_FILTIN_AIDED;
        in.window.dopplerUnc = 1e-8;
        in.blocks = blocks;
        in.prompt = prompt;
        return in;
    }

    // The prompt count that takes the strength estimate from its present log amplitude to the
    // target in one update (estimate on the acquisition values).
    u32 PromptFor(u8 blocks, f64 logAmp, f32 target) const
    {
        const VnMeLssTrk& t = filt.Tracker();
        const VnMeLssTrkMode mode = blocks == 2 ? VNME_LSSTRK_LSS : VNME_LSSTRK_VLSS;
        const VnMeLssModePar& p = t.ModePar(mode);
        const f64 zp2 = blocks * blocks * p.m_usSums * VnMeLssModel::Amplitude(logAmp) + p.m_dNoise;
        const f64 k22 = VnMeLssModel::GainRow(mode, 2.0 * logAmp + t.RefDbm()).m_dK22;
        const f64 dx2 = (target - t.RefDbm()) * 0.5 - logAmp;
        return static_cast<u32>(std::lround((zp2 + dx2 / k22) / t.MeasScale()));
    }
    f64 LogAmpOf(f32 dbm) const { return (dbm - filt.Tracker().RefDbm()) * 0.5; }

    DspFiltCmd Run(const DspFiltIn& in)
    {
        meas = VnMeSigMeas();
        meas.svId = 7;
        meas.flags = (in.flags & VNME_FILTIN_LSS) ? 0 : VNME_SIG_SS;
        meas.doppler = doppler;
        meas.peakOffset = peakOffset;
        DspFiltCmd cmd = {};
        const VnMeSigMeas copy = filt.Update(&meas, in, &cmd);
        EXPECT_EQ(copy.flags, meas.flags);
        EXPECT_EQ(copy.strength, meas.strength);
        return cmd;
    }

    VnMeTest::FakeLssOwner owner;
    VnMeDspFilt filt;
    VnMeSigMeas meas;
    f64 doppler = 0.0;     // Doppler ratio the tracking machine measured
    f32 peakOffset = 0.0f; // s
    int reports = 0;
};

TEST_F(DspFiltTest, HighSignalMeasurementsNeedTheirStrengths)
{
    const struct
    {
        f32 dbm;
        u8 fllLowMag;
        f32 rateDiff;
        u32 flags; // of DOP, PK and CP
    } cases[] = {
        {-149.0f, 0, 0.0f, 0},
        {-147.5f, 0, 0.0f, VNME_SIG_DOP | VNME_SIG_PK},
        {-146.9f, 5, 0.05f, VNME_SIG_DOP | VNME_SIG_PK | VNME_SIG_CP},
        {-146.9f, 0, 0.0501f, VNME_SIG_DOP | VNME_SIG_PK},
        {-142.1f, 6, 0.0f, VNME_SIG_DOP | VNME_SIG_PK | VNME_SIG_CP}, // low-magnitude count ignored
        {-142.0f, 6, 0.0f, VNME_SIG_DOP | VNME_SIG_PK},
        {-142.0f, 5, -0.03f, VNME_SIG_DOP | VNME_SIG_PK | VNME_SIG_CP},
    };
    for (const auto& c : cases)
    {
        DspFiltIn in = Hss(c.dbm);
        in.fllLowMagCnt = c.fllLowMag;
        in.hssMinusFllRate = c.rateDiff;
        in.carrierCycles = 1000.25;
        in.fllCycles = 10.25;
        const DspFiltCmd cmd = Run(in);
        EXPECT_EQ(cmd.flags, 0u);
        EXPECT_EQ(meas.flags & (VNME_SIG_DOP | VNME_SIG_PK | VNME_SIG_CP), c.flags) << c.dbm;
        if (c.flags & VNME_SIG_DOP)
        {
            EXPECT_NEAR(meas.carrierPhase, 990.0 * kLambda, 1e-9);
        }
        else
        {
            EXPECT_EQ(meas.carrierPhaseUnc, 1.0e6f);
            EXPECT_EQ(meas.dopplerUnc, 1.0e6);
            EXPECT_EQ(meas.peakOffsetUnc, 100000.0f);
        }
    }
    // A fit that failed gives no code measurement however strong the signal.
    DspFiltIn noFit = Hss(-130.0f);
    noFit.flags = 0;
    Run(noFit);
    EXPECT_EQ(meas.flags & VNME_SIG_PK, 0u);
}

TEST_F(DspFiltTest, UncertaintiesFollowThePowerWithTheirFloors)
{
    doppler = 1e-6;
    DspFiltIn in = Hss(-150.0f);
    in.window.dopplerRate = 2e-9;
    Run(in);
    EXPECT_DOUBLE_EQ(meas.doppler, 1e-6 + 1e-9); // the middle of the report
    EXPECT_NEAR(meas.strength, -150.0f, 1e-4);
    EXPECT_FLOAT_EQ(meas.carrierPhaseUnc, 1.0e6f); // too weak for a Doppler
    Run(Hss(-120.0f));
    const f64 strong = PowerOf(-120.0f);
    EXPECT_FLOAT_EQ(meas.carrierPhaseUnc, static_cast<f32>(0.6 / std::sqrt(strong)));
    EXPECT_DOUBLE_EQ(meas.dopplerUnc, 1.0006922632272405e-10);
    EXPECT_FLOAT_EQ(meas.peakOffsetUnc, static_cast<f32>(6.671281903963041e-09));
    Run(Hss(-146.0f));
    const f64 weak = PowerOf(-146.0f);
    EXPECT_DOUBLE_EQ(meas.dopplerUnc, 1.1e-9 / std::sqrt(static_cast<f64>(static_cast<f32>(weak))));
    EXPECT_FLOAT_EQ(meas.peakOffsetUnc,
                    static_cast<f32>(0.2728 / (kSampleRate * std::sqrt(static_cast<f64>(
                                                                 static_cast<f32>(weak))))));
    // No power at all (a low-signal report the tracker does not take): nothing known, and no
    // division by zero.
    Run(Lss(-150.0f, 3, 1000));
    DspFiltIn none = Lss(-150.0f, 3, 1000);
    none.power = 0.0f;
    Run(none);
    EXPECT_EQ(meas.strength, -180.0f);
    EXPECT_EQ(meas.dopplerUnc, DBL_MAX);
    EXPECT_EQ(meas.carrierPhaseUnc, FLT_MAX);
    EXPECT_EQ(meas.peakOffsetUnc, FLT_MAX);
}

TEST_F(DspFiltTest, AcquisitionRangeTakesTheShortWayAcrossAMillisecond)
{
    filt.Reset(1, 5, 30, 1000, kSampleRate, VnMeDspFilt::TimeFracWord(kT0 + 0.000999));
    DspFiltIn in = Hss(-140.0f);
    in.timeS = kT0 + 1.000001;
    Run(in);
    EXPECT_NEAR(filt.AcqRange(), 0.002e-3 * kC, 0.05);
    in.timeS = kT0 + 2.000999;
    Run(in);
    EXPECT_NEAR(filt.AcqRange(), 0.0, 0.05);
    EXPECT_EQ(VnMeDspFilt::TimeFracWord(-1.0), 0u);
    EXPECT_EQ(VnMeDspFilt::TimeFracWord(std::nan("")), 0u);
    EXPECT_EQ(VnMeDspFilt::TimeFracWord(0.0005), 0x80000000u);
    EXPECT_EQ(VnMeDspFilt::TimeFracWord(-1e-300), 0u);
}

TEST_F(DspFiltTest, HighSignalReportsReseedTheTrackerAndTheFirstLowSignalReportOnce)
{
    logger.enableAll();
    doppler = -2e-7;
    peakOffset = static_cast<f32>(12.0 / kC);
    Run(Hss(-140.0f));
    EXPECT_NEAR(filt.Tracker().Range(), 12.0 + filt.AcqRange(), 1e-6);
    EXPECT_NEAR(filt.Tracker().RangeRate(), 2e-7 * kC, 1e-6);
    EXPECT_NEAR(filt.RangeRate(), 2e-7 * kC, 1e-3);

    // After Init the first low-signal report seeds from the NCO, with the window's strength as
    // the least power; the next one does neither.
    filt.Init(0.0, 7);
    DspFiltIn first = Lss(-177.0f, 2, 1000);
    first.window.strength = -150.0f;
    first.ncoDopplerHz = -100.0f;
    host.clearLog();
    Run(first);
    EXPECT_TRUE(host.logged("<SgStr=-150.0>")) << host.logText();
    EXPECT_TRUE(host.logged("<Racq=     0.000,  19.029>")) << host.logText();
    DspFiltIn second = first;
    second.timeS += 1.0;
    host.clearLog();
    Run(second);
    EXPECT_TRUE(host.logged("<SgStr=-177.0>")) << host.logText();
}

TEST_F(DspFiltTest, WithoutAidingTheFirstLowSignalReportEndsTracking)
{
    logger.enableAll();
    DspFiltIn in = Lss(-150.0f, 2, PromptFor(2, LogAmpOf(-150.0f), -150.0f));
    in.flags = VNME_FILTIN_LSS;
    const DspFiltCmd cmd = Run(in);
    EXPECT_TRUE(cmd.flags & VNME_FILTCMD_TERMINATE);
    EXPECT_EQ(filt.LastFailMode(), u32(VNME_FILTTERM_NOAID));
    EXPECT_TRUE(host.logged("<FailMode=1> \n"));
    EXPECT_EQ(meas.flags & (VNME_SIG_DOP | VNME_SIG_PK), 0u);
}

TEST_F(DspFiltTest, FourDopplerFailuresInARowEndTracking)
{
    logger.enableAll();
    const u32 prompt = PromptFor(2, LogAmpOf(-150.0f), -150.0f);
    // The estimate stays at the NCO's rate (Doppler 0); the aiding says 4e-8 (m3 = 3e-8).
    auto report = [&](f64 aidDoppler)
    {
        DspFiltIn in = Lss(-150.0f, 2, prompt);
        in.window.doppler = aidDoppler;
        return Run(in);
    };
    EXPECT_EQ(report(4e-8).flags & VNME_FILTCMD_TERMINATE, 0u);
    EXPECT_TRUE(host.logged("Sv07: LSS failed doppler vs. aided doppler check\n"));
    EXPECT_TRUE(host.logged("       ::              max allowable = 3.00000e-08\n"));
    EXPECT_EQ(meas.flags & VNME_SIG_DOP, 0u);
    report(-4e-8);
    report(4e-8);
    EXPECT_EQ(filt.DopFailCount(), 3);
    // A good update restarts the count.
    EXPECT_EQ(report(2.9e-8).flags & VNME_FILTCMD_TERMINATE, 0u);
    EXPECT_EQ(filt.DopFailCount(), 0);
    EXPECT_TRUE(meas.flags & VNME_SIG_DOP);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(report(4e-8).flags & VNME_FILTCMD_TERMINATE, 0u) << i;
    }
    EXPECT_TRUE(report(4e-8).flags & VNME_FILTCMD_TERMINATE);
    EXPECT_EQ(filt.LastFailMode(), u32(VNME_FILTTERM_DOPFAIL));
}

TEST_F(DspFiltTest, LooseAidingIsIgnoredOnlyForStrongReportsWithoutTimeLock)
{
    logger.enableAll();
    const u32 prompt = PromptFor(2, LogAmpOf(-150.0f), -150.0f);
    const struct
    {
        f32 hssDbm;
        u32 winFlags;
        bool accepted;
    } cases[] = {
        {-150.0f, 0, true},
        {-153.0f, 0, true},
        {-150.0f, VNME_WIN_VN, false},
    };
    for (const auto& c : cases)
    {
        filt.Init(0.0, 7);
        host.clearLog();
        DspFiltIn in = Lss(c.hssDbm, 2, prompt);
        in.window.dopplerUnc = 2.4e-8; // m3 = 7.2e-8
        in.window.doppler = 5e-7;
        in.window.flags = c.winFlags;
        Run(in);
        EXPECT_EQ(filt.DopFailCount(), c.accepted ? 0 : 1) << c.hssDbm;
        EXPECT_EQ(host.logged("LssTrkWarn(7) - Ignored Doppler Uncertainty!\n"), c.accepted);
    }
}

TEST_F(DspFiltTest, TwentySixInvalidEstimatesEndTrackingAndScreenedBlockCountsAreInvalid)
{
    logger.enableAll();
    for (int i = 1; i <= 25; ++i)
    {
        const DspFiltCmd cmd = Run(Lss(-150.0f, 3, 1000));
        EXPECT_EQ(cmd.flags & (VNME_FILTCMD_TERMINATE | VNME_FILTCMD_MODE), 0u) << i;
        EXPECT_TRUE(cmd.flags & VNME_FILTCMD_RANGERATE);
        EXPECT_EQ(meas.flags & (VNME_SIG_DOP | VNME_SIG_PK), 0u);
    }
    EXPECT_TRUE(host.logged("LssTrkWarn(7) - report with 3 coherent blocks not tracked\n"));
    EXPECT_EQ(filt.ActMode(), VNME_LSSTRK_LSS);
    EXPECT_TRUE(Run(Lss(-150.0f, 3, 1000)).flags & VNME_FILTCMD_TERMINATE);
    EXPECT_EQ(filt.LastFailMode(), u32(VNME_FILTTERM_INVALID));
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(DspFiltTest, FallingToVlssChangesTheModeOnceOrEndsTracking)
{
    const struct
    {
        bool highAccel;
        u8 lowDynamics;
        u32 reason;
    } cases[] = {
        {true, 1, VNME_FILTTERM_NONE},
        {true, 0, VNME_FILTTERM_DYNAMICS},
        {false, 1, VNME_FILTTERM_KILLED},
    };
    for (const auto& c : cases)
    {
        owner.highAccel = c.highAccel;
        filt.Init(0.0, 7);
        DspFiltIn in = Lss(-153.5f, 2, PromptFor(2, LogAmpOf(-153.5f), -154.2f));
        in.lowDynamics = c.lowDynamics;
        const DspFiltCmd cmd = Run(in);
        if (c.reason == VNME_FILTTERM_NONE)
        {
            EXPECT_TRUE(cmd.flags & VNME_FILTCMD_MODE);
            EXPECT_EQ(cmd.modeValue, 25.0f);
            EXPECT_EQ(cmd.count, 4);
            EXPECT_EQ(filt.ActMode(), VNME_LSSTRK_VLSS);
            // Tracking on in VLSS: no second mode change.
            const f64 logAmp = filt.Tracker().LogAmp();
            const DspFiltCmd next = Run(Lss(-153.5f, 4, PromptFor(4, logAmp, -154.5f)));
            EXPECT_EQ(next.flags & (VNME_FILTCMD_MODE | VNME_FILTCMD_TERMINATE), 0u);
        }
        else
        {
            EXPECT_EQ(cmd.flags & VNME_FILTCMD_MODE, 0u) << c.reason;
            EXPECT_TRUE(cmd.flags & VNME_FILTCMD_TERMINATE) << c.reason;
            EXPECT_EQ(filt.LastFailMode(), c.reason);
            EXPECT_EQ(filt.ActMode(), VNME_LSSTRK_LSS);
        }
    }
}

TEST_F(DspFiltTest, CodeStepFollowsTheRateAndRangeErrorsWithinItsLimit)
{
    const struct
    {
        f64 rate; // m/s of the high-signal seed, against an NCO at 0
        f32 step;
    } cases[] = {
        {25.0, static_cast<f32>((25.0 + 0.2 * 25.0) * -0.017061803489923477)},
        {-25.0, static_cast<f32>((-25.0 + 0.2 * -25.0) * -0.017061803489923477)},
        {50.0, -0.75f},
        {-50.0, 0.75f},
    };
    for (const auto& c : cases)
    {
        filt.Init(0.0, 7);
        doppler = -c.rate / kC;
        Run(Hss(-140.0f));
        // Beyond 19 m/s off the NCO's rate the model sees noise only, and the prompt holds the
        // estimate where the seed put it.
        DspFiltIn in = Lss(-150.0f, 2, static_cast<u32>(4905.0 / filt.Tracker().MeasScale()));
        in.window.doppler = -c.rate / kC;
        const DspFiltCmd cmd = Run(in);
        ASSERT_TRUE(cmd.flags & VNME_FILTCMD_CODESTEP) << c.rate;
        EXPECT_NEAR(cmd.codeStep, c.step, 1e-3) << c.rate;
        EXPECT_NEAR(cmd.rangeRate, -c.rate, 1e-3);
        EXPECT_TRUE(meas.flags & VNME_SIG_DOP);
        EXPECT_NEAR(meas.doppler, -c.rate / kC, 1e-12);
    }
}
TEST_F(DspFiltTest, AFadingSignalGoesFromHighSignalToLssToVlssToTheEnd)
{
    logger.enableAll();
    // Strong, then weaker high-signal reports: measurements only, no commands.
    for (f32 dbm : {-140.0f, -145.0f})
    {
        EXPECT_EQ(Run(Hss(dbm)).flags, 0u);
        EXPECT_TRUE(meas.flags & VNME_SIG_DOP);
    }
    // Low-signal reports fading by 0.3 dB each: LSS with code steps until the estimate falls
    // below -154 dBm, then one change to VLSS.
    f32 ss = -150.0f;
    DspFiltCmd cmd = Run(Lss(ss, 2, PromptFor(2, LogAmpOf(ss), ss)));
    EXPECT_EQ(cmd.flags, u32(VNME_FILTCMD_CODESTEP | VNME_FILTCMD_RANGERATE));
    EXPECT_TRUE(meas.flags & VNME_SIG_PK);
    EXPECT_NEAR(meas.strength, ss, 0.01);
    int lssReports = 1;
    while (!(cmd.flags & VNME_FILTCMD_MODE))
    {
        ASSERT_LT(++lssReports, 20);
        ss -= 0.3f;
        cmd = Run(Lss(-150.0f, 2, PromptFor(2, filt.Tracker().LogAmp(), ss)));
        ASSERT_EQ(cmd.flags & VNME_FILTCMD_TERMINATE, 0u);
    }
    EXPECT_LT(ss, -154.0f);
    EXPECT_GE(ss, -154.3f);
    EXPECT_EQ(cmd.count, 4);
    EXPECT_EQ(cmd.modeValue, 25.0f);
    EXPECT_TRUE(host.logged("Sv07: LssTrk modes: prev = 'LSS', curr = 'LSS', desired = 'VLSS'"));
    // VLSS reports fading slowly: valid once the prompt ring holds enough, never another mode
    // change.
    bool validVlss = false;
    for (int i = 0; i < 12; ++i)
    {
        ss -= 0.02f;
        cmd = Run(Lss(-150.0f, 4, PromptFor(4, filt.Tracker().LogAmp(), ss)));
        ASSERT_EQ(cmd.flags & (VNME_FILTCMD_MODE | VNME_FILTCMD_TERMINATE), 0u) << i;
        EXPECT_TRUE(cmd.flags & VNME_FILTCMD_RANGERATE);
        validVlss = validVlss || (cmd.flags & VNME_FILTCMD_CODESTEP) != 0;
    }
    EXPECT_TRUE(validVlss);
    EXPECT_TRUE(host.logged("VLssTrkOut(7,"));
    // The signal is gone: the amplitude sinks to its floor and four floored updates in a row
    // end tracking.
    int floored = 0;
    for (int i = 0; i < 20 && !(cmd.flags & VNME_FILTCMD_TERMINATE); ++i)
    {
        cmd = Run(Lss(-150.0f, 4, 0));
        floored += filt.DopFailCount() > 0 ? 1 : 0;
    }
    ASSERT_TRUE(cmd.flags & VNME_FILTCMD_TERMINATE);
    EXPECT_EQ(floored, 4);
    EXPECT_EQ(filt.LastFailMode(), u32(VNME_FILTTERM_DOPFAIL));
    EXPECT_TRUE(host.logged("<FailMode=3> \n"));
    EXPECT_EQ(meas.flags & (VNME_SIG_DOP | VNME_SIG_PK), 0u);
}
} // namespace
