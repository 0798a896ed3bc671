// Performance monitor: parity figures, the judgement windows, the link and radio rules, the
// oscillator jitter and the pump timing.
#include "support/engine/FakeHost.h"
#include "support/engine/MeasSetBuilder.h"

#include <cstring>

#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"

using namespace VnTest;

namespace
{
// Builds a link record that every link rule passes: 100 packets each way, all 100 replies in
// round-trip bins 0 and 4 with none in the slow bins 5 to 8, and no errors. The LinkRules table
// starts from it and changes one thing per row.
VnMePfmData healthyLink()
{
    VnMePfmData d;
    // Zeroing first leaves at 0 every counter not set below, including all the error counts, the
    // parity counts and the byte counts.
    std::memset(&d, 0, sizeof(d));
    d.packetsSent = 100;
    d.packetsReceived = 100;
    d.roundTrip[0] = 90;
    d.roundTrip[4] = 10;
    d.chipStatus = 7;
    d.oscDrift = 1.5e-9;
    return d;
}

// Builds one ten-word subframe for a satellite. The first `unreliable` words carry bit 30 and the
// last `parityFailed` words carry bit 31, which the tests treat as unreliable and parity-failed
// words. For example, subframe(5, 2, 1) flags words 0 and 1 with bit 30 and word 9 with bit 31,
// which leaves 8 reliable words, one of them failed.
VnNavSubFrame subframe(u16 prn, u32 unreliable, u32 parityFailed)
{
    VnNavSubFrame sf;
    std::memset(&sf, 0, sizeof(sf));
    sf.prn = prn;
    for (u32 i = 0; i < 10; ++i)
    {
        // With parityFailed 0 the bound is 10, which no index reaches, so no word gets bit 31.
        sf.words[i] = (i < unreliable ? 1u << 30 : 0u) | (i >= 10 - parityFailed ? 1u << 31 : 0u);
    }
    return sf;
}

class PfmMonitor : public EngineTest
{
protected:
    // An epoch at measurement time t with one satellite at a level.
    bool epoch(u32 t, f32 dbm = -130.0f, u32 sv = 5)
    {
        // The signal goes in before CloseEpoch so that the epoch's peak level and strong set
        // include it. The result is true only when this epoch ends a judgement window.
        mon.AddSignal(sv, dbm);
        return mon.CloseEpoch(t);
    }
    // Enough clean words (110) of a strong satellite and a steady oscillator for a radio verdict.
    void cleanRadio()
    {
        // At -120 dBm satellite 5 is strong. Eleven subframes give 110 words with no failures, and
        // two oscillator offsets 0.5 ppb apart keep the jitter under the 2 ppb limit.
        epoch(1000, -120.0f);
        for (int i = 0; i < 11; ++i)
        {
            mon.CountSubframe(subframe(5, 0, 0));
        }
        mon.SetOscillator(0, 1e-9, 0);
        mon.SetOscillator(0, 1.5e-9, 0);
    }
    VnPePfmMonitor mon;
    const VnPePfmReport& r() { return mon.Report(); }
};
} // namespace

// Before any input both verdicts and the RTC verdict read 0, which the later tests show means not
// yet judged; -180 and 999 are the starting values of the peak level and the drift estimate.
TEST_F(PfmMonitor, FreshMonitor)
{
    EXPECT_EQ(r().linkVerdict, 0u);
    EXPECT_EQ(r().radioVerdict, 0u);
    EXPECT_EQ(r().peakLevel, -180);
    EXPECT_FLOAT_EQ(r().driftEstimate, 999.0f);
    EXPECT_EQ(r().parityValid, 0);
    EXPECT_EQ(r().rtcVerdict, 0u);
}

// SetPfmData returns 1 only once the chip has checked at least 11 words. The figure is then the
// pass rate in percent: 10 of 11 gives 100 × 10 / 11 ≈ 90.909.
TEST_F(PfmMonitor, ParityFromTheChipNeedsElevenWords)
{
    VnMePfmData d = healthyLink();
    d.parityChecked = 10;
    d.parityPassed = 9;
    EXPECT_EQ(mon.SetPfmData(d), 0);
    EXPECT_EQ(r().parityValid, 0);
    d.parityChecked = 11;
    d.parityPassed = 10;
    EXPECT_EQ(mon.SetPfmData(d), 1);
    EXPECT_NEAR(r().parityFigure, 90.909f, 1e-3); // pass rate
    EXPECT_EQ(r().parityChecked, 11u);
    EXPECT_EQ(r().chipStatus, 7);
}

// The chip's pass rate of 100 stays until the monitor has counted enough words of its own. After
// that, the figure is the failure rate in percent over all words counted so far. Worked: 100 clean
// words from the first window plus 8 reliable words with one failure give 100 × 1 / 108 ≈ 0.926.
TEST_F(PfmMonitor, JudgementReplacesThePassRateWithTheFailureRate)
{
    VnMePfmData d = healthyLink();
    d.parityChecked = 20;
    d.parityPassed = 20;
    mon.SetPfmData(d);
    epoch(1000);
    for (int i = 0; i < 10; ++i)
    {
        mon.CountSubframe(subframe(5, 0, 0));
    }
    EXPECT_TRUE(epoch(60001));
    EXPECT_FLOAT_EQ(r().parityFigure, 100.0f); // 100 words: not yet the monitor's own figure
    mon.CountSubframe(subframe(5, 2, 1));      // 8 reliable words, one of them failed
    EXPECT_TRUE(epoch(120002));
    EXPECT_NEAR(r().parityFigure, 100.0f / 108.0f, 1e-4);
}

// A window ends at the first epoch more than 60000 ms after the previous judgement, or after time
// 0. 60000 is not enough and 60001 is, so the next window needs 60001 + 60000 + 1 = 120002.
TEST_F(PfmMonitor, JudgementAtTheFirstEpochAfterEachWindow)
{
    EXPECT_FALSE(epoch(59000));
    EXPECT_FALSE(epoch(60000));
    EXPECT_TRUE(epoch(60001));
    EXPECT_FALSE(epoch(120001));
    EXPECT_TRUE(epoch(120002));
    EXPECT_EQ(r().peakLevel, -129); // -130 + 0.5 truncated toward zero
}

// Each row builds a fresh monitor, so no state carries over between rows. Verdict 1 is a pass and
// 2 a failure. Verdict 0 means no verdict, as when nothing was sent or received or the histogram
// is empty.
TEST_F(PfmMonitor, LinkRules)
{
    struct Row
    {
        const char* name;
        void (*change)(VnMePfmData&);
        u32 verdict;
    } rows[] = {
        {"healthy", [](VnMePfmData&) {}, 1},
        {"slow reply in bin 5", [](VnMePfmData& d) { d.roundTrip[5] = 1; }, 2},
        {"slow reply in bin 8", [](VnMePfmData& d) { d.roundTrip[8] = 1; }, 2},
        {"one transmit error", [](VnMePfmData& d) { d.txCrcErrors = 1; }, 1},
        {"two transmit errors", [](VnMePfmData& d) { d.txCrcErrors = d.txSeqErrors = 1; }, 2},
        {"two receive errors", [](VnMePfmData& d) { d.rxSeqErrors = 2; }, 2},
        {"no packet sent",
         [](VnMePfmData& d)
         {
             // Having no packet sent outranks the slow replies in bin 8: the row still expects 0,
             // not 2.
             d.packetsSent = 0;
             d.roundTrip[8] = 5;
         },
         0},
        {"no packet received", [](VnMePfmData& d) { d.packetsReceived = 0; }, 0},
        {"empty histogram",
         [](VnMePfmData& d) { std::memset(d.roundTrip, 0, sizeof(d.roundTrip)); }, 0},
        // Sums past 65535 would wrap to small counts that pass; they saturate instead.
        {"wrapping error sum",
         [](VnMePfmData& d)
         {
             // Adding 1 to 0xFFFFFFFF would wrap to 0 and pass; the saturated sum fails instead.
             d.txCrcErrors = 0xFFFFFFFFu;
             d.txSeqErrors = 1;
         },
         2},
        {"16-bit wrap", [](VnMePfmData& d) { d.rxCrcErrors = 65536; }, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        VnPePfmMonitor m;
        VnMePfmData d = healthyLink();
        row.change(d);
        m.SetPfmData(d);
        m.AddSignal(5, -130.0f);
        // ASSERT stops the row at once if 60001 does not close the window, since the verdict is
        // set only at a judgement.
        ASSERT_TRUE(m.CloseEpoch(60001));
        EXPECT_EQ(m.Report().linkVerdict, row.verdict);
    }
}

// Without SetPfmData the link verdict stays 0 even at a judgement, and the error figure stays at
// its zero start.
TEST_F(PfmMonitor, LinkFiguresWithoutARecordStayUnjudged)
{
    EXPECT_TRUE(epoch(60001));
    EXPECT_EQ(r().linkVerdict, 0u);
    EXPECT_EQ(r().txErrors, 0);
}

// There are three replies in all, two in bin 0 and one in bin 5. The fast share is 2 of 3, rounded
// to 67, and the slow share is 1 of 3, 33. Transmit errors of 40000 saturate at 32767, the largest
// i16, and receive errors sum to 3 + 4 = 7.
TEST_F(PfmMonitor, ReplySharesAndSaturatedErrorSums)
{
    VnMePfmData d = healthyLink();
    d.roundTrip[0] = 2;
    d.roundTrip[4] = 0;
    d.roundTrip[5] = 1;
    d.roundTrip[6] = 0;
    d.txCrcErrors = 40000;
    d.rxCrcErrors = 3;
    d.rxSeqErrors = 4;
    mon.SetPfmData(d);
    EXPECT_TRUE(epoch(60001));
    EXPECT_EQ(r().fastShare, 67);
    EXPECT_EQ(r().slowShare, 33);
    EXPECT_EQ(r().txErrors, 32767);
    EXPECT_EQ(r().rxErrors, 7);
    EXPECT_EQ(r().linkVerdict, 2u);
}

// The peak is the strongest level plus 0.5, truncated toward zero. So -126.4 gives -125.9 and then
// -125, -127.0 gives -126.5 and then -126, and -127.6 gives -127.1 and then -127. A peak of -126
// still passes; -127 fails.
TEST_F(PfmMonitor, PeakLevelAndWeakRadio)
{
    struct Row
    {
        f32 strongest;
        i16 peak;
        u32 verdict;
    } rows[] = {
        {-126.4f, -125, 1},
        {-126.6f, -126, 1},
        {-127.0f, -126, 1},
        {-127.6f, -127, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.strongest);
        VnPePfmMonitor m; // clean words and a steady oscillator: only the level can fail
        m.AddSignal(5, row.strongest);
        m.CloseEpoch(1000);
        for (int i = 0; i < 11; ++i)
        {
            m.CountSubframe(subframe(5, 0, 0));
        }
        m.SetOscillator(0, 1e-9, 0);
        m.SetOscillator(0, 1.5e-9, 0);
        ASSERT_TRUE(m.CloseEpoch(60001));
        EXPECT_EQ(m.Report().peakLevel, row.peak);
        EXPECT_EQ(m.Report().radioVerdict, row.verdict);
    }
}

// After a pass, a single failed word counted in the next window is enough to fail the radio
// verdict.
TEST_F(PfmMonitor, RadioVerdictFromParityAndJitter)
{
    cleanRadio();
    EXPECT_TRUE(epoch(60001));
    EXPECT_EQ(r().radioVerdict, 1u);
    EXPECT_EQ(r().jitterValid, 1);
    EXPECT_NEAR(r().jitterPpb, 0.35355f, 1e-4); // sqrt(0.5e-9^2 / 2) in ppb
    mon.CountSubframe(subframe(5, 0, 1));       // one failed word
    EXPECT_TRUE(epoch(120002));
    EXPECT_EQ(r().radioVerdict, 2u);
}

// 2.1213 is sqrt(3^2 / 2), the last step alone. With cleanRadio's earlier 0.5 ppb step added in,
// the figure would be about 2.15, outside the tolerance.
TEST_F(PfmMonitor, JitterAboveTwoPpbFails)
{
    cleanRadio();
    mon.SetOscillator(0, 1.5e-9 - 3e-9, 0); // a step of 3 ppb: sqrt(4.5) ppb
    EXPECT_TRUE(epoch(60001));
    EXPECT_NEAR(r().jitterPpb, 2.1213f, 1e-4);
    EXPECT_EQ(r().radioVerdict, 2u);
}

// The 5 ppb offset is not taken, so -50 ppb has no previous offset and there is no jitter yet.
// Then -40 ppb follows -50 ppb with a step of 10 ppb, which gives sqrt(10^2 / 2) ≈ 7.0711.
TEST_F(PfmMonitor, OffsetsAtOrAboveTwoPpbBreakTheJitterChain)
{
    mon.SetOscillator(0, 1e-9, 0);
    mon.SetOscillator(0, 5e-9, 0); // not taken, and the next offset starts afresh
    mon.SetOscillator(0, -50e-9, 0);
    epoch(60001);
    EXPECT_EQ(r().jitterValid, 0);
    mon.SetOscillator(0, -40e-9, 0); // negative offsets pass the signed test
    epoch(120002);
    EXPECT_EQ(r().jitterValid, 1);
    EXPECT_NEAR(r().jitterPpb, 7.0711f, 1e-3);
}

// The drift estimate comes from the last link record and is copied only when SetOscillator runs.
// Without a record, driftPresent stays 0.
TEST_F(PfmMonitor, DriftFromTheRecordAtEachOscillatorStep)
{
    mon.SetOscillator(0, 0.0, 0);
    EXPECT_EQ(r().driftPresent, 0);
    const VnMePfmData d = healthyLink();
    mon.SetPfmData(d);
    mon.SetOscillator(0, 0.0, 0);
    EXPECT_EQ(r().driftPresent, 1);
    EXPECT_FLOAT_EQ(r().driftEstimate, 1.5e-9f);
}

// At -135.0 dBm a satellite is not strong; at -134.9 it is. So only satellite 5's 110 clean words
// count, and satellite 7's failed words leave the figure at 0. Satellite 5 stays in the strong set
// even though the last epoch measured only satellite 9.
TEST_F(PfmMonitor, WeakSatellitesWordsAreNotCounted)
{
    epoch(1000, -135.0f, 7); // at the limit: not strong
    epoch(2000, -134.9f, 5);
    for (int i = 0; i < 11; ++i)
    {
        mon.CountSubframe(subframe(7, 0, 1));
        mon.CountSubframe(subframe(5, 0, 0));
    }
    mon.SetOscillator(0, 0.0, 0);
    mon.SetOscillator(0, 0.0, 0);
    EXPECT_TRUE(epoch(60001, -120.0f, 9));
    EXPECT_EQ(r().radioVerdict, 1u);
    EXPECT_FLOAT_EQ(r().parityFigure, 0.0f);
    EXPECT_TRUE(mon.StrongSet().IsMember(5));
    EXPECT_FALSE(mon.StrongSet().IsMember(7));
}

// An id of 64 makes CountSubframe assert instead of counting.
TEST_F(PfmMonitor, SubframeIdOutsideTheSetAsserts)
{
    EXPECT_VN_ASSERT(mon.CountSubframe(subframe(64, 0, 0)));
}

// At construction the monitor takes the engine clock as its previous epoch time. The first
// interval is therefore 1900 - 1000 = 900, whatever measurement time CloseEpoch gets. The first
// epoch reports the byte count as it stands.
TEST_F(PfmMonitor, BytesAndEpochIntervalSinceThePreviousEpoch)
{
    host.setTimeMs(1000);
    logger.log().UpdateTime();
    VnPePfmMonitor m; // previous epoch time: the engine clock now
    VnMePfmData d = healthyLink();
    d.bytesSent = 0xFFFFFFF0u;
    d.bytesReceived = 500;
    m.SetPfmData(d);
    host.setTimeMs(1900);
    logger.log().UpdateTime();
    m.CloseEpoch(100);
    EXPECT_EQ(m.Report().epochIntervalMs, 900u);
    EXPECT_EQ(m.Report().bytesSent, 0xFFFFFFF0u);
    d.bytesSent = 0x10; // wrapped
    d.bytesReceived = 800;
    host.setTimeMs(2900);
    logger.log().UpdateTime();
    m.CloseEpoch(1100);
    // The sent count wrapped: 0x10 - 0xFFFFFFF0 modulo 2^32 is 0x20. Received bytes rise by 800 -
    // 500 = 300.
    EXPECT_EQ(m.Report().bytesSent, 0x20u);
    EXPECT_EQ(m.Report().bytesReceived, 300u);
    EXPECT_EQ(m.Report().epochIntervalMs, 1000u);
}

// From 100 to 105 is a run of 5, 105 to 130 a gap of 25, and 130 to 150 a run of 20.
TEST_F(PfmMonitor, PumpRunsAndGaps)
{
    mon.PumpStart(100); // first start after construction: gap 0
    EXPECT_EQ(r().longestGapMs, 0u);
    mon.PumpEnd(105);
    mon.PumpStart(130);
    mon.PumpEnd(150);
    EXPECT_EQ(r().longestRunMs, 20u);
    EXPECT_EQ(r().longestGapMs, 25u);
    // The run that processes the epoch ends the epoch inside it: its own length is not counted.
    mon.PumpStart(160);
    // EndEpoch clears the longest run but not the longest gap. The run open at this point is not
    // counted when it ends at 400.
    mon.EndEpoch();
    EXPECT_EQ(r().longestRunMs, 0u);
    mon.PumpEnd(400);
    EXPECT_EQ(r().longestRunMs, 0u);
    mon.PumpStart(410);
    EXPECT_EQ(r().longestGapMs, 25u); // the gap keeps accumulating across epochs
    mon.PumpEnd(415);
    // From 415 to 500 is a gap of 85, now the longest. The run from 410 to 415 is the only run
    // counted since EndEpoch.
    mon.PumpStart(500);
    EXPECT_EQ(r().longestGapMs, 85u);
    EXPECT_EQ(r().longestRunMs, 5u);
}

// Status 1 or 3 gives verdict 1 and status 0 gives 2. SetStoStatus returns its verdict; the other
// verdicts are read from the report.
TEST_F(PfmMonitor, Verdicts)
{
    mon.SetRtcStatus(1);
    EXPECT_EQ(r().rtcVerdict, 1u);
    mon.SetRtcStatus(0);
    EXPECT_EQ(r().rtcVerdict, 2u);
    EXPECT_EQ(mon.SetStoStatus(3), 1u);
    EXPECT_EQ(mon.SetStoStatus(0), 2u);
    mon.SetXeoStatus(0);
    EXPECT_EQ(r().xeoVerdict, 2u);
}

// The set's time of 60001 makes AddMeas end a window. Only satellite 3 is strong. Satellite 12 is
// left out of the peak too, so the peak comes from -120 alone: -119.5 truncated to -119.
TEST_F(PfmMonitor, AddMeasTakesTheTablesLevelsAndTime)
{
    MeasSetBuilder set(60001);
    set.Sat(3).Level(-120.0f);
    set.Sat(9).Level(-140.0f);
    set.Sat(12).Flags(VN_MEAS_SS).Level(-110.0f); // no code peak: not in the table
    VnPeMsmtMgr table(nullptr);
    table.SetMeas(set.Get(), 32);
    EXPECT_TRUE(mon.AddMeas(table));
    EXPECT_TRUE(mon.StrongSet().IsMember(3));
    EXPECT_FALSE(mon.StrongSet().IsMember(9));
    EXPECT_FALSE(mon.StrongSet().IsMember(12));
    EXPECT_EQ(r().peakLevel, -119);
}
