// Continuous tracking: the start sequence and set-up words, one report's power, loop locks,
// vectors, navigation bits, filter commands and measurement, SBAS decoding and the endings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_trk.h"
#include "vnmeaseng/dsp/vndsp_wait4kill.h"
#include "vnmeaseng/dsp/vnme_viterbi.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace
{
using VnMeTest::DspChannelTest;
namespace Rpt = VnMeTest::Rpt;

// A track report by its fields (the layout the decoders read).
struct TrkRpt
{
    u16 hss = 0;
    u8 mant = 200; // byte 13
    u8 b12 = 0;
    u8 expSub = 0; // byte 10 low 5 bits
    u8 expAdd = 0; // byte 11 low 3 bits
    u8 k = 1;      // vectors of 2k + 1 values
    u8 pllLowMag = 0;
    u8 fllLowMag = 0;
    u16 pllPhase = 0;
    u16 fllPhase = 0;
    bool rates = false;
    i16 pllRate = 0;
    i16 fllRate = 0;
    u8 altScaling = 0;
    std::vector<u32> vec1 = {1000, 100000, 1000};
    std::vector<u32> vec2;
    std::vector<u32> peaks;             // two words of peak values (word 3 bit 23)
    std::vector<std::vector<u32>> bits; // present arrays, in order PLL, PLL comp., FLL, FLL comp.
    u8 bitFlags = 0;                    // word 2 bits 28..31 as bits 0..3
    u32 tick = 1000;

    std::vector<u32> words() const
    {
        std::vector<u32> w(rates ? 6 : 5, 0);
        w[0] = tick;
        w[2] = hss | (static_cast<u32>(expSub & 31) << 16) | (static_cast<u32>(k & 3) << 21) |
               (rates ? 1u << 23 : 0u) | (static_cast<u32>(expAdd & 7) << 24) |
               (altScaling ? 1u << 27 : 0u) | (static_cast<u32>(bitFlags & 15) << 28);
        w[3] = b12 | (static_cast<u32>(mant) << 8) | (static_cast<u32>(pllLowMag & 127) << 16) |
               (static_cast<u32>(fllLowMag & 127) << 24) | (vec2.empty() ? 0u : 1u << 31) |
               (peaks.empty() ? 0u : 1u << 23);
        w[4] = pllPhase | (static_cast<u32>(fllPhase) << 16);
        if (rates)
        {
            w[5] = static_cast<u16>(pllRate) | (static_cast<u32>(static_cast<u16>(fllRate)) << 16);
        }
        for (const auto* v : {&vec1, &vec2})
        {
            const std::vector<u32> p = Rpt::packedVec(*v);
            w.insert(w.end(), p.begin(), p.end());
        }
        w.insert(w.end(), peaks.begin(), peaks.end());
        for (const auto& b : bits)
        {
            w.insert(w.end(), b.begin(), b.end());
        }
        return w;
    }
};

class TrkTest : public DspChannelTest
{
protected:
    TrkTest() { std::srand(1); }

    // Trigger with three values per vector at 5.115 MHz, centred (bit 28).
    void trigger(u8 nibble = 3) { deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(900, nibble, 1, 1)); }
    void track(const TrkRpt& r) { deliver(VN_DSP_PKT_TRACK, r.words()); }

    std::vector<u8> sentIds() const
    {
        std::vector<u8> ids;
        for (const VnTest::SentFrame& f : sent())
        {
            if (f.channelByte == 0x40 + kChannel + 0x21)
            {
                ids.push_back(f.id);
            }
        }
        return ids;
    }
    struct Nav
    {
        u16 svId;
        u8 count;
        u32 flags;
        std::vector<u32> data;
        std::vector<u32> quality;
    };
    std::vector<Nav> navRecords() const
    {
        std::vector<Nav> out;
        for (const auto& rec : recordsOf(VN_SLOG_DB))
        {
            rec->SkipVersion();
            Nav n;
            n.svId = rec->GetU16();
            n.count = rec->GetU8();
            rec->GetU32();
            rec->GetF64();
            n.flags = rec->GetU32();
            rec->GetU32();
            const u32 words = (n.count + 31u) / 32u;
            for (u32 w = 0; w < words; ++w)
            {
                rec->GetU32();
            }
            for (u32 w = 0; w < words; ++w)
            {
                n.data.push_back(rec->GetU32());
            }
            for (u32 w = 0; w < words; ++w)
            {
                n.quality.push_back(rec->GetU32());
            }
            out.push_back(n);
        }
        return out;
    }
    f32 dbmOf(f64 v, u8 c = 5, u8 alt = 0) const
    {
        VnDspFreqPlan plan;
        cfg.GetFreqPlan(&plan);
        const f32 s = VnDspMath::NormPower(plan, static_cast<f32>(v), c, 1000 / c, 1, alt) * 256.0f;
        const u16 a = s >= 65536.0f ? 65535 : (s >= 1.0f ? static_cast<u16>(s) : 1);
        // The filters state the strength of the report's power a / 256.
        return VnDspMath::PowerToDbm(a / 256.0f, c);
    }
};

TEST_F(TrkTest, GpsStartSendsTheSequenceAndSetUpWords)
{
    win.plain.doppler = 1e-6;
    VnDspTrk dsp(args(5), 2, 0);
    // NCO zero, channel programming, set-up, trigger; the two restart records.
    const std::vector<u8> ids = sentIds();
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.front(), 11);
    EXPECT_EQ(ids.back(), 29);
    const auto setup = sentWithId(12);
    ASSERT_EQ(setup.size(), 1u);
    const std::vector<u32>& w = setup[0].words;
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[0], (1u << 28) | (200u << 16) | 4u);
    EXPECT_EQ(w[1], (1u << 27) | (1u << 26) | 5033164u);
    EXPECT_EQ(w[2], 832u | (512u << 16)); // RF type 1
    EXPECT_EQ(w[3], VnDspMath::CorrCfgWord(1, 5, 20));
    EXPECT_EQ(w[4], 7078u | (382u << 16));
    EXPECT_EQ(w[5], 13382u | (537u << 16));
    EXPECT_EQ(w[8], (83u << 16) | 0xC1C1u);
    EXPECT_EQ(dsp.m_otSetup.corrCfg, VnDspMath::CorrCfgWord(1, 5, 20) & 127);
    EXPECT_EQ(dsp.m_pViterbiMem, nullptr);
}

TEST_F(TrkTest, SbasAndRfTypeSetUpWords)
{
    cfg.SetRfType(2, false);
    VnDspTrk dsp(args(40), 2, 0);
    const auto setup = sentWithId(12);
    ASSERT_EQ(setup.size(), 1u);
    const std::vector<u32>& w = setup[0].words;
    EXPECT_EQ(w[0], (1u << 30) | (1u << 28) | (500u << 16) | (1u << 5));
    EXPECT_EQ(w[1], (1u << 27) | (1u << 26) | 2013265u);
    EXPECT_EQ(w[2], 1248u | (352u << 16));
    EXPECT_EQ(w[4], 2831u | (61u << 16));
    EXPECT_EQ(w[8], (5u << 16) | 0x0181u);
    EXPECT_NE(dsp.m_pViterbiMem, nullptr);
}

TEST_F(TrkTest, ViterbiBlocksAreTakenAndReturned)
{
    {
        VnDspTrk a(args(40), 2, 0);
        EXPECT_NE(a.m_pViterbiMem, nullptr);
    }
    // The returned block serves the next three satellites; a fourth decodes nothing.
    VnDspTrk b(args(41), 2, 0);
    EXPECT_NE(b.m_pViterbiMem, nullptr);
}

TEST_F(TrkTest, ReportBeforeTriggerParksWithNoEnergy)
{
    VnDspTrk dsp(args(5), 2, 0);
    track(TrkRpt());
    EXPECT_EQ(soSignals(), (std::vector<u8>{DSP2SO_NOEGYFOUND}));
    EXPECT_TRUE(handedOver().empty());
}

TEST_F(TrkTest, SilentChannelTimesOutOnce)
{
    VnDspTrk dsp(args(5), 2, 0);
    advanceMs(4400);
    EXPECT_TRUE(soSignals().empty());
    advanceMs(200);
    EXPECT_EQ(soSignals(), (std::vector<u8>{DSP2SO_NOEGYFOUND}));
    advanceMs(10000);
    EXPECT_EQ(soSignals().size(), 1u);
}

TEST_F(TrkTest, StrongReportHandsOneMeasurement)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    clearSent();
    TrkRpt r;
    track(r);
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].svId, 5);
    EXPECT_EQ(m[0].kind, 4);
    EXPECT_FLOAT_EQ(m[0].strength, dbmOf(200.0 * 16777216.0));
    EXPECT_TRUE(m[0].flags & VNME_SIG_SS);
    EXPECT_TRUE(m[0].flags & VNME_SIG_TMT);
    EXPECT_EQ(egyFound(), 1u);
    EXPECT_EQ(soSignals(), (std::vector<u8>{AM2SO_PWROK, DSP2SO_TRK1ST2}));
    EXPECT_EQ(dsp.m_usDroppedRpts, 0);
    EXPECT_TRUE(host.logged("<VnDspTrk::ProcessTrackCorVec1><CHN3><PRN5><FITFLG="));
}

// The first report's Doppler is the window's, set for the trigger: its uncertainty covers what
// the receiver can do over the report's age after the trigger (a car's 3 m/s^2 in high
// dynamics, a walker's 0.3 otherwise); the next report measured its own. A car braking out of a
// tunnel once had its 2-s-old range rates taken as known to 0.07 m/s.
TEST_F(TrkTest, FirstReportsDopplerCoversItsAge)
{
    for (const bool high : {false, true})
    {
        SCOPED_TRACE(high ? "high dynamics" : "walking");
        win.highDynamics = high;
        VnDspTrk dsp(args(5), 2, 0);
        trigger();
        const size_t before = handedOver().size();
        TrkRpt r;
        track(r);
        track(r);
        const auto all = handedOver();
        ASSERT_EQ(all.size(), before + 2);
        const VnMeTest::HandedMeas* m = &all[before];
        const f64 age = m[0].timeTag - dsp.m_dTrigTimeSecs;
        ASSERT_GT(age, 0.5);
        const f64 accel = high ? 3.0 : 0.3;
        EXPECT_NEAR((m[0].dopplerUnc - m[1].dopplerUnc) * VN_PE_SPEED_OF_LIGHT, age * accel, 1e-6);
    }
    // A carrier word set after the report's time is no older than the report.
    EXPECT_DOUBLE_EQ(VnDspTrk::WindowDopplerUnc(2e-10, -0.5, true), 2e-10);
}

TEST_F(TrkTest, PowerShiftAndClamp)
{
    struct Case
    {
        u8 mant, b12, sub, add;
        f64 v;
    };
    const Case cases[] = {
        {200, 0, 31, 0, 200.0 / 128.0 > 0 ? 1.0 : 0.0}, // s = -7: 200 >> 7 = 1
        {1, 0, 0, 7, 2147483648.0},                     // s = 31 keeps 1
        {3, 0, 0, 7, 4294967295.0},                     // s = 31 loses bits
        {1, 255, 24, 0, 255.0},                         // byte 12 stands in for 0 or 1
    };
    for (const Case& c : cases)
    {
        VnDspTrk dsp(args(5), 2, 0);
        trigger();
        TrkRpt r;
        r.mant = c.mant;
        r.b12 = c.b12;
        r.expSub = c.sub;
        r.expAdd = c.add;
        const size_t before = handedOver().size();
        track(r);
        const auto m = handedOver();
        ASSERT_EQ(m.size(), before + 1);
        EXPECT_FLOAT_EQ(m.back().strength, dbmOf(c.v)) << static_cast<int>(c.mant);
    }
}

TEST_F(TrkTest, MultipathIndicatorWithoutThe20MsVector)
{
    // Without the 20 ms vector the chosen metric is 1.0 (x = 1000): between -146 and -128 dBm
    // the indicator is 3; from -128 dBm on it is 1; below -146 dBm it is not evaluated.
    struct Case
    {
        u8 mant, sub;
        u8 indicator;
    };
    std::vector<Case> cases;
    for (u8 sub = 0; sub < 32; ++sub)
    {
        const f64 v =
            sub <= 24 ? std::ldexp(200.0, 24 - sub) : static_cast<f64>(200u >> (sub - 24));
        const f32 dbm = dbmOf(v);
        const u8 want = dbm >= -128.0f ? 1 : (dbm >= -146.0f ? 3 : 0);
        cases.push_back({200, sub, want});
    }
    std::set<u8> seen;
    for (const Case& c : cases)
    {
        VnDspTrk dsp(args(5), 2, 0);
        trigger();
        TrkRpt r;
        r.mant = c.mant;
        r.expSub = c.sub;
        const size_t before = handedOver().size();
        track(r);
        const auto m = handedOver();
        if (m.size() == before + 1)
        {
            EXPECT_EQ(m.back().detail, c.indicator) << static_cast<int>(c.sub);
            seen.insert(c.indicator);
        }
    }
    // The power clamp keeps this plan's reports below -128 dBm: 0 and 3 are what it reaches.
    EXPECT_TRUE(seen.count(0) && seen.count(3));
}

TEST_F(TrkTest, ExcessTarvikMetricRemovesTheCodeMeasurement)
{
    // The same 5 ms vector; a clean or a distorted 20 ms vector (metric 0 or 1.25).
    const std::vector<u32> clean = {30000, 80000, 130000, 80000, 30000};
    const std::vector<u32> distorted = {90000, 20000, 100000, 20000, 90000};
    std::vector<u32> flags;
    for (const auto* v20 : {&clean, &distorted})
    {
        VnDspTrk dsp(args(5), 2, 0);
        trigger(5);
        TrkRpt r;
        r.k = 2;
        r.vec1 = clean;
        r.vec2 = *v20;
        const size_t before = handedOver().size();
        track(r);
        const auto m = handedOver();
        ASSERT_EQ(m.size(), before + 1);
        ASSERT_LT(m.back().strength, -126.0f);
        flags.push_back(m.back().flags);
    }
    EXPECT_NE(flags[0] & VNME_SIG_PK, 0u);
    EXPECT_EQ(flags[1] & VNME_SIG_PK, 0u);
    EXPECT_TRUE(host.logged("Prn 5 Hss Measurement removed due to excess Tarvik metric"));
}

TEST_F(TrkTest, VectorLengthOtherThanTheTriggersIsDropped)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger(5);
    track(TrkRpt()); // 3 values against 5
    EXPECT_EQ(dsp.m_usDroppedRpts, 1);
    EXPECT_TRUE(handedOver().empty());
    EXPECT_TRUE(soSignals().empty());
}

TEST_F(TrkTest, HostileReportsNeverStopTheEngine)
{
    VnDspTrk dsp(args(40), 2, 0);
    trigger();
    std::srand(7);
    for (int i = 0; i < 300; ++i)
    {
        std::vector<u32> w(static_cast<size_t>(std::rand() % 41));
        for (u32& x : w)
        {
            x = static_cast<u32>(std::rand()) * 2654435761u;
        }
        deliver(VN_DSP_PKT_TRACK, w);
    }
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(TrkTest, PhaseWrapCountsAsSmallStep)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    TrkRpt r;
    r.fllPhase = 65535;
    track(r);
    const f64 before = dsp.m_dFllPhaseCyc;
    r.fllPhase = 3;
    track(r);
    EXPECT_DOUBLE_EQ(dsp.m_dFllPhaseCyc - before, 4.0 / 512.0);
}

TEST_F(TrkTest, FllUnlockCountsAndReinitialises)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    TrkRpt r;
    r.hss = 0x4000; // 0.25 cycles against an FLL rate of 0: unlocked
    for (int i = 1; i <= 6; ++i)
    {
        clearSent();
        track(r);
        const auto flags = sentWithId(13);
        if (i < 6)
        {
            EXPECT_EQ(dsp.m_cFllUnlockCnt, i);
        }
        else
        {
            ASSERT_EQ(flags.size(), 1u);
            EXPECT_EQ(flags[0].words[0] & 2u, 2u);
            EXPECT_EQ(dsp.m_cFllUnlockCnt, -1);
        }
    }
    // Four PLL-unlocked reports asked for a PLL reinitialisation on the fourth.
    EXPECT_EQ(dsp.m_cPllUnlockCnt, 1);
}

TEST_F(TrkTest, WildFllRateReinitialisesAtOnceButNotWhileSettling)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    TrkRpt r;
    r.rates = true;
    r.fllRate = 32767;
    clearSent();
    track(r);
    EXPECT_EQ(sentWithId(13).size(), 1u);
    EXPECT_EQ(dsp.m_cFllUnlockCnt, -1);
    clearSent();
    track(r);
    EXPECT_EQ(dsp.m_cFllUnlockCnt, 0);
    EXPECT_TRUE(sentWithId(13).empty());
}

TEST_F(TrkTest, VectorChoiceByPeaksAndFit)
{
    // The 5 ms vector peaks on its centre, the 20 ms one a sample left of it; an invalid 5 ms fit
    // (peak on the edge) always takes the 20 ms vector.
    struct Case
    {
        std::vector<u32> vec1;
        u32 pk20;
    };
    const Case cases[] = {{{30000, 80000, 130000, 80000, 30000}, 100000},
                          {{30000, 80000, 120000, 80000, 30000}, 100000},
                          {{500000, 1000, 1000, 1000, 1000}, 100000}};
    std::vector<f32> chosen;
    for (const Case& c : cases)
    {
        VnDspTrk dsp(args(5), 2, 0);
        trigger(5);
        TrkRpt r;
        r.k = 2;
        r.vec1 = c.vec1;
        r.vec2 = {60000, c.pk20, 60000, 20000, 5000};
        const size_t before = handedOver().size();
        track(r);
        const auto m = handedOver();
        ASSERT_EQ(m.size(), before + 1);
        chosen.push_back(m.back().peakOffset * 5115000.0f);
    }
    EXPECT_NEAR(chosen[0] - chosen[1], 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(chosen[2], chosen[1]);
}

TEST_F(TrkTest, NavigationRecordsOfAGpsReport)
{
    VnDspTrk dsp(args(5), 2, 0);
    // The start restarts both streams.
    auto nav = navRecords();
    ASSERT_EQ(nav.size(), 2u);
    EXPECT_EQ(nav[0].flags, 2u);
    EXPECT_EQ(nav[1].flags, 3u);
    trigger();
    TrkRpt r;
    r.bitFlags = 1;                     // PLL bits: 50 in two words
    r.bits = {{0xFFFFFFFFu, 0x3FFFFu}}; // the chip right-aligns the last word
    track(r);
    nav = navRecords();
    ASSERT_EQ(nav.size(), 4u);
    EXPECT_EQ(nav[2].flags, 8u); // PLL bits, locked
    EXPECT_EQ(nav[2].count, 50);
    EXPECT_EQ(nav[2].data, (std::vector<u32>{0xFFFFFFFFu, 0x3FFFFu}));
    EXPECT_EQ(nav[3].flags, 1u); // no FLL bits: an empty FLL record
    EXPECT_EQ(nav[3].count, 0);
}

TEST_F(TrkTest, CompanionArraysTravelWithTheirBits)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    TrkRpt r;
    r.bitFlags = 1 | 2 | 4 | 8; // PLL, its companion, FLL, its companion
    r.bits = {{0x12345678u, 0x1u}, {0xF0F0F0F0u, 0x2u}, {0u, 0u}, {0x0000FFFFu, 0x3u}};
    track(r);
    const auto nav = navRecords();
    ASSERT_EQ(nav.size(), 4u);
    EXPECT_EQ(nav[2].flags, 1u + 8u + 16u); // FLL first
    EXPECT_EQ(nav[2].quality, (std::vector<u32>{0x0000FFFFu, 0x3u}));
    EXPECT_EQ(nav[3].flags, 8u + 16u);
    EXPECT_EQ(nav[3].data, (std::vector<u32>{0x12345678u, 0x1u}));
    EXPECT_EQ(nav[3].quality, (std::vector<u32>{0xF0F0F0F0u, 0x2u}));
}

TEST_F(TrkTest, FllTransitionsAreIntegrated)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    TrkRpt r;
    r.bitFlags = 4;                 // FLL bits
    r.bits = {{0x80000001u, 0x1u}}; // transitions at bits 0, 31 and 49
    track(r);
    const auto nav = navRecords();
    ASSERT_EQ(nav.size(), 4u);
    EXPECT_EQ(nav[2].flags, 9u);
    EXPECT_EQ(nav[2].data, (std::vector<u32>{0xFFFFFFFEu, 0x1u}));
    EXPECT_EQ(nav[3].flags, 0u); // the empty PLL record
}

TEST_F(TrkTest, EarlyReportsSignalTheSearchObjectUntil5000Ms)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    track(TrkRpt()); // the first timing: the count starts
    for (u32 ms : {5000u, 6000u})
    {
        dsp.m_ulMsCount = ms; // the same tick again adds no period
        so.seen.clear();
        track(TrkRpt());
        ASSERT_FALSE(soSignals().empty());
        EXPECT_EQ(soSignals().back() == DSP2SO_TRK1ST2, ms == 5000u) << ms;
    }
}

TEST_F(TrkTest, WeakSbasReportsEndTrackingOnTheNinth)
{
    VnDspTrk dsp(args(40), 2, 0);
    trigger();
    TrkRpt r;
    r.mant = 1;
    r.expSub = 31; // the weakest power
    r.bitFlags = 1;
    r.bits = {std::vector<u32>(16, 0)};
    for (int i = 0; i < 8; ++i)
    {
        track(r);
    }
    for (u8 s : soSignals())
    {
        EXPECT_NE(s, DSP2SO_NOEGYFOUND);
    }
    track(r);
    EXPECT_EQ(soSignals().back(), DSP2SO_NOEGYFOUND);
}

TEST_F(TrkTest, SbasFirstTwoBlocksPostViterbiWithCappedErrors)
{
    VnDspTrk dsp(args(40), 2, 0);
    trigger();
    TrkRpt r;
    r.bitFlags = 1;
    std::vector<u32> noise(16);
    std::srand(3);
    for (u32& x : noise)
    {
        x = static_cast<u32>(std::rand()) * 2654435761u;
    }
    r.bits = {noise};
    track(r);
    track(r);
    std::vector<u8> params;
    for (const VnEvent& e : so.seen)
    {
        if (e.sig == DSP2SO_VITERBI)
        {
            params.push_back(e.param);
        }
    }
    ASSERT_EQ(params.size(), 2u);
    EXPECT_GT(params[0], 20);
    track(r);
    EXPECT_EQ(dsp.m_bOptA, 1);
}

TEST_F(TrkTest, OffCentreGpsPeakStepsTheCode)
{
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    clearSent();
    TrkRpt r;
    r.vec1 = {1000, 60000, 100000}; // peak right of centre
    track(r);
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    const f32 pos = m[0].peakOffset * 5115000.0f;
    ASSERT_GT(std::fabs(pos), 0.01f);
    const auto steps = sentWithId(10);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].words[0], FreqStepCmd(1, -0.2f * pos, nullptr).GetWord(0));
}

// A low-signal report: peak values with two coherent blocks (byte 16 = blocks - 1).
TrkRpt LowSignal()
{
    TrkRpt r;
    r.mant = 2;
    r.expSub = 20;
    r.pllPhase = 1;
    r.peaks = {Rpt::packMagnitude(20000) | (0x6543u << 16), 0x30405060u};
    return r;
}

TEST_F(TrkTest, LowSignalWithoutAidingTerminates)
{
    win.refused.insert(4);
    VnDspTrk dsp(args(5), 2, 0);
    trigger();
    clearSent();
    track(LowSignal());
    EXPECT_EQ(dsp.m_otDspFilt.LastFailMode(), 1u);
    EXPECT_TRUE(sentWithId(10).empty());
    EXPECT_TRUE(sentWithId(11).empty());
    EXPECT_TRUE(sentWithId(46).empty());
    EXPECT_EQ(soSignals().back(), DSP2SO_NOEGYFOUND);
    const size_t n = soSignals().size();
    track(LowSignal()); // parked
    EXPECT_EQ(soSignals().size(), n);
}

TEST_F(TrkTest, FilterCommandsGoOutAsChipCommands)
{
    VnDspTrk dsp(args(5), 2, 0);
    VnDspTrkRpt r = {};
    r.hasPeaks = 1;
    DspFiltCmd cmd = {};
    cmd.flags = VNME_FILTCMD_CODESTEP | VNME_FILTCMD_RANGERATE | VNME_FILTCMD_MODE;
    cmd.codeStep = 0.75f;
    cmd.rangeRate = -12.5f;
    cmd.count = 4;
    cmd.modeValue = -20.0f;
    clearSent();
    dsp.ApplyCommand(r, cmd);
    EXPECT_EQ(sentIds(), (std::vector<u8>{10, 11, 46}));
    EXPECT_EQ(sentWithId(10)[0].words[0], FreqStepCmd(1, 0.75f, &asicIf).GetWord(0));
    EXPECT_EQ(sentWithId(11)[0].words[0], NcoCmd(-12.5f, &asicIf).GetWord(0));
    // -20 Hz over 200 Hz per cycle of 5 ms, in 2^-25 units, two's complement in 25 bits.
    const u32 value = static_cast<u32>(static_cast<i32>(-20.0 / 200.0 * 33554432.0));
    EXPECT_EQ(sentWithId(46)[0].words[0], ChanParamCmd(4, 1, 0, value, &asicIf).GetWord(0));
    EXPECT_EQ((sentWithId(46)[0].words[0] >> 25) & 3u, 2u); // flags (1, 0)

    // Without peak values the filters' code step gives way to the report's own.
    r.hasPeaks = 0;
    r.pos = 0.005f; // within the dead band
    cmd.flags = VNME_FILTCMD_CODESTEP;
    clearSent();
    dsp.ApplyCommand(r, cmd);
    EXPECT_TRUE(sentIds().empty());
}

// The SBAS encoder: newest bit on top of a 7-bit register, taps 171 and 133 (octal).
class SbasStream
{
public:
    // One report's 500 symbols of 250 new random bits, as the chip sends them (last word
    // right-aligned).
    std::vector<u32> next(u32 flips = 0)
    {
        std::vector<u32> w(16, 0);
        for (u32 i = 0; i < 250; ++i)
        {
            x_ = x_ * 1664525u + 1013904223u;
            reg_ = static_cast<u8>((reg_ >> 1) | ((x_ >> 31) << 6));
            const u32 sym[2] = {Parity(reg_ & 0171), Parity(reg_ & 0133)};
            for (u32 k = 0; k < 2; ++k)
            {
                const u32 n = 2 * i + k;
                const u32 bit = sym[k] ^ (n < flips ? 1u : 0u);
                w[n / 32] |= bit << (31 - n % 32);
            }
        }
        w[15] >>= 12;
        return w;
    }

private:
    static u32 Parity(u32 x) { return static_cast<u32>(__builtin_popcount(x) & 1); }
    u8 reg_ = 0;
    u32 x_ = 12345;
};

class SbasTrkTest : public TrkTest
{
protected:
    TrkRpt sbas(const std::vector<u32>& symbols) const
    {
        TrkRpt r;
        r.bitFlags = 1;
        r.bits = {symbols};
        return r;
    }
    std::vector<u8> viterbiParams() const
    {
        std::vector<u8> p;
        for (const VnEvent& e : so.seen)
        {
            if (e.sig == DSP2SO_VITERBI)
            {
                p.push_back(e.param);
            }
        }
        return p;
    }
    size_t decodedBlocks() const
    {
        size_t n = 0;
        for (const Nav& b : navRecords())
        {
            n += b.count == 250;
        }
        return n;
    }
};

TEST_F(SbasTrkTest, EncodedMessageIsDecodedAndHandedFromTheThirdBlock)
{
    VnDspTrk dsp(args(40), 2, 0);
    trigger();
    SbasStream s;
    track(sbas(s.next()));
    track(sbas(s.next()));
    EXPECT_EQ(viterbiParams(), (std::vector<u8>{0, 0}));
    EXPECT_EQ(decodedBlocks(), 0u);
    track(sbas(s.next()));
    EXPECT_EQ(viterbiParams().size(), 2u);
    EXPECT_EQ(decodedBlocks(), 1u);
    EXPECT_EQ(dsp.m_bOptA, 1);
    // No PLL record of SBAS symbols besides the decoded block.
    for (const Nav& n : navRecords())
    {
        EXPECT_TRUE(n.count == 0 || n.count == 250);
    }
}

TEST_F(SbasTrkTest, ErrorsArePostedCappedAndBadBlocksWithheld)
{
    VnDspTrk dsp(args(40), 2, 0);
    trigger();
    std::vector<u32> noise(16);
    u32 x = 99;
    for (u32& w : noise)
    {
        x = x * 1664525u + 1013904223u;
        w = x;
    }
    noise[15] &= 0xFFFFFu;
    // The decoder's own count of the same symbols on a new stream.
    VnMeViterbiState state;
    std::vector<u32> copy = noise;
    copy[15] <<= 12;
    const u16 errors = VnMeViterbi::DecodeSymbols(500, copy.data(), true, &state);
    ASSERT_GE(errors, 21);
    track(sbas(noise));
    ASSERT_EQ(viterbiParams().size(), 1u);
    EXPECT_EQ(viterbiParams()[0], errors > 255 ? 255 : errors);
    track(sbas(noise));
    track(sbas(noise));
    EXPECT_EQ(decodedBlocks(), 0u); // 21 or more errors: withheld
}

TEST_F(SbasTrkTest, DecodingPausesAfterACompletedSet)
{
    struct Case
    {
        f64 since; // seconds since the last completed set
        bool decoded;
    };
    // More than 285 s moves the pause's start on by 255 s first.
    const Case cases[] = {{100.0, false}, {230.0, true}, {300.0, false}, {500.0, true}};
    for (const Case& c : cases)
    {
        VnDspTrk dsp(args(40), 2, 0);
        trigger();
        SbasStream s;
        for (int i = 0; i < 3; ++i)
        {
            track(sbas(s.next()));
        }
        const size_t before = decodedBlocks();
        dsp.m_dWaasDecSecs = dsp.m_dTimeStampSecs - c.since; // the same tick: the same stamp
        track(sbas(s.next()));
        EXPECT_EQ(decodedBlocks() - before, c.decoded ? 1u : 0u) << c.since;
    }
}

TEST_F(SbasTrkTest, FourthSatelliteTracksWithoutDecoding)
{
    // Three SBAS satellites tracked elsewhere hold the three work blocks.
    void* held[3];
    for (void*& h : held)
    {
        h = cfg.AllocTrkMem();
        ASSERT_NE(h, nullptr);
    }
    VnDspTrk dsp(args(43), 2, 0);
    EXPECT_EQ(dsp.m_pViterbiMem, nullptr);
    trigger();
    SbasStream s;
    track(sbas(s.next()));
    EXPECT_TRUE(viterbiParams().empty());
    EXPECT_EQ(handedOver().size(), 1u);
    for (void* h : held)
    {
        cfg.FreeTrkMem(h);
    }
}

TEST_F(TrkTest, WaitForKillRepeatsIdleAndConfirmsOnce)
{
    VnDspWait4Kill dsp(args(5), 0);
    clearSent();
    advanceMs(3100);
    EXPECT_EQ(sentWithId(0).size(), 1u);
    advanceMs(3100);
    EXPECT_EQ(sentWithId(0).size(), 2u);
    deliver(VN_DSP_PKT_IDLE, {0});
    deliver(VN_DSP_PKT_IDLE, {0});
    EXPECT_EQ(soSignals(), (std::vector<u8>{DSP2SO_KILL_CONFIRMED}));
    advanceMs(6200);
    EXPECT_EQ(sentWithId(0).size(), 2u);
}

} // namespace
