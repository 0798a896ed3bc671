// Discrete tracking (single and dual) and re-acquisition: set-up words, the period cycle, the
// weak-window give-ups, code re-centring, carrier range, Ping/Pong windows and the end records.
#include <gtest/gtest.h>

#include <cmath>

#include "vnmeaseng/dsp/vndsp_pmmtrk.h"
#include "vnmeaseng/dsp/vndsp_reacq.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace
{
using VnMeTest::DspChannelTest;
namespace Rpt = VnMeTest::Rpt;

// Five correlator taps with the peak on the middle one and equal shoulders, so the fit succeeds
// and no re-centring is needed; kEdge puts the peak on the first tap, which makes the fit fail.
const std::vector<u32> kCentred = {1000, 60000, 100000, 60000, 1000};
const std::vector<u32> kEdge = {100000, 1000, 1000, 1000, 1000};

class PmmTest : public DspChannelTest
{
protected:
    // One window: trigger (bit 20 picks Pong), vector, M3 at a strength, vector again, registers.
    void window(f32 dbm, const std::vector<u32>& vec = kCentred, u8 pong = 0, u8 coh = 5,
                i32 rangeRate = 0)
    {
        // Each window moves the trigger tick on by 1000, which the single-satellite tests read
        // back as epoch counts 1000, 2000, ...
        tick_ += 1000;
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(tick_, 5, 1, 1, 0, pong));
        deliver(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec(vec));
        // The count 100 / coh keeps every window at 100 ms whatever the coherent length, the same
        // count the tracker stores as m_usPmmCount.
        deliver(VN_DSP_PKT_M3, Rpt::m3(rangeRate, Rpt::m3PowerFor(cfg, dbm, coh, 100 / coh)));
        deliver(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec(vec));
        deliver(VN_DSP_PKT_REGS, Rpt::regs(0, 0, 0));
    }
    // Counts the give-up signals sent so far; tests use it to see when tracking ends.
    size_t noEnergy() const
    {
        size_t n = 0;
        for (u8 s : soSignals())
        {
            n += s == DSP2SO_NOEGYFOUND;
        }
        return n;
    }
    u32 tick_ = 0;
};

TEST_F(PmmTest, SetUpWordsForGpsAndSbas)
{
    struct Case
    {
        u8 sv, c, bitMs;
        u16 count;
        u8 field;
    };
    // In both cases count × coherent length is 1000; satellite 40 is the SBAS case, with 1 ms
    // coherent and 2 ms bits.
    const Case cases[] = {{5, 5, 20, 200, 4}, {40, 1, 2, 1000, 2}};
    for (const Case& c : cases)
    {
        clearSent();
        VnDspPmmTrk dsp(args(c.sv), 2, 0);
        const auto setup = sentWithId(20);
        ASSERT_EQ(setup.size(), 1u);
        EXPECT_EQ(setup[0].words,
                  (std::vector<u32>{c.count | (static_cast<u32>(c.field) << 16),
                                    832u | (512u << 16), VnDspMath::CorrCfgWord(1, c.c, c.bitMs)}));
        EXPECT_EQ(dsp.m_usPmmCount, 100 / c.c);
        EXPECT_EQ(dsp.m_bCvPerM3, 1);
        EXPECT_EQ(sentWithId(29).size(), 1u); // the first trigger
    }
}

TEST_F(PmmTest, WeakPeriodsGiveUpOnTheThirdInARow)
{
    VnDspPmmTrk dsp(args(5), 2, 0);
    // -146 and -150 count as weak and -140 resets the run, so the third weak window in a row is
    // the sixth window.
    const f32 levels[] = {-146, -150, -140, -146, -146, -146};
    const u16 counts[] = {1, 2, 0, 1, 2, 3};
    for (int i = 0; i < 6; ++i)
    {
        window(levels[i]);
        EXPECT_EQ(dsp.m_usWeakCount, counts[i]) << i;
        EXPECT_EQ(noEnergy(), i == 5 ? 1u : 0u) << i;
    }
    EXPECT_EQ(handedOver().size(), 6u); // the last weak one is still handed over
    window(-120.0f);                    // parked
    // Once parked, even a strong window hands nothing over.
    EXPECT_EQ(handedOver().size(), 6u);
}

TEST_F(PmmTest, MeasurementCarrierRangeAndEpoch)
{
    VnDspPmmTrk dsp(args(5), 2, 0);
    window(-130.0f, kCentred, 0, 5, 1 << 20);
    // After one window there is only one time tag, so no carrier range has built up yet.
    EXPECT_EQ(dsp.m_dCarrRangeM, 0.0);
    window(-130.0f, kCentred, 0, 5, 1 << 20);
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].kind, 3);
    EXPECT_EQ(m[0].epochCount, 1000u);
    EXPECT_EQ(m[1].epochCount, 2000u);
    const u32 want = VNME_SIG_SS | VNME_SIG_DOP | VNME_SIG_PK | VNME_SIG_EP | VNME_SIG_TMT;
    EXPECT_EQ(m[1].flags & want, want);
    // The carrier range is the time between the two tags times the Doppler ratio times the speed
    // of light; the range rate 1 << 20 keeps the product from being zero.
    EXPECT_NEAR(dsp.m_dCarrRangeM, (m[1].timeTag - m[0].timeTag) * m[1].doppler * 299792458.0,
                1e-6);
    EXPECT_NE(dsp.m_dCarrRangeM, 0.0);
    // The time stamp is the trigger time plus 100 ms scaled by 1 - r.
    EXPECT_NEAR(m[1].timeTag - dsp.m_dTrigTimeSecs, 0.1 * (1.0 - m[1].doppler), 1e-12);
}

TEST_F(PmmTest, FailedFitReportsNoCodeButStillMeasures)
{
    VnDspPmmTrk dsp(args(5), 2, 0);
    window(-130.0f, kEdge);
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    // The edge peak clears only the code flag; strength, Doppler and epoch still go out.
    EXPECT_EQ(m[0].flags & VNME_SIG_PK, 0u);
    EXPECT_EQ(m[0].flags & (VNME_SIG_SS | VNME_SIG_DOP | VNME_SIG_EP),
              VNME_SIG_SS | VNME_SIG_DOP | VNME_SIG_EP);
}

TEST_F(PmmTest, OffCentrePeakRecentresTheCode)
{
    VnDspPmmTrk dsp(args(5), 2, 0);
    clearSent();
    window(-130.0f, kCentred);
    // A centred peak sends no re-centring command (id 25).
    EXPECT_TRUE(sentWithId(25).empty());
    // Moving the peak one tap later sends exactly one re-centring command.
    window(-130.0f, {1000, 1000, 60000, 100000, 60000});
    const auto dt = sentWithId(25);
    ASSERT_EQ(dt.size(), 1u);
    EXPECT_EQ(dt[0].words[0] & 31u, 5u);       // satellite
    EXPECT_EQ((dt[0].words[0] >> 6) & 1u, 0u); // flag 0
}

TEST_F(PmmTest, SbasSingleSkipsRecentringAndMeasures)
{
    VnDspPmmTrk dsp(args(40), 2, 0);
    clearSent();
    window(-130.0f, {1000, 1000, 60000, 100000, 60000}, 0, 1);
    // The same off-centre vector sends no re-centring for an SBAS satellite, yet the measurement
    // is still handed over.
    EXPECT_TRUE(sentWithId(25).empty());
    EXPECT_EQ(handedOver().size(), 1u);
    EXPECT_TRUE(host.logged("no code re-centring for SBAS"));
}

TEST_F(PmmTest, SilentChannelEndsTracking)
{
    VnDspPmmTrk dsp(args(5), 2, 0);
    // 6.6 s with no packets delivered ends tracking with a single give-up signal.
    advanceMs(6600);
    EXPECT_EQ(noEnergy(), 1u);
}

// ---- Re-acquisition ----------------------------------------------------------------------------

class ReacqTest : public PmmTest
{
protected:
    // Each dwell delivers trigger, a 14-sample mini vector, M1 and registers in that order; status
    // 2 is what the running-dwell tests use, and the idle test passes 1.
    void dwell(u8 snr, u8 status = 2)
    {
        tick_ += 1000;
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(tick_, 0, 1));
        deliver(VN_DSP_PKT_MINICV_ZOOM, Rpt::miniVec(std::vector<u16>(14, 100)));
        deliver(VN_DSP_PKT_M1, Rpt::m1(snr, status));
        deliver(VN_DSP_PKT_REGS, Rpt::regs(0, 0, 0));
    }
};

TEST_F(ReacqTest, StartsWithItsCommandAndTrigger)
{
    VnDspPm1Reacq dsp(args(5), 2, 0);
    const auto r = sentWithId(19);
    ASSERT_EQ(r.size(), 1u);
    // The low 16 bits carry 200 for 5 ms coherent, the same count the tracking set-up uses for 5
    // ms.
    EXPECT_EQ(r[0].words[0] & 0xFFFFu, 200u);
    EXPECT_EQ(dsp.m_ucReacqCohMs, 5);
}

TEST_F(ReacqTest, StrongDwellsReportUntilTheFourteenth)
{
    VnDspPm1Reacq dsp(args(5), 2, 0);
    for (int i = 0; i < 14; ++i)
    {
        dwell(7);
    }
    size_t m1 = 0;
    for (u8 s : soSignals())
    {
        m1 += s == DSP2SO_M1EGY;
    }
    // Each of the 14 dwells reports energy, and after the fourteenth one give-up follows as the
    // last signal sent.
    EXPECT_EQ(m1, 14u);
    EXPECT_EQ(noEnergy(), 1u);
    EXPECT_EQ(soSignals().back(), DSP2SO_NOEGYFOUND);
}

TEST_F(ReacqTest, M1StatusOtherThanRunningIdlesAndEnds)
{
    VnDspPm1Reacq dsp(args(5), 2, 0);
    clearSent();
    dwell(3, 1);
    // Status 1 gives up at once and sends one idle command (id 0).
    EXPECT_EQ(noEnergy(), 1u);
    EXPECT_EQ(sentWithId(0).size(), 1u); // idle command
}

// ---- Dual ---------------------------------------------------------------------------------------

TEST_F(PmmTest, DualPrimesSatelliteBAndAlternatesWindows)
{
    win.plain.codeEpochS = 1.0;
    VnDspDualPmmTrk dsp(args(5), 9, 2, 0);
    const auto dt = sentWithId(25);
    ASSERT_EQ(dt.size(), 1u);
    EXPECT_EQ(dt[0].words.size(), 3u);         // with the extra word
    EXPECT_EQ(dt[0].words[0] & 31u, 9u);       // satellite B
    EXPECT_EQ((dt[0].words[0] >> 6) & 1u, 1u); // flag 1
    // Ping (0) windows measure satellite A and Pong (1) windows satellite B; each satellite's
    // epoch count moves on once per own window, so both read 1000 and then 2000 although the tick
    // moves on every window.
    const u8 pongs[] = {0, 1, 0, 1};
    std::vector<f64> trig;
    for (u8 p : pongs)
    {
        window(-130.0f, kCentred, p);
        trig.push_back(dsp.m_dTrigTimeSecs);
    }
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 4u);
    const u16 svs[] = {5, 9, 5, 9};
    const u32 epochs[] = {1000, 1000, 2000, 2000};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(m[i].svId, svs[i]);
        EXPECT_EQ(m[i].epochCount, epochs[i]);
        EXPECT_EQ(m[i].kind, 0);
        // Ping windows stamp 0.26 s after the trigger and Pong windows 0.1 s, each scaled by (1 -
        // Doppler ratio).
        const f64 step = pongs[i] ? 0.1 : 0.26;
        EXPECT_NEAR(m[i].timeTag - trig[i], step * (1.0 - m[i].doppler), 1e-12) << i;
    }
}

TEST_F(PmmTest, DualGivesUpOnTheFifthWeakWindowOfOneSatellite)
{
    VnDspDualPmmTrk dsp(args(5), 9, 2, 0);
    for (int i = 0; i < 4; ++i)
    {
        window(-150.0f, kCentred, 0);
        window(-125.0f, kCentred, 1);
    }
    // Four weak A windows interleaved with strong B windows are not yet enough: dual tracking
    // waits for the fifth, where single tracking stops at the third, and B's strong windows do not
    // reset A's count.
    EXPECT_EQ(noEnergy(), 0u);
    window(-150.0f, kCentred, 0);
    EXPECT_EQ(noEnergy(), 1u);
    EXPECT_EQ(dsp.m_usWeakCountA, 5);
    EXPECT_EQ(dsp.m_usWeakCountB, 0);
}

TEST_F(PmmTest, DualPongOffPeakRecentresSatelliteB)
{
    VnDspDualPmmTrk dsp(args(5), 9, 2, 0);
    clearSent();
    window(-130.0f, {1000, 1000, 60000, 100000, 60000}, 1);
    const auto dt = sentWithId(25);
    ASSERT_EQ(dt.size(), 1u);
    // A re-centring sent for B from a Pong window carries two words, not the three of the primer
    // sent at construction.
    EXPECT_EQ(dt[0].words.size(), 2u);
    EXPECT_EQ(dt[0].words[0] & 31u, 9u);
    EXPECT_EQ((dt[0].words[0] >> 6) & 1u, 1u);
}

TEST_F(PmmTest, DualBitLockOnlyWhenBothWindowsHaveBitTiming)
{
    for (u32 flagsB : {0u, 8u})
    {
        win.plain.flags = 8; // satellite A's window has bit timing
        win.bySv[9] = win.plain;
        win.bySv[9].flags = flagsB;
        VnDspDualPmmTrk dsp(args(5), 9, 2, 0);
        const size_t before = handedOver().size();
        window(-130.0f, kCentred, 0);
        window(-130.0f, kCentred, 1);
        const auto m = handedOver();
        ASSERT_EQ(m.size(), before + 2);
        for (size_t i = before; i < m.size(); ++i)
        {
            // Bit lock is set on both satellites' measurements only when B's window also has flag
            // 8; with 0 neither measurement carries it.
            EXPECT_EQ((m[i].flags & VNME_SIG_BL) != 0, flagsB != 0) << flagsB;
        }
    }
}

TEST_F(PmmTest, DualWritesEndRecordsBThenA)
{
    {
        // Destroying the tracker is what writes the end records.
        VnDspDualPmmTrk dsp(args(5), 9, 2, 0);
    }
    const auto df = recordsOf(VN_SLOG_DF);
    ASSERT_EQ(df.size(), 2u);
    // Each record begins with a version that has to be skipped before the satellite byte can be
    // read.
    df[0]->SkipVersion();
    df[1]->SkipVersion();
    EXPECT_EQ(df[0]->GetU8(), 9);
    EXPECT_EQ(df[1]->GetU8(), 5);
}

TEST_F(PmmTest, DualWithSbasSatelliteBProgramsNothing)
{
    clearSent();
    VnDspDualPmmTrk dsp(args(40), 41, 2, 0);
    // With B an SBAS satellite the tracker gives up as soon as it runs, sending no set-up (id 20)
    // or re-centring (id 25) command, and later windows hand nothing over.
    run();
    EXPECT_EQ(noEnergy(), 1u);
    EXPECT_TRUE(sentWithId(20).empty());
    EXPECT_TRUE(sentWithId(25).empty());
    window(-130.0f, kCentred, 0, 1);
    EXPECT_TRUE(handedOver().empty());
}

} // namespace
