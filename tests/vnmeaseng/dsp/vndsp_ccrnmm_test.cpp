// Code/carrier search machines on a scripted channel: start words per class and window, the
// dwell cycle, the search-done decisions, mode 3 and its M3 measurement, every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "vnmeaseng/dsp/vndsp_ccrnmm.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "support/engine/MeasEngHarness.h"
#include "vnmeaseng/fakes/ChipFrame.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"
#include "vnmeaseng/vnme_measeng.h"

namespace
{

namespace Rpt = VnMeTest::Rpt;

// Drives the code/carrier search machines through the scripted channel and, in the line tests,
// through the real packet router with frames numbered as the chip numbers them. Each test sets the
// acquisition window the machine reads at construction, builds the machine and runs its start-up.
// It then delivers triggers, dwell reports (mini vector, registers, M1), search-done events and
// the mode-3 vector with its M3 report. It checks set-up and trigger words, handed-over
// measurements and the signals to the search owner. A trigger after a strong dwell enters mode 3,
// whose M3 report gives the final measurement and bit-timing answer, while a trigger after a weak
// dwell idles the channel. Time-outs program the search again a bounded number of times before
// ending in no energy.
const u8 kCcrSetupId = 15;
const u8 kTriggerId = 29;
const u8 kIdleId = 0;
const u32 kWideWord3 = 0xC0585C0Au;   // word 3 of the 5.115 MHz search programming
const u32 kNarrowWord3 = 0x40001E20u; // of the 2.046 MHz one

class Ccr : public VnMeTest::DspChannelTest
{
protected:
    // Constructs T from the window args and the alternate-scan byte, then runs the pump so the
    // start-up packets are logged.
    template <class T> std::unique_ptr<T> make(u8 svId, u8 altScan = 0)
    {
        auto dsp = std::make_unique<T>(args(svId), altScan);
        run();
        return dsp;
    }

    // One dwell's reports: mini vector, registers, M1 (SNR, status).
    void dwellReports(bool zoom, u8 snr, u8 status = 4, u32 codeReg = 100)
    {
        // Zoom dwells send a 14-value mini vector and normal ones send 6 values; both peak near
        // the middle.
        deliver(zoom ? VN_DSP_PKT_MINICV_ZOOM : VN_DSP_PKT_MINICV_NORMAL,
                zoom ? Rpt::miniVec({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1})
                     : Rpt::miniVec({10, 40, 100, 40, 10, 5}));
        // The code register defaults to 100; the second-pass test passes 1023 to check that the
        // new trigger follows it.
        deliver(VN_DSP_PKT_REGS, Rpt::regs(0x12345678u, codeReg, 499u << 16));
        // Status 4 is the accepted M1 status; the failure test sends 3.
        deliver(VN_DSP_PKT_M1, Rpt::m1(snr, status));
    }

    // The M3 reports of mode 3 with a strong signal at coherent 2 ms.
    void mode3Reports(i32 rangeRate, f64 power)
    {
        // Eleven values with the peak at tap 4 of 0 to 10.
        deliver(VN_DSP_PKT_PACKED_CORVEC,
                Rpt::packedVec({100, 300, 900, 2700, 8100, 2700, 900, 300, 100, 50, 20}));
        deliver(VN_DSP_PKT_M3, Rpt::m3(rangeRate, power));
    }

    // -130 dBm at 2 ms over the 11-value vector's 2112 / 11 samples.
    f64 strong() const { return Rpt::m3PowerFor(cfg, -130.0f, 2, 2112 / 11); }

    VnMeAcqWindow window(f64 timeUnc, bool bitTiming, f64 epoch = 0.2345)
    {
        // Starts from the fixture's plain window and overrides only the time uncertainty, the
        // bit-timing flag 0x8, the code epoch and a Doppler of 1e-6.
        VnMeAcqWindow w = win.plain;
        w.timeUnc = timeUnc;
        w.flags = bitTiming ? 0x8 : 0;
        w.codeEpochS = epoch;
        w.doppler = 1e-6;
        return w;
    }
};

TEST_F(Ccr, SetupWordsOfEachClassAndSatellite)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<VnDspCcrnmm>()> make;
        bool bitTiming;
        u8 coh;
        u16 sums;
        u32 setupMain; // without the correlator word
        bool corrWord;
    };
    // The low field of the main word is 500 divided by the coherent ms and truncated: 500 / 19 =
    // 26 and 500 / 6 = 83. Coherent ms times sums is about 30000 for Lacq, 5000 for Macq, 1000 for
    // Hacq and 100 for Cacq.
    const Case cases[] = {
        {"Lacq GPS", [&] { return make<VnDspLacq>(7); }, false, 19, 1578, (7u << 16) | 26, false},
        {"Lacq GPS bit timing", [&] { return make<VnDspLacq>(7); }, true, 20, 1500, (7u << 16) | 25,
         false},
        {"Lacq SBAS", [&] { return make<VnDspLacq>(40); }, false, 1, 30000, (7u << 16) | 500,
         false},
        {"Lacq SBAS bit timing", [&] { return make<VnDspLacq>(40); }, true, 2, 15000,
         (7u << 16) | 250, false},
        {"Macq GPS", [&] { return make<VnDspMacq>(7); }, false, 6, 833, (7u << 16) | 83, false},
        {"Macq GPS bit timing", [&] { return make<VnDspMacq>(7); }, true, 5, 1000, (7u << 16) | 100,
         false},
        {"Micro", [&] { return make<VnDspMchacqmicro>(7); }, false, 19, 1578, (5u << 16) | 26,
         false},
        {"Hacq", [&] { return make<VnDspHacq>(7); }, false, 2, 500,
         (1u << 23) | (5u << 24) | (7u << 16) | 250, true},
        {"Hacq bit timing", [&] { return make<VnDspHacq>(7); }, true, 2, 500,
         (5u << 24) | (7u << 16) | 250, true},
        {"Cacq", [&] { return make<VnDspCacq>(7); }, false, 1, 100,
         (1u << 23) | (5u << 24) | (7u << 16) | 500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        win.plain = window(1.0, c.bitTiming);
        clearSent();
        auto dsp = c.make();
        EXPECT_EQ(dsp->m_ucCohMs, c.coh);
        EXPECT_EQ(dsp->m_usSumCount, c.sums);
        const auto setup = sentWithId(kCcrSetupId);
        ASSERT_EQ(setup.size(), 1u);
        // Hacq and Cacq put the correlator config word, built from the bit-timing flag, the
        // coherent ms and 20, in front of the main word.
        if (c.corrWord)
        {
            ASSERT_EQ(setup[0].words.size(), 2u);
            EXPECT_EQ(setup[0].words[0], VnDspMath::CorrCfgWord(c.bitTiming, c.coh, 20));
            // Without bit timing, Hacq's main word also carries bit 23.
            EXPECT_EQ(setup[0].words[1], c.setupMain);
        }
        else
        {
            EXPECT_EQ(setup[0].words, std::vector<u32>{c.setupMain});
        }
        const auto trig = sentWithId(kTriggerId);
        ASSERT_EQ(trig.size(), 1u);
        EXPECT_EQ(trig[0].words[0], 234u); // whole ms of 0.2345 s
        if (c.bitTiming)
        {
            // Bit-aligned: k = floor(frac(0.2345 x 50) x 20) = floor(0.725 x 20) = 14.
            EXPECT_EQ(trig[0].words[1] >> 29, 5u);
            EXPECT_EQ((trig[0].words[1] >> 18) & 31, 14u);
        }
        else if (!c.bitTiming)
        {
            // Without bit timing, the top three bits read 3.
            EXPECT_EQ(trig[0].words[1] >> 29, 3u);
        }
    }
}

// The engine's own measurement manager is in its first-fix window from the start (the fixture's
// has no acquisition manager and never is): the long search asks the chip for its first-fix dwell.
TEST_F(Ccr, LacqSetupInTheFirstFixWindow)
{
    VnEventPump enginePump;
    VnTest::RecordingPe pe;
    // The engine has its own pump and a recording PE, and is destroyed with the same host at the
    // end.
    VnMeasEng* me = AsMeasEng(CreateMeasEng(&enginePump, &pe, &host));
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(me->MsmtMgr().IsFirstFix());
    VnDspArgs a = args(7);
    a.msmtMgr = &me->MsmtMgr();
    win.plain = window(1.0, false);
    clearSent();
    {
        VnDspLacq dsp(a, 0);
        const auto setup = sentWithId(kCcrSetupId);
        ASSERT_EQ(setup.size(), 1u);
        // In the first-fix window the high half reads 30 instead of 7, while the low field stays
        // 26.
        EXPECT_EQ(setup[0].words[0], (30u << 16) | 26u);
    }
    DestroyMeasEng(me, &host);
}

TEST_F(Ccr, WindowTimeUncertaintyChoosesTheSampleRate)
{
    struct Case
    {
        f64 timeUnc;
        u8 highRate;
        u32 word3;
    };
    // The switch sits exactly at 1/9300 s: that uncertainty still picks the high rate and the wide
    // word 3, and a millionth more picks the narrow one.
    const Case cases[] = {{1.0 / 9300, 1, kWideWord3}, {1.0 / 9300 * 1.000001, 0, kNarrowWord3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timeUnc);
        win.plain = window(c.timeUnc, false);
        clearSent();
        auto dsp = make<VnDspHacq>(7);
        EXPECT_EQ(dsp->m_bHighRate, c.highRate);
        EXPECT_EQ(sentWithId(0, 1).at(0).words[3], c.word3);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, c.highRate));
        // The trigger sets m_bWideDone only at the low rate.
        EXPECT_EQ(dsp->m_bWideDone, c.highRate ? 0 : 1);
    }
}

TEST_F(Ccr, FrequencyOffsetClassesAskForTheirOffsetList)
{
    VnMeAcqWindow w = window(1.0, false);
    w.offset = 2e-7f;
    // Both offset requests get the same window, carrying a 2e-7 offset.
    win.byRequest[VNME_WINREQ_OFFSET1] = w;
    win.byRequest[VNME_WINREQ_OFFSET2] = w;
    auto a = make<VnDspMchacq>(7);
    EXPECT_EQ(win.requests.back(), VNME_WINREQ_OFFSET1);
    // The offset is kept as the f32 widened to f64, hence the cast.
    EXPECT_DOUBLE_EQ(a->m_dFreqOffset, static_cast<f64>(2e-7f));
    a.reset();
    auto b = make<VnDspMchacqmicro>(7);
    EXPECT_EQ(win.requests.back(), VNME_WINREQ_OFFSET2);
    b.reset();
    // Macq asks only for the plain window and keeps a zero offset.
    auto c = make<VnDspMacq>(7);
    EXPECT_EQ(win.requests.back(), VNME_WINREQ_PLAIN);
    EXPECT_EQ(c->m_dFreqOffset, 0.0);
}

TEST_F(Ccr, StrongSearchReportsM1ThenMode3MeasurementAndAnswer)
{
    win.plain = window(1e-5, true); // 5.115 MHz, bit timing known
    auto dsp = make<VnDspHacq>(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    ASSERT_EQ(dsp->m_bHighRate, 1);
    // A zoom dwell at SNR 12 hands over its M1 measurement, kind 2 with bit timing, and counts
    // energy at once.
    dwellReports(true, 12);
    auto m = handedOver();
    ASSERT_EQ(m.size(), 1u); // the dwell's M1 measurement
    EXPECT_EQ(m[0].kind, 2);
    EXPECT_EQ(m[0].flags & 0x200, 0x200u);
    EXPECT_EQ(egyFound(), 1u);

    // Search done after the dwell signals M1 energy without entering mode 3; the trigger after it,
    // whose fourth argument is 1, enters mode 3.
    deliver(VN_DSP_PKT_SEARCH_DONE, {0});
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_M1EGY});
    EXPECT_EQ(dsp->InMode3(), 0);

    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(600000, 0, 1, 1));
    EXPECT_EQ(dsp->InMode3(), 1);
    // The mode-3 measurement keeps the stamp taken by that trigger.
    const f64 stamp = dsp->m_dTimeStampSecs;
    mode3Reports(-1000, strong());
    m = handedOver();
    ASSERT_EQ(m.size(), 2u);
    const VnMeTest::HandedMeas& r = m[1];
    EXPECT_EQ(r.kind, 2); // "dm" writes kind 5 as 2
    EXPECT_EQ(r.flags, 0x39u | 0x200u);
    VnDspFreqPlan plan;
    cfg.GetFreqPlan(&plan);
    // q is the normalised power of the same M3 word for 2 ms over 2112 / 11 samples; it reads back
    // as -130 dBm.
    const f32 q =
        VnDspMath::NormPower(plan, static_cast<f32>(Rpt::m3(0, strong())[1]), 2, 2112 / 11, 1, 1);
    EXPECT_NEAR(VnDspMath::PowerToDbm(q, 2), -130.0f, 0.01f);
    EXPECT_FLOAT_EQ(r.strength, VnDspMath::PowerToDbm(q, 2));
    EXPECT_EQ(r.timeTag, stamp);
    // The NCO frequency plus 500 x rate / 2^25 Hz, relative to 1575420000 Hz; a rate of -1000 adds
    // about -0.0149 Hz.
    EXPECT_NEAR(r.doppler,
                (VnDspMath::NcoToDopplerHz(plan, dsp->m_lCarrNco) + 500.0 * -1000 / 33554432.0) /
                    1575420000.0,
                1e-15);
    // The Doppler uncertainty falls with power as 5e-9 / q.
    EXPECT_NEAR(r.dopplerUnc, 5e-9 / q, 1e-15);
    // Trigger bit 28: the peak is centred by 11 / 2 = 5 taps.
    EXPECT_FLOAT_EQ(r.peakOffset, (dsp->m_fPeakFit - 5.0f) / 5115000.0f);
    EXPECT_EQ(soSignals(), (std::vector<u8>{DSP2SO_M1EGY, DSP2SO_FREQ_BIT_YES}));
    EXPECT_EQ(egyFound(), 2u);
    // Parked: further reports change nothing.
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(7));
    advanceMs(10000);
    EXPECT_EQ(so.seen.size(), 2u);
}

TEST_F(Ccr, TriggerDuringMode3RetimesWithoutEndingIt)
{
    win.plain = window(1e-5, false);
    auto dsp = make<VnDspHacq>(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    dwellReports(true, 12);
    // A trigger right after a strong dwell enters mode 3 without a search-done event.
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000, 0, 1));
    ASSERT_EQ(dsp->InMode3(), 1);
    const f64 before = dsp->m_dTrigTimeSecs;
    // A further trigger only moves the trigger time and sends no signal.
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(900000, 0, 1));
    EXPECT_NE(dsp->m_dTrigTimeSecs, before);
    EXPECT_TRUE(so.seen.empty());
    mode3Reports(0, strong());
    // With bit timing unknown, even a strong M3 answers FREQ_BIT_NO.
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_NO}); // no bit timing
}

TEST_F(Ccr, WeakOrEmptyMode3GivesNoMeasurement)
{
    // Zero or very low M3 power hands nothing over and counts no energy, and the answer is still
    // FREQ_BIT_NO.
    for (u32 power : {0u, 10u})
    {
        SCOPED_TRACE(power);
        so.seen.clear();
        win.plain = window(1e-5, true);
        auto dsp = make<VnDspHacq>(7);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        dwellReports(true, 12);
        const size_t before = handedOver().size();
        const size_t found = egyFound();
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000, 0, 1));
        mode3Reports(0, power);
        EXPECT_EQ(handedOver().size(), before);
        EXPECT_EQ(egyFound(), found);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_NO});
    }
    // A vector report without values: no 2112 / 0, no measurement.
    so.seen.clear();
    auto dsp = make<VnDspHacq>(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    dwellReports(true, 12);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000, 0, 1));
    deliver(VN_DSP_PKT_PACKED_CORVEC, {});
    deliver(VN_DSP_PKT_M3, Rpt::m3(0, strong()));
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_NO});
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(Ccr, MarginalWideFindStartsASecondPassAtTheChipsCode)
{
    // A wide window of 1 s starts Macq at the low rate.
    win.plain = window(1.0, false, 0.5);
    auto dsp = make<VnDspMacq>(7);
    ASSERT_EQ(dsp->m_bHighRate, 0);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
    const f64 stamp = dsp->m_dTimeStampSecs;
    // SNR 5 with code register 1023 is a marginal find.
    dwellReports(false, 5, 4, 1023);
    clearSent();
    // Search done signals nothing and programs a second pass at the high rate with the wide word
    // 3.
    deliver(VN_DSP_PKT_SEARCH_DONE, {0});
    EXPECT_TRUE(so.seen.empty());
    EXPECT_EQ(dsp->m_bHighRate, 1);
    EXPECT_EQ(sentWithId(0, 1).at(0).words[3], kWideWord3);
    const auto trig = sentWithId(kTriggerId);
    ASSERT_EQ(trig.size(), 1u);
    // The old stamp plus 1023 chips at 2.046 MHz, about 0.5 ms, in whole ms: a stamp of 0.5 s
    // would give floor(500.5) = 500.
    const f64 t = stamp + 1023.0 / 2046000.0;
    EXPECT_EQ(trig[0].words[0], static_cast<u32>(std::floor(t * 1000.0)));
}

TEST_F(Ccr, SearchDoneDecisions)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<VnDspCcrnmm>()> make;
        bool zoom;
        u8 snr;
        std::vector<u8> signals;
        size_t measurements;
        bool idleOnNextTrigger; // a weak dwell's trigger: the machine is still searching
    };
    // At SNR 6 Mchacq parks where Micro finds, and Lacq finds at 5. At 4, Macq neither finds nor
    // fails and waits. A zoom Hacq needs 7.
    const Case cases[] = {
        {"Mchacq SNR 6 wide, parked",
         [&] { return make<VnDspMchacq>(7); },
         false,
         6,
         {DSP2SO_NOEGYFOUND},
         0,
         false},
        {"Micro SNR 6 wide",
         [&] { return make<VnDspMchacqmicro>(7); },
         false,
         6,
         {DSP2SO_M1EGY},
         1,
         true},
        {"Lacq SNR 5 wide", [&] { return make<VnDspLacq>(7); }, false, 5, {DSP2SO_M1EGY}, 1, true},
        {"Macq SNR 4 wide, waits", [&] { return make<VnDspMacq>(7); }, false, 4, {}, 0, true},
        {"Hacq SNR 6 zoom, parked",
         [&] { return make<VnDspHacq>(7); },
         true,
         6,
         {DSP2SO_NOEGYFOUND},
         0,
         false},
        {"Hacq SNR 7 zoom, to mode 3",
         [&] { return make<VnDspHacq>(7); },
         true,
         7,
         {DSP2SO_M1EGY},
         1,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        so.seen.clear();
        host.clearLog();
        // Zoom cases use the 1e-5 s window so that the search starts at the high rate.
        win.plain = window(c.zoom ? 1e-5 : 1.0, false);
        auto dsp = c.make();
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, c.zoom));
        dwellReports(c.zoom, c.snr);
        deliver(VN_DSP_PKT_SEARCH_DONE, {0});
        EXPECT_EQ(soSignals(), c.signals);
        EXPECT_EQ(handedOver().size(), c.measurements);
        clearSent();
        // Only a machine still searching idles on the next trigger; a parked machine, or one
        // entering mode 3, sends no idle.
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(5000, 0, c.zoom));
        EXPECT_EQ(sentWithId(kIdleId).size(), c.idleOnNextTrigger ? 1u : 0u);
    }
}

TEST_F(Ccr, FailurePaths)
{
    win.plain = window(1e-5, false);
    {
        SCOPED_TRACE("wrong M1 status: idle, no energy, parked");
        auto dsp = make<VnDspHacq>(7);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        clearSent();
        // M1 status 3 instead of 4 idles the channel and reports no energy.
        dwellReports(true, 12, 3);
        EXPECT_EQ(sentWithId(kIdleId).size(), 1u);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
    }
    {
        SCOPED_TRACE("trigger of a weak dwell: idle, no energy");
        so.seen.clear();
        auto dsp = make<VnDspHacq>(7);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        // SNR 6 is weak for a zoom dwell, so the next trigger idles the channel instead of
        // entering mode 3.
        dwellReports(true, 6);
        clearSent();
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000, 0, 1));
        EXPECT_EQ(sentWithId(kIdleId).size(), 1u);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
        EXPECT_EQ(dsp->InMode3(), 0);
    }
    {
        // These states list no sequence-error event: the packet is dropped, the time-out ends
        // the search if nothing better follows.
        SCOPED_TRACE("sequence error: the packet not handled");
        so.seen.clear();
        auto dsp = make<VnDspHacq>(7);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1), AI2DSP_GOT_PACKET_SEQ_NO);
        EXPECT_TRUE(so.seen.empty());
        EXPECT_EQ(dsp->m_bTrigRcvd, 0);
    }
}

// The chip's side of the line: one whole Hacq search as the chip numbers and sends it, fed
// through the real packet router, with a run of its packets lost to the line.
class CcrLine : public Ccr
{
protected:
    // The search's packets in the chip's order: the set-up answer, the trigger, two dwells, the
    // search-done event (the numbering restarts), the find's trigger and mode 3.
    enum Step : u8
    {
        kAnswer = 0,
        kTrigger = 1,
        kFirstDwell = 2,
        kSearchDone = 8,
        // The two dwells take steps 2 to 7, three packets each, so search done is step 8 and the
        // find's trigger step 9.
        kFindTrigger = 9,
        kPacked = 10,
        kM3 = 11,
        // One past the last step; a loss range starting here loses nothing.
        kSteps = 12,
    };

    CcrLine()
    {
        // The router is enabled and given the link-ready frame before any chip frame arrives.
        pktRouter.Enable();
        pktRouter.ParseChipData(linkReady_.data(), static_cast<i16>(linkReady_.size()));
    }

    // The chip answers the set-up that went out last; steps first..last never reach the host.
    void chipSearch(u8 firstLost = kSteps, u8 lastLost = kSteps)
    {
        // Both counters restart for each search; the default range kSteps..kSteps loses nothing.
        sequence_ = 0;
        step_ = 0;
        lost_ = {firstLost, lastLost};
        send(VN_DSP_PKT_SETUP_ANSWER, {0});
        send(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        for (int period = 0; period < 2; ++period)
        {
            send(VN_DSP_PKT_MINICV_ZOOM,
                 Rpt::miniVec({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1}));
            std::vector<u32> regs = Rpt::regs(0x12345678u, 100, 499u << 16);
            regs.resize(9); // the chip reads registers 13 to 21
            send(VN_DSP_PKT_REGS, regs);
            send(VN_DSP_PKT_M1, Rpt::m1(12, 4));
        }
        // The search-done event carries the low byte of its own code.
        send(VN_DSP_PKT_SEARCH_DONE, {VN_DSP_PKT_SEARCH_DONE & 0xFF});
        // The chip restarts its numbering after search done, so the find's trigger goes out as
        // sequence 0.
        sequence_ = 0;
        send(VN_DSP_PKT_TRIGGER, Rpt::trigger(600000, 0, 1, 1));
        send(VN_DSP_PKT_PACKED_CORVEC,
             Rpt::packedVec({100, 300, 900, 2700, 8100, 2700, 900, 300, 100, 50, 20}));
        send(VN_DSP_PKT_M3, Rpt::m3(-1000, strong()));
    }

    size_t setups() const { return sentWithId(kCcrSetupId).size(); }

private:
    void send(u16 code, std::vector<u32> words)
    {
        // A lost packet still uses up a step and a sequence number, so the host sees a gap in the
        // numbering.
        const u8 step = step_++;
        const u8 sequence = sequence_++;
        if (step >= lost_.first && step <= lost_.second)
        {
            return;
        }
        // Reports of class 0x21 and events carry the channel + 0x21; the sized reports the
        // channel + 1 (their code holds the word count).
        const u8 high = static_cast<u8>(code >> 8);
        const bool event = high == 0x22;
        const u8 channelByte = static_cast<u8>(kChannel + 1 + (high >= 0x80 ? 0 : 0x20));
        // Events go out with id 255, all other packets with the low byte of their code.
        const u8 id = event ? 255 : static_cast<u8>(code & 0xFF);
        std::vector<u8> f = VnMeTest::chipFrame(channelByte, id, sequence, words);
        pktRouter.ParseChipData(f.data(), static_cast<i16>(f.size()));
        // Each frame is pumped through before the next one is built.
        run();
    }

    std::vector<u8> linkReady_ = VnMeTest::linkReadyFrame();
    u8 sequence_ = 0;
    u8 step_ = 0;
    // Inclusive range of steps that never reach the host.
    std::pair<u8, u8> lost_;
};

// A time-out that only the line can have caused programs the search again, and the satellite is
// found instead of being reported absent: the lost set-up answer or trigger leaves the router
// dropping the channel's packets until the new set-up restarts the numbering.
TEST_F(CcrLine, ALossOnTheLineIsProgrammedAgainAndTheSatelliteFound)
{
    struct Case
    {
        const char* name;
        u8 firstLost;
        u8 lastLost;
    };
    const Case cases[] = {
        {"set-up answer lost", kAnswer, kAnswer},
        {"trigger report lost", kTrigger, kTrigger},
        {"the find's trigger lost", kFindTrigger, kFindTrigger},
        {"dwell reports stopped", kFirstDwell, kM3},
        {"mode-3 reports lost", kPacked, kM3},
        {"nothing arrived", kAnswer, kM3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        so.seen.clear();
        host.clearLog();
        clearSent();
        win.plain = window(1e-5, true); // 5.115 MHz, bit timing known
        auto dsp = make<VnDspHacq>(7);
        chipSearch(c.firstLost, c.lastLost);
        // 4001 ms after the loss the search times out and a second set-up goes out.
        advanceMs(4001);
        EXPECT_EQ(setups(), 2u);
        EXPECT_EQ(dsp->InMode3(), 0);
        // The repeated search arrives whole; it has to end in FREQ_BIT_YES with no no-energy
        // signal anywhere before it.
        chipSearch();
        const std::vector<u8> s = soSignals();
        EXPECT_EQ(std::count(s.begin(), s.end(), DSP2SO_NOEGYFOUND), 0);
        EXPECT_EQ(s.empty() ? 0 : s.back(), DSP2SO_FREQ_BIT_YES);
        const auto m = handedOver();
        EXPECT_EQ(m.empty() ? 0u : m.back().flags, 0x39u | 0x200u); // the mode-3 measurement
    }
}

// The tries are bounded: a silent channel still ends in no energy (the machine then stays and
// takes a late trigger), mode 3 then parks; after the chip's own verdict a time-out is no energy
// at once.
TEST_F(CcrLine, ProgrammedAgainABoundedNumberOfTimesAndNotAfterTheChipsVerdict)
{
    win.plain = window(1e-5, false);
    {
        SCOPED_TRACE("a silent channel");
        auto dsp = make<VnDspHacq>(7);
        // Each of the kMaxReprograms time-outs sends one more set-up and no signal.
        for (u8 k = 1; k <= VnDspCcrnmm::kMaxReprograms; ++k)
        {
            advanceMs(4001);
            EXPECT_EQ(setups(), 1u + k);
            EXPECT_TRUE(so.seen.empty());
        }
        // The next time-out ends in no energy without a further set-up; later silence adds
        // nothing, yet a late trigger is still taken.
        advanceMs(4001);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
        EXPECT_EQ(setups(), 1u + VnDspCcrnmm::kMaxReprograms);
        advanceMs(20000);
        EXPECT_EQ(so.seen.size(), 1u);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        EXPECT_EQ(dsp->m_bTrigRcvd, 1);
    }
    {
        SCOPED_TRACE("mode 3 silent at every try: no energy, parked");
        so.seen.clear();
        clearSent();
        auto dsp = make<VnDspHacq>(7);
        // Each try reaches mode 3 and then times out; after kMaxReprograms + 1 tries the machine
        // reports no energy and ignores a late M3.
        for (u8 k = 0; k <= VnDspCcrnmm::kMaxReprograms; ++k)
        {
            deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
            dwellReports(true, 12);
            deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000, 0, 1));
            EXPECT_EQ(dsp->InMode3(), 1);
            advanceMs(4001);
        }
        EXPECT_EQ(setups(), 1u + VnDspCcrnmm::kMaxReprograms);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
        mode3Reports(0, strong());
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
    }
    {
        SCOPED_TRACE("the chip's verdict: a wide search done without a find");
        so.seen.clear();
        clearSent();
        win.plain = window(1.0, false);
        auto dsp = make<VnDspMacq>(7);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
        // At SNR 4 wide, search done leaves Macq waiting; after that, a time-out gives no energy
        // at once with no new set-up.
        dwellReports(false, 4);
        deliver(VN_DSP_PKT_SEARCH_DONE, {0});
        EXPECT_TRUE(so.seen.empty());
        advanceMs(4001);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
        EXPECT_EQ(setups(), 1u);
    }
}

// Every class's packet handling under any report: no engine stop (sanitizers check bounds).
TEST_F(Ccr, HostileReportsNeverStopTheEngine)
{
    const u16 codes[] = {
        VN_DSP_PKT_TRIGGER,       VN_DSP_PKT_M1,   VN_DSP_PKT_SEARCH_DONE,   VN_DSP_PKT_MINICV_ZOOM,
        VN_DSP_PKT_MINICV_NORMAL, VN_DSP_PKT_REGS, VN_DSP_PKT_PACKED_CORVEC, VN_DSP_PKT_M3,
        VN_DSP_PKT_SETUP_ANSWER};
    // Fixed seed. Each round draws the window and bit timing at random and cycles through six
    // classes, using SBAS 40 for Macq and 33 for Cacq.
    std::mt19937 rng(110);
    logger.enable(0, 0);
    for (int round = 0; round < 60; ++round)
    {
        win.plain = window(rng() & 1 ? 1e-5 : 1.0, rng() & 1);
        std::unique_ptr<VnDspCcrnmm> dsp;
        switch (round % 6)
        {
        case 0:
            dsp = make<VnDspHacq>(7);
            break;
        case 1:
            dsp = make<VnDspMacq>(40);
            break;
        case 2:
            dsp = make<VnDspLacq>(7);
            break;
        case 3:
            dsp = make<VnDspMchacq>(7);
            break;
        case 4:
            dsp = make<VnDspMchacqmicro>(7);
            break;
        default:
            dsp = make<VnDspCacq>(33);
            break;
        }
        for (int i = 0; i < 80; ++i)
        {
            std::vector<u32> words(rng() % 41);
            for (u32& w : words)
            {
                w = rng() % 3 == 0 ? static_cast<u32>(rng() % 16) : rng();
            }
            const u8 sigs[] = {AI2DSP_GOT_PACKET_SEQ_NO, VN_DSP_SIG_SETUP_ANSWER};
            // About one packet in five carries the out-of-sequence or the set-up answer signal.
            const u8 sig = rng() % 5 == 0 ? sigs[rng() % 2] : u8{AI2DSP_GOT_PACKET_SEQ_OK};
            deliver(codes[rng() % (sizeof(codes) / sizeof(codes[0]))], words, sig);
            if (rng() % 20 == 0)
            {
                // An occasional 4001 ms step runs the time-out and reprogramming paths.
                advanceMs(4001);
            }
        }
        so.seen.clear();
    }
    EXPECT_TRUE(host.stopReasons().empty());
}

} // namespace
