// The channel machine base through a probe machine that hands each report to the base's own
// processing: identity, channel programming, trigger and timing time stamps, the pending-report
// mask, the heartbeat-phase check, the M1 measurement, destruction order and the log records.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/dsp/vndsp_thresh.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace
{

using VnMeTest::HandedMeas;
namespace Rpt = VnMeTest::Rpt;

// Probe machine over VnDspBase: it starts in Initial, moves straight to Running, and from there
// hands every in-sequence packet to RunPacket with kRows. kRows sends each report code to the
// base's own processing. The probe also counts channel time-outs and keeps the tick count that
// ProcessTiming returns. Any other signal is answered with &QHsm::Top as its parent.
class ProbeDsp : public VnDspBase
{
public:
    ProbeDsp(const VnDspArgs& a, u8 group = 0, u8 altScan = 0) : VnDspBase(a, group, altScan)
    {
        // The mode must be set before Launch. RecordsDecodeBack reads this 42 back as the third
        // field of the start record.
        m_ulDspMode = 42;
        Launch(&Initial);
    }

    // Raised only by DSP2DSP_CHAN_TIMEOUT in Running. ChannelTimerFiresOnceAfterItsTime counts on
    // it to see how many times the timer fired.
    int timeouts = 0;
    // Stays at -1 until a timing report arrives. After that it holds ProcessTiming's return value,
    // which is the tick interval since the previous report, or 0 when the tick repeats.
    f64 lastTicks = -1.0;

private:
    // Initial handles nothing itself. It only makes the initial transition, so the machine is
    // already in Running when the constructor returns.
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Running);
        return 0;
    }
    static VnState Running(QHsm* me, const VnEvent* e)
    {
        ProbeDsp* self = static_cast<ProbeDsp*>(me);
        // Returning 0 marks a signal as handled. Signals that fall through to the end are passed
        // up to the top state.
        switch (e->sig)
        {
        case AI2DSP_GOT_PACKET_SEQ_OK:
            self->RunPacket(kRows);
            return 0;
        case DSP2DSP_CHAN_TIMEOUT:
            ++self->timeouts;
            return 0;
        default:
            break;
        }
        return &QHsm::Top;
    }
    // The cast holds only because every machine these rows run on is a ProbeDsp.
    static ProbeDsp* Self(VnDspBase* me) { return static_cast<ProbeDsp*>(me); }
    // Defined below the class: the table's functions are compiled while the class is incomplete.
    static void KeepTicks(VnDspBase* me, f64 ticks);
    // Each row binds a report code to the base function under test. For the packed correlation
    // vector and peak-ratio rows, the outputs go into locals that are dropped. Tests read only the
    // fields the base sets on the machine, such as m_ucTrigNib and m_fPeakFit.
    static constexpr VnDspPktRow kRows[] = {
        {VN_DSP_PKT_TRIGGER, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessTrigger(p); }},
        {VN_DSP_PKT_TIMING,
         [](VnDspBase* me, const VnMeRspPacket& p) { KeepTicks(me, me->ProcessTiming(p)); }},
        {VN_DSP_PKT_M1, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessSNR(p); }},
        {VN_DSP_PKT_REGS, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessRegs(p); }},
        {VN_DSP_PKT_M3, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessHssFreq(p); }},
        {VN_DSP_PKT_MINICV_ZOOM,
         [](VnDspBase* me, const VnMeRspPacket& p) { me->Egy0MiniCvZoom(p); }},
        {VN_DSP_PKT_MINICV_NORMAL,
         [](VnDspBase* me, const VnMeRspPacket& p) { me->Egy0MiniCvNormal(p); }},
        {VN_DSP_PKT_CORVEC, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessCorVec(p); }},
        {VN_DSP_PKT_PACKED_CORVEC,
         [](VnDspBase* me, const VnMeRspPacket& p)
         {
             f32 err = -1.0f;
             me->ProcessPackedCorVec(p, &err);
         }},
        {VN_DSP_PKT_PEAK_RATIO,
         [](VnDspBase* me, const VnMeRspPacket& p)
         {
             VnMePeakRatio r;
             me->ProcessPeakRatio(p, &r);
         }},
    };
};
// Out-of-class definition of the static constexpr array. It gives the array storage when it is
// odr-used by RunPacket(kRows) under pre-C++17 rules.
constexpr VnDspPktRow ProbeDsp::kRows[];

void ProbeDsp::KeepTicks(VnDspBase* me, f64 ticks)
{
    Self(me)->lastTicks = ticks;
}

class DspBase : public VnMeTest::DspChannelTest
{
protected:
    // Each probe is built from the fixture's arguments for the given satellite id, so it registers
    // on the fixture's channel kChannel.
    std::unique_ptr<ProbeDsp> make(u8 svId, u8 group = 0, u8 altScan = 0)
    {
        return std::make_unique<ProbeDsp>(args(svId), group, altScan);
    }
};

TEST_F(DspBase, IdentityAndProgrammingWordsFollowTheSatellite)
{
    struct Case
    {
        u8 svId;
        u8 prn;
        bool sbas;
        u8 prnField;
    };
    // GPS ids map to PRN equal to the id. SBAS ids add 87 (33 gives 120, 51 gives 138), and the
    // PRN field holds PRN minus 119: 120 gives 1 and 138 gives 19.
    const Case cases[] = {
        {1, 1, false, 1}, {32, 32, false, 32}, {33, 120, true, 1}, {51, 138, true, 19}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.svId));
        auto dsp = make(c.svId);
        EXPECT_EQ(dsp->m_ucPrn, c.prn);
        EXPECT_EQ(dsp->m_bSbas, c.sbas);
        EXPECT_EQ(dsp->m_pfThresh, c.sbas ? kVnDspThreshSbas : kVnDspThreshGps);
        // No trigger has arrived yet, so the trigger time still holds its -1 mark.
        EXPECT_EQ(dsp->m_dTrigTimeSecs, -1.0);
        clearSent();
        dsp->ProgramSrchChan(2, 500, 0.0);
        const auto pkts = sentWithId(0, 1);
        ASSERT_EQ(pkts.size(), 1u);
        // Bit 14 of word 0 marks an SBAS channel. Bits 18 to 23 of word 2 carry the six-bit PRN
        // field.
        EXPECT_EQ((pkts[0].words[0] >> 14) & 1, c.sbas ? 1u : 0u);
        EXPECT_EQ((pkts[0].words[2] >> 18) & 63, c.prnField);
    }
    // Id 52 lies past the SBAS range checked above and leaves the PRN at 255.
    EXPECT_EQ(make(52)->m_ucPrn, 255);
}

TEST_F(DspBase, ChannelProgrammingWords)
{
    auto dsp = make(7);
    VnDspFreqPlan plan;
    cfg.GetFreqPlan(&plan);
    const f64 r = 1e-6;
    const u32 carr = VnDspMath::CarrNcoWord(plan, r);
    struct Case
    {
        const char* name;
        std::function<void()> program;
        std::vector<u32> words;
        u8 highRate;
        u8 srch;
    };
    // Word 2 packs the first argument minus one at bit 24, the satellite id 7 at bit 18 and the
    // count minus one below that: track (20, 100) gives 19, 7 and 99. A track count of 0 instead
    // sets bit 16 and zeroes word 4. Search and wide send eight words. Track and wide use the code
    // word built with true, search the one built with false.
    const Case cases[] = {
        {"track",
         [&] { dsp->ProgramTrkChan(20, 100, 5, r); },
         {0x620000, 44, (19u << 24) | (7u << 18) | 99u, 0xA0005C02u, 0x0D08A000u, carr,
          VnDspMath::CodeNcoWord(plan, true, r), 28, 0, (6u << 24) | (5u << 8)},
         1,
         0},
        {"track, count 0",
         [&] { dsp->ProgramTrkChan(1, 0, 3, r); },
         {0x620000, 44, (7u << 18) | (1u << 16), 0xA0005C02u, 0, carr,
          VnDspMath::CodeNcoWord(plan, true, r), 28, 0, (5u << 24) | (3u << 8)},
         1,
         0},
        {"search",
         [&] { dsp->ProgramSrchChan(2, 500, r); },
         {0x620000, 0x4000002Cu, (1u << 24) | (7u << 18) | 499u, 0x40001E20u, 0x0D08C102u, carr,
          VnDspMath::CodeNcoWord(plan, false, r), 0x4000000Du},
         0,
         1},
        {"wide",
         [&] { dsp->ProgramWideChan(2, 500, r); },
         {0x620000, 0x4000002Cu, (1u << 24) | (7u << 18) | 499u, 0xC0585C0Au, 0x0D08E006u, carr,
          VnDspMath::CodeNcoWord(plan, true, r), 0x4000000Du},
         0, // unchanged from the search programming before it
         1},
    };
    // All cases program the same machine in order. A flag that a call does not set keeps its value
    // from the case before, which is what the wide case's high-rate expectation relies on.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clearSent();
        c.program();
        const auto pkts = sentWithId(0, 1);
        ASSERT_EQ(pkts.size(), 1u);
        EXPECT_EQ(pkts[0].words, c.words);
        EXPECT_EQ(dsp->m_bHighRate, c.highRate);
        EXPECT_EQ(dsp->m_bSrchPrgd, c.srch);
        EXPECT_EQ(dsp->m_bChanPrgd, 1);
        EXPECT_EQ(dsp->m_bCarrRegOk, 1);
        // The carrier word kept on the machine equals the word sent, so the carrier register
        // counts as good without a read-back.
        EXPECT_EQ(static_cast<u32>(dsp->m_lCarrNco), carr);
    }
    // RF types 4 to 6 and the Quarn mode change word 0 of the search programming.
    cfg.m_ucQuarnMode = 1;
    cfg.m_ulRfType = 5;
    clearSent();
    dsp->ProgramSrchChan(2, 500, r);
    // With RF type 5 and Quarn mode 1 set, word 0 goes from 0x620000 to 0x80420000.
    EXPECT_EQ(sentWithId(0, 1).at(0).words[0], 0x80420000u);
}

TEST_F(DspBase, TriggerTimeWrapsTheTickDifference)
{
    msmt.SetTimeRef({0x10, 100.0, 0.0});
    auto dsp = make(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(0x0, 9, 1, 1, 0, 1));
    // The trigger time is the reference seconds plus (trigger tick minus reference tick minus
    // nibble) sample periods, taken as a signed difference. Tick 0 against reference tick 0x10
    // with nibble 9 gives -25 periods, not a jump of about 2^32 ticks.
    EXPECT_DOUBLE_EQ(dsp->m_dTrigTimeSecs, (-16.0 - 9.0) * cfg.m_dSamplePeriod + 100.0);
    // The channel was never programmed, so no code fraction moves the stamp off the trigger time.
    EXPECT_EQ(dsp->m_dTimeStampSecs, dsp->m_dTrigTimeSecs);
    EXPECT_EQ(dsp->m_ucTrigNib, 9);
    EXPECT_EQ(dsp->m_bHighRate, 1);
    EXPECT_EQ(dsp->m_bTrigB28, 1);
    EXPECT_EQ(dsp->m_bTrigB20, 1);
    EXPECT_EQ(dsp->m_bFirstTiming, 1);
    EXPECT_EQ(dsp->m_bTrigRcvd, 1);
}

TEST_F(DspBase, TriggerCodeFractionAdvancesTheStampOfAProgrammedChannel)
{
    auto dsp = make(7);
    // The code NCO word is needed to turn the fraction into seconds, so the channel is programmed
    // before the trigger.
    dsp->ProgramSrchChan(2, 500, 0.0);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 0, 0, 128));
    EXPECT_EQ(dsp->m_ucCodeFrac, 128);
    // Code fraction 128 places the stamp 128 · 2^24 / (code NCO word · sample clock) seconds
    // before the trigger time.
    const f64 advance =
        128 * 16777216.0 / (static_cast<f64>(dsp->m_ulCodeNco) * cfg.m_dSampleClockHz);
    EXPECT_NEAR(dsp->m_dTrigTimeSecs - dsp->m_dTimeStampSecs, advance, 1e-15);
    EXPECT_GT(advance, 0.0);
}

TEST_F(DspBase, FirstTimingPlacesTheStampOnePeriodAfterTheTriggerLaterOnesTrackTheCarrier)
{
    auto dsp = make(7);
    dsp->ProgramSrchChan(2, 500, 0.0);
    dsp->m_usPeriodMs = 500;
    const i32 programmed = dsp->m_lCarrNco;
    const u32 t0 = 5000;
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(t0));
    // n is one 500 ms period in sample ticks. The first report is sent n + 7 ticks after the
    // trigger.
    const u32 n = static_cast<u32>(std::lround(0.5 / cfg.m_dSamplePeriod));
    deliver(VN_DSP_PKT_TIMING, Rpt::timing(t0 + n + 7, 0, 1000, 0));
    EXPECT_EQ(dsp->m_bFirstTiming, 0);
    // The first timing report only sets the time base. The carrier word first moves on the second
    // report, once there is an interval to measure it over.
    EXPECT_EQ(dsp->m_lCarrNco, programmed);
    // The report's own tick (7 ticks late) does not move the stamp off the period's end.
    EXPECT_NEAR(dsp->m_dTimeStampSecs - dsp->m_dTrigTimeSecs, 0.5, 2 * cfg.m_dSamplePeriod);
    EXPECT_EQ(dsp->m_ulMsCount, 500u);
    const f64 adj = dsp->m_dTimeAdjSecs;

    deliver(VN_DSP_PKT_TIMING, Rpt::timing(t0 + 2 * n + 7, 0, 3000, 0));
    // The time adjustment is fixed by the first report and kept by later ones.
    EXPECT_EQ(dsp->m_dTimeAdjSecs, adj);
    EXPECT_NE(dsp->m_lCarrNco, programmed);
    EXPECT_EQ(dsp->m_ulMsCount, 1000u);
    // The second report lies n ticks after the first, and that interval is what the timing row
    // stores in lastTicks.
    EXPECT_DOUBLE_EQ(dsp->lastTicks, n);

    // A report that repeats the tick gives no interval: the carrier word stays.
    const i32 nco = dsp->m_lCarrNco;
    deliver(VN_DSP_PKT_TIMING, Rpt::timing(t0 + 2 * n + 7, 0, 3100, 0));
    EXPECT_EQ(dsp->m_lCarrNco, nco);
    EXPECT_EQ(dsp->lastTicks, 0.0);
}

// Reports lost on the line: the first one seen lies k periods after the trigger and is stamped
// at its own time, as is the one after it.
TEST_F(DspBase, FirstTimingSeenWholePeriodsAfterTheTriggerIsStampedAtItsOwnTime)
{
    struct Case
    {
        u16 periodMs;
        u32 k;
    };
    // With k from 1 to 5 the stamp must land k whole periods after the trigger, and the
    // millisecond count must reach k · period, even though k − 1 reports in between never arrived.
    const Case cases[] = {{1000, 1}, {1000, 2}, {1000, 3}, {1000, 4}, {1000, 5}, {500, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.periodMs << " ms, k " << c.k);
        auto dsp = make(7);
        // A tracking channel with count 0 and third argument 0. The 1000 ms cases need their
        // periods set right after.
        dsp->ProgramTrkChan(20, 0, 0, 0.0);
        dsp->m_usPeriodMs = c.periodMs;
        const u32 t0 = 5000;
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(t0, 0, 1));
        const f64 periodS = c.periodMs / 1000.0;
        const u32 n = static_cast<u32>(std::lround(periodS / cfg.m_dSamplePeriod));
        deliver(VN_DSP_PKT_TIMING, Rpt::timing(t0 + c.k * n + 7, 0, 1000, 0));
        EXPECT_NEAR(dsp->m_dTimeStampSecs - dsp->m_dTrigTimeSecs, c.k * periodS,
                    2 * cfg.m_dSamplePeriod);
        EXPECT_EQ(dsp->m_ulMsCount, c.k * c.periodMs);
        deliver(VN_DSP_PKT_TIMING, Rpt::timing(t0 + (c.k + 1) * n + 7, 0, 3000, 0));
        EXPECT_NEAR(dsp->m_dTimeStampSecs - dsp->m_dTrigTimeSecs, (c.k + 1) * periodS,
                    2 * cfg.m_dSamplePeriod);
    }
}

TEST_F(DspBase, TimingFractionIsUnsigned)
{
    msmt.SetTimeRef({0, 10.0, 0.0});
    auto dsp = make(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(100));
    // Forcing these two fields skips the first-report placement, so the stamp comes from the
    // report's own tick and fraction alone.
    dsp->m_dTimeAdjSecs = 0.0;
    dsp->m_bFirstTiming = 0;
    deliver(VN_DSP_PKT_TIMING, Rpt::timing(1000, 0x80, 0, 0));
    // Fraction byte 0x80 reads as 128/256 and is subtracted from tick 1000. A signed byte would
    // read as -128 and move the stamp half a tick later instead.
    EXPECT_DOUBLE_EQ(dsp->m_dTimeStampSecs, (1000.0 - 0.5) * cfg.m_dSamplePeriod + 10.0);
}

TEST_F(DspBase, PhaseStepOfMinusOneUnwrapsToTheWrapNearestTheExpectedCycles)
{
    auto dsp = make(7);
    dsp->ProgramSrchChan(2, 500, 0.0);
    dsp->m_usPeriodMs = 500;
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(0));
    deliver(VN_DSP_PKT_TIMING, Rpt::timing(1000, 0, 0, 128)); // phase 0.5
    const f64 before = dsp->m_dCarrCycles;
    const u32 n = 40000;
    deliver(VN_DSP_PKT_TIMING, Rpt::timing(1000 + n, 0, 65535, 128)); // 65535.5: a step of -1
    // e is the number of carrier cycles the IF alone gives over 40000 ticks. Its sign decides
    // which way the measured change is read.
    const f64 e = n * cfg.m_dIfHz / cfg.m_dSampleClockHz;
    const f64 d = dsp->m_dCarrCycles - before + e;
    // The step taken is +65535 plus whole wraps, nearest the cycles the IF alone gives; it is
    // negated with a negative IF.
    const f64 unwrapped = e < 0 ? -d : d;
    EXPECT_LE(std::fabs(unwrapped - std::fabs(e)), 32768.0);
    // Adding 1 and eight whole wraps keeps fmod's argument positive for steps near the expected
    // value. A step congruent to -1 modulo 65536 then leaves 0.
    EXPECT_DOUBLE_EQ(std::fmod(unwrapped + 1.0 + 65536.0 * 8, 65536.0), 0.0);
    EXPECT_NE(unwrapped, 65535.0); // brought to the wrap nearest |e|, not left as it came
}

TEST_F(DspBase, PendingReportsAreAllInOnceAfterEveryExpectedReportArrived)
{
    auto dsp = make(7);
    // Nothing is pending before ArmRpts, and an unarmed mask never reads as complete.
    EXPECT_FALSE(dsp->AllRptsIn()); // never armed
    dsp->ArmRpts();
    dsp->Expect(VN_DSP_RPT_M1 | VN_DSP_RPT_REGS);
    deliver(VN_DSP_PKT_M1, Rpt::m1(9, 0));
    EXPECT_FALSE(dsp->AllRptsIn());
    deliver(VN_DSP_PKT_REGS, Rpt::regs(0, 0, 0));
    // AllRptsIn reports completion only once. The true answer clears the mask, so the next call is
    // false again.
    EXPECT_TRUE(dsp->AllRptsIn());
    EXPECT_FALSE(dsp->AllRptsIn());
    EXPECT_EQ(dsp->m_usRptMask, 0);
}

TEST_F(DspBase, RegistersReadBackIntoTheirFields)
{
    auto dsp = make(7);
    // The first word is read as a signed carrier word, so 0xFFFFFF00 becomes -256. The second word
    // gives its low 16 bits, 0x1234, as the code register. The upper half of the third word gives
    // 9, plus one, for a count of 10.
    deliver(VN_DSP_PKT_REGS, Rpt::regs(0xFFFFFF00u, 0xABCD1234u, 0x00090000u));
    EXPECT_EQ(dsp->m_lCarrNco, -256);
    EXPECT_EQ(dsp->m_usCodeReg, 0x1234);
    EXPECT_EQ(dsp->m_usNcCount, 10);
    EXPECT_TRUE(dsp->m_bCarrRegOk && dsp->m_bCodeRegOk && dsp->m_bCountRegOk);
    // A fourth argument of 5 leaves the count register out of the report. Only its flag drops,
    // while the other two registers are read again as good.
    deliver(VN_DSP_PKT_REGS, Rpt::regs(5, 6, 7, 5)); // register 18 missing
    EXPECT_TRUE(dsp->m_bCarrRegOk && dsp->m_bCodeRegOk);
    EXPECT_FALSE(dsp->m_bCountRegOk);
}

TEST_F(DspBase, MsmtPhaseCheckPostsMoveMeBeyondTwelveMilliseconds)
{
    struct Case
    {
        u16 periodMs;
        f64 offsetMs;
        bool moves;
    };
    // The code epoch sits at 0.25 s after heartbeat second 1000. On 1000 ms periods, offsets of 12
    // ms after it and 988 ms after it (12 ms before the next epoch) stay. Offsets of 13 ms and 987
    // ms move the channel. Neither 20 ms case moves.
    const Case cases[] = {{1000, 12, false}, {1000, 988, false}, {1000, 13, true},
                          {1000, 987, true}, {20, 10, false},    {20, 13, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offsetMs);
        so.seen.clear();
        u16 phase = 0;
        // The heartbeat at 1000 sets the flag that CheckMsmtPhase needs before it checks anything.
        // A move clears the flag again.
        group.rcvdHeartbeat(1000, &phase);
        ASSERT_EQ(group.GetHeartbeatFlag(), 1);
        win.plain.codeEpochS = 0.25;
        auto dsp = make(7);
        dsp->m_usPeriodMs = c.periodMs;
        dsp->CheckMsmtPhase(1000.25 + c.offsetMs / 1000.0);
        run();
        EXPECT_EQ(soSignals() == std::vector<u8>{DSP2SO_MOVEME}, c.moves);
        EXPECT_EQ(group.GetHeartbeatFlag(), c.moves ? 0 : 1);
    }
    // Without the clock event nothing is checked.
    group.ClearHeartbeatFlag();
    so.seen.clear();
    auto dsp = make(7);
    dsp->m_usPeriodMs = 1000;
    // The window-request count is taken before the call, to show the check made no new request
    // when the flag is clear.
    const size_t asked = win.requests.size();
    dsp->CheckMsmtPhase(0.5);
    run();
    EXPECT_TRUE(so.seen.empty());
    EXPECT_EQ(win.requests.size(), asked);
}

TEST_F(DspBase, ReportsToSearchObjectAndAcquisitionManager)
{
    auto dsp = make(9);
    dsp->ReportNoEnergy();
    dsp->ReportSeqError();
    dsp->SignalSo(DSP2SO_M1EGY);
    dsp->ReportEnergyFound(3);
    dsp->ReportEnergyFound(255);
    run();
    // Five calls give four signals. ReportEnergyFound(255) posts nothing to the search object, but
    // it is still counted by egyFound below, which reaches 2.
    ASSERT_EQ(so.seen.size(), 4u);
    EXPECT_EQ(so.seen[0].sig, DSP2SO_NOEGYFOUND);
    EXPECT_EQ(so.seen[0].param, 9);
    EXPECT_EQ(so.seen[1].sig, DSP2SO_SEQ_ERROR);
    EXPECT_EQ(so.seen[2].sig, DSP2SO_M1EGY);
    EXPECT_EQ(so.seen[3].sig, AM2SO_PWROK);
    EXPECT_EQ(so.seen[3].param, 3);
    EXPECT_EQ(egyFound(), 2u);
    EXPECT_TRUE(host.logged("VnDspBase::ReportNoEnergy channel0 3, SvId 9 \n"));
}

TEST_F(DspBase, ChannelTimerFiresOnceAfterItsTime)
{
    auto dsp = make(9);
    dsp->StartChanTimer(300);
    // At exactly 300 ms the timer has not fired. It fires on the next millisecond and never again.
    advanceMs(300);
    EXPECT_EQ(dsp->timeouts, 0);
    advanceMs(1);
    EXPECT_EQ(dsp->timeouts, 1);
    advanceMs(1000);
    EXPECT_EQ(dsp->timeouts, 1);
}

TEST_F(DspBase, DestructionSendsTheGroupCommandOnlyOnAChangeThenIdlesAndUnregisters)
{
    for (u8 group : {0, 2})
    {
        SCOPED_TRACE(static_cast<int>(group));
        auto dsp = make(9, group);
        // AssignGroup has to run before destruction for the group command to be sent.
        dsp->AssignGroup();
        clearSent();
        dsp.reset();
        const auto frames = sent();
        std::vector<std::pair<u8, u8>> ids; // (channel byte, id)
        for (const auto& f : frames)
        {
            ids.emplace_back(f.channelByte, f.id);
        }
        std::vector<std::pair<u8, u8>> expected;
        if (group != 0)
        {
            // Only a non-zero group sends the group word, and that word clears the channel's
            // two-bit field at bit 2·kChannel.
            expected.emplace_back(0x6F, 18); // group word on channel 0
        }
        expected.emplace_back(0x64, 0); // idle on channel 3
        EXPECT_EQ(ids, expected);
        if (group != 0)
        {
            EXPECT_EQ((frames[0].words[0] >> (2 * kChannel)) & 3, 0u);
        }
        // The channel's slot is free again.
        auto again = make(9);
        EXPECT_EQ(again->m_bRegistered, 1);
    }
}

TEST_F(DspBase, RecordsDecodeBack)
{
    // Id 35 is an SBAS satellite, and alt scan 1 shows up as the end record's set.
    auto dsp = make(35, 0, 1);
    dsp->m_ucCohMs = 2;
    VnMeAcqWindow w = win.plain;
    w.codeEpochS = 0.125;
    w.doppler = -2e-6;
    w.offset = 1.5e-7f;
    w.flags = 0x9;
    w.flagsHigh = 0;
    dsp->LogDspStart(w, 1);
    dsp->LogDspEvent(200);
    // Destroying the machine writes the VN_SLOG_DF end record that is read below.
    dsp.reset();

    auto start = recordsOf(VN_SLOG_DS);
    ASSERT_EQ(start.size(), 1u);
    VnSlogRecord& s = *start[0];
    EXPECT_EQ(s.Version(), VN_DSP_START_VERSION);
    s.SkipVersion();
    // Start record fields in order: satellite id, channel, mode 42, a zero byte, coherent ms 2,
    // LogDspStart's second argument, then code epoch, Doppler, offset and the flag set.
    EXPECT_EQ(s.GetU8(), 35);
    EXPECT_EQ(s.GetI8(), kChannel);
    EXPECT_EQ(s.GetU8(), 42);
    EXPECT_EQ(s.GetU8(), 0);
    EXPECT_EQ(s.GetU8(), 2);
    EXPECT_EQ(s.GetU8(), 1);
    EXPECT_EQ(s.GetF64(), 0.125);
    EXPECT_EQ(s.GetF64(), -2e-6);
    EXPECT_EQ(s.GetF32(), 1.5e-7f);
    const VnSet flags = s.GetSet();
    EXPECT_EQ(flags.LowWord(), 0x9u);
    EXPECT_FALSE(s.HasReadError());

    auto event = recordsOf(VN_SLOG_DW);
    ASSERT_EQ(event.size(), 1u);
    event[0]->SkipVersion();
    EXPECT_EQ(event[0]->GetU8(), 122); // PRN of id 35
    EXPECT_EQ(event[0]->GetI8(), kChannel);
    // Event code 200 is stored in one signed byte and reads back as -56.
    EXPECT_EQ(event[0]->GetI8(), static_cast<i8>(200));

    auto end = recordsOf(VN_SLOG_DF);
    ASSERT_EQ(end.size(), 1u);
    end[0]->SkipVersion();
    EXPECT_EQ(end[0]->GetU8(), 35);
    const VnSet alt = end[0]->GetSet();
    EXPECT_EQ(alt.LowWord(), 1u);
    EXPECT_EQ(alt.HighWord(), 0u);
    EXPECT_EQ(end[0]->GetI8(), kChannel);
    EXPECT_FALSE(end[0]->HasReadError());
}

// M1Report delivers a channel's register and M1 reports the same way the probe's rows handle them,
// then lets each test call the report step. The code register is 280, and the count field 499
// reads as 500 sums.
class M1Report : public DspBase
{
protected:
    // A channel with its dwell reported: coherent 2 ms, 500 sums, SNR 20, peak at the centre.
    std::unique_ptr<ProbeDsp> dwell(u8 altScan, bool withCount = true)
    {
        auto dsp = make(12, 0, altScan);
        dsp->m_ucCohMs = 2;
        dsp->m_fPeakFit = 6.5f;
        dsp->m_dTimeStampSecs = 50.0;
        deliver(VN_DSP_PKT_REGS,
                Rpt::regs(static_cast<u32>(nco), 280, (499u << 16), withCount ? 6 : 5));
        deliver(VN_DSP_PKT_M1, Rpt::m1(20, 0));
        return dsp;
    }
    // The carrier word that dwell reports. Tests set it before calling dwell, and it stays 0
    // otherwise.
    i32 nco = 0;
};

TEST_F(M1Report, ZoomAndNormalMeasurementsGoToTheirInputs)
{
    VnDspFreqPlan plan;
    cfg.GetFreqPlan(&plan);
    nco = static_cast<i32>(VnDspMath::CarrNcoWord(plan, 2e-6));
    const f64 r = dopplerOf(nco);
    // Integer arithmetic gives 2·500/20 = 50, times 20 is 1000 samples of 0.5 ms each, so t is 0.5
    // s.
    const f64 t = (2 * 500 / 20 * 20) * 0.0005;
    for (u8 alt : {0, 1})
    {
        for (bool zoom : {true, false})
        {
            SCOPED_TRACE(std::to_string(alt) + (zoom ? " zoom" : " normal"));
            host.clearLog();
            const size_t found = egyFound();
            auto dsp = dwell(alt);
            dsp->m_bHighRate = zoom;
            zoom ? dsp->ReportM1Zoom(1) : dsp->ReportM1Normal(0);
            run();
            const auto m = handedOver();
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m[0].svId, 12);
            EXPECT_EQ(m[0].kind, 2);
            EXPECT_EQ(m[0].channel, kChannel);
            const u32 expectFlags =
                0x1 | 0x8 | 0x10 | 0x20 | (zoom ? 0x200 : 0) | (alt ? 0x400 : 0);
            EXPECT_EQ(m[0].flags, expectFlags);
            EXPECT_FLOAT_EQ(m[0].strength, VnDspMath::SnrToDbm(2, 500, 20));
            EXPECT_NEAR(m[0].doppler, r, 1e-12);
            EXPECT_DOUBLE_EQ(m[0].dopplerUnc, static_cast<f64>(3.0e-7f / 2));
            if (zoom)
            {
                // Zoom takes code register 280 against 275 plus half a chip, over 5115000, for a
                // 5.5/5115000 offset.
                EXPECT_FLOAT_EQ(m[0].peakOffset, ((280.0f - 275.0f) + 0.5f) / 5115000.0f);
                EXPECT_NEAR(m[0].peakOffsetUnc, 1.0e-7 / 20 + 1.5e-7 * t / 5, 1e-12);
            }
            else
            {
                // Normal uses peak fit 6.5 minus 2 plus code register 280, over 2046000.
                EXPECT_FLOAT_EQ(m[0].peakOffset, (6.5f - 2.0f + 280.0f) / 2046000.0f);
                EXPECT_NEAR(m[0].peakOffsetUnc, 3.3333e-7 + 1.5e-7 * t / 5, 1e-12);
            }
            // The tag starts at stamp 50 and moves by twice t, which is 1 s, scaled by (1 − r).
            EXPECT_NEAR(m[0].timeTag, 50.0 + 2 * (1.0 - r) * t, 1e-9);
            EXPECT_EQ(egyFound(), found + 1);
            EXPECT_TRUE(host.logged(
                zoom ? "VnDspBase::ReportM1Zoom channel0 3, Prn 12, Coh=2, NcStat=500, snr=20"
                     : "VnDspBase::ReportM1Normal channel0 3, Prn 12, Coh=2"));
        }
    }
}

TEST_F(M1Report, MissingRegisterLeavesTheStepWithoutItsMeasurement)
{
    auto dsp = dwell(0, false);
    dsp->ReportM1Zoom(0);
    run();
    EXPECT_TRUE(handedOver().empty());
    EXPECT_EQ(egyFound(), 0u);
    // The missing register is counted, and the step ends without a measurement or an engine stop.
    EXPECT_EQ(dsp->m_usMissingRegs, 1);
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(DspBase, VectorsFitTheirPeak)
{
    auto dsp = make(7);
    // The zoom vector peaks at index 6 and the normal vector at index 2. The packed vector peaks
    // at index 4, and its length 11 is kept in m_ucTrigNib.
    deliver(VN_DSP_PKT_MINICV_ZOOM,
            Rpt::miniVec({10, 20, 40, 80, 160, 320, 640, 320, 160, 80, 40, 20, 10, 5}));
    EXPECT_NEAR(dsp->m_fPeakFit, 6.0f, 0.5f);
    deliver(VN_DSP_PKT_MINICV_NORMAL, Rpt::miniVec({100, 400, 1000, 400, 100, 50}));
    EXPECT_NEAR(dsp->m_fPeakFit, 2.0f, 0.5f);
    deliver(VN_DSP_PKT_PACKED_CORVEC,
            Rpt::packedVec({100, 300, 900, 2700, 8100, 2700, 900, 300, 100, 50, 20}));
    EXPECT_EQ(dsp->m_ucTrigNib, 11);
    EXPECT_NEAR(dsp->m_fPeakFit, 4.0f, 0.5f);
}

// Reports of any code, length and content: no engine stop, nothing read or written out of bounds
// (the sanitized build checks the latter).
TEST_F(DspBase, HostileReportsNeverStopTheEngine)
{
    const u16 codes[] = {VN_DSP_PKT_TRIGGER,       VN_DSP_PKT_TIMING, VN_DSP_PKT_M1,
                         VN_DSP_PKT_REGS,          VN_DSP_PKT_M3,     VN_DSP_PKT_MINICV_ZOOM,
                         VN_DSP_PKT_MINICV_NORMAL, VN_DSP_PKT_CORVEC, VN_DSP_PKT_PACKED_CORVEC,
                         VN_DSP_PKT_PEAK_RATIO};
    std::mt19937 rng(41);
    auto dsp = make(7);
    dsp->ProgramSrchChan(2, 500, 0.0);
    // The channel is programmed and given a period, so timing reports go through the full
    // time-stamping path rather than stopping early.
    dsp->m_usPeriodMs = 500;
    logger.enable(0, 0);
    // The fixed seed makes every run send the same 4000 reports, each 0 to 40 words long, with
    // about a quarter of the words set to all ones.
    for (int i = 0; i < 4000; ++i)
    {
        std::vector<u32> words(rng() % 41);
        for (u32& w : words)
        {
            w = rng() % 4 == 0 ? 0xFFFFFFFFu : rng();
        }
        deliver(codes[rng() % (sizeof(codes) / sizeof(codes[0]))], words);
        if (i % 97 == 0)
        {
            // Every 97th report also runs both M1 report steps, with a random coherent length and
            // high-rate flag, on whatever state the noise has left behind.
            dsp->m_ucCohMs = static_cast<u8>(rng());
            dsp->m_bHighRate = rng() & 1;
            dsp->ReportM1Zoom(1);
            dsp->ReportM1Normal(0);
        }
    }
    EXPECT_TRUE(host.stopReasons().empty());
}

} // namespace
