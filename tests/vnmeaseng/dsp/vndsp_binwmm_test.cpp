// Frequency-bin search machines on a scripted channel: coarse search and best bin, the mode-1
// dwells, mode 3 with its bit edge, the Lssbin and WAAS measurements, every failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "vnmeaseng/dsp/vndsp_binwmm.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace
{

namespace Rpt = VnMeTest::Rpt;

// Packet ids looked for in sent commands: the bin-search command, the HSS setup of the WAAS steps,
// and the channel idle command.
const u8 kBinSrchId = 3;
const u8 kHssSetupId = 5;
const u8 kIdleId = 0;

class Bin : public VnMeTest::DspChannelTest
{
protected:
    // Running the queue after construction lets the bin-search command sent at start-up show up
    // before the test looks.
    template <class T> std::unique_ptr<T> make(u8 svId, u8 altScan = 0)
    {
        auto dsp = std::make_unique<T>(args(svId), altScan);
        run();
        return dsp;
    }

    // One dwell's reports: a zoom vector peaking at index 6, registers holding the current nco,
    // code register 300 and count 1000, then the M1 report with the given SNR and status.
    void dwell(u8 snr, u8 status)
    {
        deliver(VN_DSP_PKT_MINICV_ZOOM,
                Rpt::miniVec({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1}));
        deliver(VN_DSP_PKT_REGS, Rpt::regs(static_cast<u32>(nco), 300, 999u << 16));
        deliver(VN_DSP_PKT_M1, Rpt::m1(snr, status));
    }

    // Coarse find, range 1, subcoherent, range 2, into mode 3.
    void toMode3(u8 snr = 10)
    {
        deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(20, 1));
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
        dwell(snr, 0);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(3000));
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(5000));
        dwell(snr, 1);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(7000, 11, 0, 1));
    }

    std::vector<u32> bins20(u8 index, u16 value, u16 others)
    {
        std::vector<u32> w(20, others);
        w[index] = value;
        return w;
    }

    // Mode 3's five reports.
    void mode3Reports(f64 power, std::vector<u32> bitBins, std::vector<u32> ratio,
                      i32 rangeRate = 100, u32 coarse = 50)
    {
        deliver(VN_DSP_PKT_CORVEC,
                Rpt::packedVec({100, 300, 900, 2700, 8100, 2700, 900, 300, 100, 50}));
        deliver(VN_DSP_PKT_PEAK_RATIO, ratio);
        deliver(VN_DSP_PKT_COARSE_MAX, {coarse});
        deliver(VN_DSP_PKT_M3, Rpt::m3(rangeRate, power));
        deliver(VN_DSP_PKT_BIT_BINS, bitBins);
    }

    // Builds the M3 power word for a wanted level in dBm. The second WAAS step uses 419 samples
    // instead of the default 420.
    f64 power(f32 dbm, u16 samples = 420) const { return Rpt::m3PowerFor(cfg, dbm, 1, samples); }

    // The carrier word the register reports read back. Measurement Doppler is checked against the
    // machine's own word.
    i32 nco = 0x1000000;
};

TEST_F(Bin, ClassesTakeTheirModeAndEngine)
{
    struct Case
    {
        std::function<std::unique_ptr<VnDspBinwmm>()> make;
        u32 mode;
        u8 engine;
    };
    const Case cases[] = {{[&] { return make<VnDspSlowbin500>(7); }, 1, 0},
                          {[&] { return make<VnDspSlowbin2000>(7); }, 2, 0},
                          {[&] { return make<VnDspLssbin>(7); }, 3, 0},
                          {[&] { return make<VnDspFastBinBlond>(7); }, 4, 1},
                          {[&] { return make<VnDspSlowBinBlond>(7); }, 5, 2},
                          {[&] { return make<VnDspScanbin>(7); }, 6, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        clearSent();
        auto dsp = c.make();
        EXPECT_EQ(dsp->m_ulDspMode, c.mode);
        const auto cmd = sentWithId(kBinSrchId);
        ASSERT_EQ(cmd.size(), 1u);
        // Bits 28 to 31 of word 1 select the engine, and word 0 carries the channel's carrier
        // word.
        EXPECT_EQ(cmd[0].words[1] >> 28, c.engine);
        EXPECT_EQ(cmd[0].words[0], static_cast<u32>(dsp->m_lCarrNco));
        EXPECT_GT(dsp->m_usDwellMs, 10);
        EXPECT_GT(dsp->m_fBinStep, 0.0f);
    }
}

TEST_F(Bin, BestCoarseBinIsTheFirstStrongest)
{
    auto dsp = make<VnDspSlowbin2000>(7);
    // A later report replaces the best bin only with a strictly higher SNR. The second SNR of 30,
    // at bin 9, leaves bin 7 in place.
    deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(10, 4));
    deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(30, 7));
    deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(20, 2));
    deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(30, 9));
    EXPECT_EQ(dsp->m_ucBestBin, 7);
    EXPECT_EQ(dsp->m_ucBestSnr, 30);
}

TEST_F(Bin, LssbinReportMovesTheCarrierToTheBestBin)
{
    struct Case
    {
        u8 bin;
        i32 steps;
    };
    // The trigger ends the Lssbin search. Best bin 3 moves the carrier up two bin steps and bin 4
    // moves it down two. With no coarse report the carrier stays put and the strength comes from
    // SNR 0. The bin step is kept in 1/256 units.
    for (const Case& c : {Case{3, 2}, Case{4, -2}, Case{0, 0}})
    {
        SCOPED_TRACE(static_cast<int>(c.bin));
        so.seen.clear();
        host.clearLog();
        const size_t found = egyFound();
        auto dsp = make<VnDspLssbin>(7);
        const i32 start = dsp->m_lCarrNco;
        if (c.bin)
        {
            deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(25, c.bin));
        }
        clearSent();
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
        EXPECT_EQ(dsp->m_lCarrNco, start + c.steps * dsp->m_lBinStep / 256);
        EXPECT_EQ(sentWithId(kIdleId).size(), 1u);
        const auto m = handedOver();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].flags, 0x1u | 0x8 | 0x10 | 0x20);
        EXPECT_NEAR(m[0].doppler, dopplerOf(dsp->m_lCarrNco), 1e-15);
        // The Doppler uncertainty is 0.625 of the bin step, and the peak offset is left at 0.
        EXPECT_FLOAT_EQ(static_cast<f32>(m[0].dopplerUnc), 0.625f * dsp->m_fBinStep);
        EXPECT_EQ(m[0].peakOffset, 0.0f);
        EXPECT_FLOAT_EQ(m[0].peakOffsetUnc, 2.4437927e-07f);
        EXPECT_FLOAT_EQ(m[0].strength,
                        VnDspMath::SnrToDbm(dsp->m_ucCohMs, dsp->m_usSrchNcCount, c.bin ? 25 : 0));
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_M1EGY});
        EXPECT_EQ(egyFound(), found + 1);
    }
}

TEST_F(Bin, ReturnToCoarseSearchesFromTheBestBin)
{
    auto dsp = make<VnDspFastBinBlond>(7);
    deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(20, 5));
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
    clearSent();
    // The mode-1 end restarts the coarse search from best bin 5, which is sent in bits 24 to 27 of
    // word 1. It also resets the best SNR to 0.
    deliver(VN_DSP_PKT_MODE1_END, {0});
    const auto cmd = sentWithId(kBinSrchId);
    ASSERT_EQ(cmd.size(), 1u);
    EXPECT_EQ((cmd[0].words[1] >> 24) & 15, 5u);
    EXPECT_EQ(dsp->m_ucBestSnr, 0);
    deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(3, 8)); // any SNR now beats 0
    EXPECT_EQ(dsp->m_ucBestBin, 8);
    // The subcoherent step's end goes back the same way.
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000));
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(3000));
    clearSent();
    deliver(VN_DSP_PKT_SUBCOH_END, {0});
    EXPECT_EQ(sentWithId(kBinSrchId).size(), 1u);
    EXPECT_TRUE(so.seen.empty());
}

TEST_F(Bin, NoEnergyEndings)
{
    struct Case
    {
        const char* name;
        std::function<void()> script;
        bool idle;
    };
    // Every ending posts only NOEGYFOUND. Only the dwell-status endings also idle the channel. A
    // best bin of 16 makes the mode-1 and subcoherent ends stop with no energy, where bin 5
    // restarted the coarse search.
    const Case cases[] = {
        {"coarse search ended", [this] { deliver(VN_DSP_PKT_COARSE_END, {0}); }, false},
        {"time-out", [this] { advanceMs(20000); }, false},
        {"range 1 status 1",
         [this]
         {
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
             dwell(10, 1);
         },
         true},
        {"range 2 status 0",
         [this]
         {
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
             dwell(10, 0);
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000));
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(3000));
             dwell(10, 0);
         },
         true},
        {"range 1 ended with the best bin 16",
         [this]
         {
             deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(20, 16));
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
             deliver(VN_DSP_PKT_MODE1_END, {0});
         },
         false},
        {"subcoherent ended with the best bin 16",
         [this]
         {
             deliver(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(20, 16));
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
             deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(2000));
             deliver(VN_DSP_PKT_SUBCOH_END, {0});
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        so.seen.clear();
        auto dsp = make<VnDspSlowbin500>(7);
        clearSent();
        c.script();
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
        EXPECT_EQ(sentWithId(kIdleId).size(), c.idle ? 1u : 0u);
        // Parked: nothing more reaches the search object.
        deliver(VN_DSP_PKT_COARSE_END, {0});
        // Once parked, the machine ignores both a coarse end and a long wait, so the search object
        // still holds just one signal.
        advanceMs(20000);
        EXPECT_EQ(so.seen.size(), 1u);
    }
    so.seen.clear();
    auto dsp = make<VnDspSlowbin500>(7);
    // An out-of-sequence trigger reports a sequence error and leaves the trigger unseen.
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000), AI2DSP_GOT_PACKET_SEQ_NO);
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_SEQ_ERROR});
    EXPECT_EQ(dsp->m_bTrigSeen, 0);
}

TEST_F(Bin, GpsPathReportsM1AndMode3ThenAnswers)
{
    auto dsp = make<VnDspSlowbin2000>(7);
    toMode3();
    auto m = handedOver();
    // Each of the two dwells hands an M1 measurement and counts energy before mode 3 starts.
    ASSERT_EQ(m.size(), 2u); // the two dwells' M1 measurements
    EXPECT_EQ(m[0].kind, 2);
    EXPECT_EQ(egyFound(), 2u);
    mode3Reports(power(-130.0f), bins20(7, 9, 0), std::vector<u32>(20, 1000));
    m = handedOver();
    ASSERT_EQ(m.size(), 3u);
    const VnMeTest::HandedMeas& r = m[2];
    EXPECT_NEAR(r.strength, -130.0f, 0.01f);
    EXPECT_EQ(r.flags, 0x1u | 0x4 | 0x8 | 0x10 | 0x20 | 0x100 | 0x200);
    // The Doppler is the carrier word's frequency plus the M3 range-rate word 100, scaled by
    // 1000/33554432 Hz, then divided by 1.57542e9 Hz.
    EXPECT_NEAR(r.doppler,
                (VnDspMath::NcoToDopplerHz(
                     [&]
                     {
                         VnDspFreqPlan p;
                         cfg.GetFreqPlan(&p);
                         return p;
                     }(),
                     dsp->m_lCarrNco) +
                 100 * 1000.0 / 33554432.0) /
                    1.57542e9,
                1e-15);
    // Peak at index 7 holding all energy: k = 13, the stamp moved by -7 ms x (1 - r).
    EXPECT_NEAR(r.timeTag - dsp->m_dTrigTimeSecs, 0.007 * (1.0 - r.doppler) * 1.0, 1e-6);
    EXPECT_EQ(dsp->m_bOptA, 1);
    EXPECT_EQ(egyFound(), 3u);
    // The search end answers FREQ_BIT_YES, because mode 3 found a bit edge.
    deliver(VN_DSP_PKT_SEARCH_DONE, {0});
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_YES});
}

TEST_F(Bin, Mode3BitEdgeAndDopplerSources)
{
    struct Case
    {
        const char* name;
        f32 dbm;
        std::vector<u32> bits;
        std::vector<u32> ratio;
        u32 edgeFlags;     // BM | NAV
        f64 shiftMs;       // of the stamp, x (1 - r)
        int dopplerSource; // 0 bin centre, 1 coarse word, 2 M3 word
    };
    std::vector<u32> flat(20, 0);
    std::vector<u32> ratioWeak(20, 100000);
    ratioWeak[3] = 140000; // 1.4 x the bin half a bit away, 140000 >= 101612
    std::vector<u32> ratioStrong(20, 200000);
    ratioStrong[3] = 300000; // 1.5
    // Grid peak 0 gives an edge with no shift and takes its Doppler from the M3 word. A grid peak
    // of 3 falls back to the ratio vector: the edge carries 0x4 without 0x100, moves 3 ms and
    // takes its Doppler from the coarse word. The strong ratio sets both flags and keeps the
    // bin-centre Doppler. Flat inputs find no edge at all.
    const Case cases[] = {
        {"grid peak at 0", -130.0f, bins20(0, 9, 0), flat, 0x104, 0.0, 2},
        {"grid peak 3 falls back to the ratio", -145.0f, bins20(7, 3, 0), ratioWeak, 0x4, 3.0, 1},
        {"strong ratio", -150.0f, bins20(7, 9, 1), ratioStrong, 0x104, 3.0, 0},
        {"no edge", -130.0f, flat, flat, 0, 0.0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        so.seen.clear();
        host.clearLog();
        auto dsp = make<VnDspSlowbin2000>(7);
        toMode3();
        mode3Reports(power(c.dbm), c.bits, c.ratio, 100, 50);
        const auto m = handedOver();
        ASSERT_EQ(m.size(), 3u);
        const VnMeTest::HandedMeas& r = m[2];
        EXPECT_EQ(r.flags & 0x104, c.edgeFlags);
        EXPECT_EQ(r.flags & 0x200, c.edgeFlags ? 0x200u : 0u);
        EXPECT_NEAR(r.timeTag - dsp->m_dTrigTimeSecs, c.shiftMs * 0.001 * (1.0 - r.doppler), 1e-9);
        const f64 f = dopplerOf(dsp->m_lCarrNco) * 1.57542e9;
        // Sources indexed by dopplerSource: the bin centre from the carrier word, coarse word 50,
        // and M3 range-rate word 100, each scaled by 1000/33554432 Hz.
        const f64 expectHz[] = {f, f + 50 * 1000.0 / 33554432.0, f + 100 * 1000.0 / 33554432.0};
        EXPECT_NEAR(r.doppler * 1.57542e9, expectHz[c.dopplerSource], 1e-6);
        deliver(VN_DSP_PKT_SEARCH_DONE, {0});
        EXPECT_EQ(soSignals().back(), c.edgeFlags ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO);
    }
}

TEST_F(Bin, SbasFinishesWithTwoWaasSteps)
{
    for (bool firstStronger : {false, true})
    {
        SCOPED_TRACE(firstStronger);
        so.seen.clear();
        host.clearLog();
        // Id 40 is an SBAS satellite. Its mode 3 hands no measurement and instead leads to two
        // WAAS steps once the search ends.
        auto dsp = make<VnDspSlowbin2000>(40);
        toMode3();
        mode3Reports(power(-130.0f), bins20(7, 9, 0), std::vector<u32>(20, 1000));
        EXPECT_EQ(handedOver().size(), 2u); // no mode-3 measurement for SBAS
        clearSent();
        deliver(VN_DSP_PKT_SEARCH_DONE, {0});
        auto setup = sentWithId(kHssSetupId);
        ASSERT_EQ(setup.size(), 1u);
        const u8 n = dsp->m_ucTrigNib;
        // The first HSS setup packs the vector length minus one with 418 at bit 18, and word 1 is
        // 0x81.
        EXPECT_EQ(setup[0].words[0], static_cast<u32>((n - 1) | (418u << 18)));
        EXPECT_EQ(setup[0].words[1], 0x81u);
        const f64 p2 = power(-135.0f, 419);
        deliver(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec({10, 50, 200, 50, 10}));
        const f32 fit1 = dsp->m_fPeakFit;
        deliver(VN_DSP_PKT_M3, Rpt::m3(40, firstStronger ? 2 * p2 : p2));
        setup = sentWithId(kHssSetupId);
        ASSERT_EQ(setup.size(), 2u);
        const u8 n2 = dsp->m_ucTrigNib; // the first step's vector length
        EXPECT_EQ(n2, 5);
        // The second setup adds the first step's length 5 at bit 4, so it holds 4 | 5 << 4 | 418
        // << 18.
        EXPECT_EQ(setup[1].words[0], static_cast<u32>(((n2 - 1) | (n2 << 4)) | (418u << 18)));
        deliver(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec({10, 20, 50, 200, 50}));
        const f64 stampBefore = dsp->m_dTimeStampSecs;
        deliver(VN_DSP_PKT_M3, Rpt::m3(80, p2));
        const auto m = handedOver();
        ASSERT_EQ(m.size(), 3u);
        const VnMeTest::HandedMeas& r = m[2];
        EXPECT_EQ(r.flags, 0x1u | 0x4 | 0x8 | 0x10 | 0x20 | 0x200 | (firstStronger ? 0x100 : 0));
        // Doubling the first step's power makes it the chosen step. Its strength is 3.0103 dB
        // above -135, and its Doppler comes from its range-rate word 40 rather than the second
        // step's 80.
        EXPECT_NEAR(r.strength, firstStronger ? -135.0f + 3.0103f : -135.0f, 0.01f);
        const f64 f = dopplerOf(dsp->m_lCarrNco) * 1.57542e9;
        EXPECT_NEAR(r.doppler * 1.57542e9, f + (firstStronger ? 40 : 80) * 1000.0 / 33554432.0,
                    1e-6);
        if (firstStronger)
        {
            // The first step keeps the stamp and takes its peak offset from the first fit, minus
            // half the vector length, over the sample rate.
            EXPECT_EQ(dsp->m_dTimeStampSecs, stampBefore);
            EXPECT_FLOAT_EQ(r.peakOffset,
                            (fit1 - static_cast<f32>(dsp->m_ucTrigNib / 2)) / dsp->SampleRateHz());
        }
        else
        {
            // Equal powers choose the second step: one code period later.
            EXPECT_NEAR(dsp->m_dTimeStampSecs - stampBefore, (1.0 - r.doppler) * 0.001, 1e-12);
        }
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_YES});
    }
}

TEST_F(Bin, Mode3WithoutTheCarrierRegisterGivesNoMeasurement)
{
    auto dsp = make<VnDspSlowbin2000>(7);
    toMode3();
    // Clearing the carrier flag after the dwells drops only mode 3's measurement, and the miss is
    // counted once.
    dsp->m_bCarrRegOk = 0;
    mode3Reports(power(-130.0f), bins20(7, 9, 0), std::vector<u32>(20, 1000));
    EXPECT_EQ(handedOver().size(), 2u);
    EXPECT_EQ(dsp->m_usMissingRegs, 1);
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(Bin, HostileReportsNeverStopTheEngine)
{
    const u16 codes[] = {VN_DSP_PKT_TRIGGER,     VN_DSP_PKT_COARSE_BIN,
                         VN_DSP_PKT_COARSE_END,  VN_DSP_PKT_M1,
                         VN_DSP_PKT_MINICV_ZOOM, VN_DSP_PKT_REGS,
                         VN_DSP_PKT_MODE1_END,   VN_DSP_PKT_SUBCOH_END,
                         VN_DSP_PKT_CORVEC,      VN_DSP_PKT_PACKED_CORVEC,
                         VN_DSP_PKT_PEAK_RATIO,  VN_DSP_PKT_COARSE_MAX,
                         VN_DSP_PKT_BIT_BINS,    VN_DSP_PKT_M3,
                         VN_DSP_PKT_SEARCH_DONE};
    std::mt19937 rng(109);
    logger.enable(0, 0);
    // Rounds cycle through all six classes and alternate a GPS id with an SBAS id. A third of the
    // words are below 32, and one report in ten arrives out of sequence.
    for (int round = 0; round < 60; ++round)
    {
        std::unique_ptr<VnDspBinwmm> dsp;
        const u8 sv = round % 2 ? 7 : 40;
        switch (round % 6)
        {
        case 0:
            dsp = make<VnDspSlowbin500>(sv);
            break;
        case 1:
            dsp = make<VnDspSlowbin2000>(sv);
            break;
        case 2:
            dsp = make<VnDspLssbin>(sv);
            break;
        case 3:
            dsp = make<VnDspFastBinBlond>(sv);
            break;
        case 4:
            dsp = make<VnDspSlowBinBlond>(sv);
            break;
        default:
            dsp = make<VnDspScanbin>(sv);
            break;
        }
        for (int i = 0; i < 120; ++i)
        {
            std::vector<u32> words(rng() % 41);
            for (u32& w : words)
            {
                w = rng() % 3 == 0 ? static_cast<u32>(rng() % 32) : rng();
            }
            deliver(codes[rng() % (sizeof(codes) / sizeof(codes[0]))], words,
                    rng() % 10 ? u8{AI2DSP_GOT_PACKET_SEQ_OK} : u8{AI2DSP_GOT_PACKET_SEQ_NO});
            if (rng() % 30 == 0)
            {
                // Occasional 10 s waits let channel time-outs fire partway through the noise.
                advanceMs(10000);
            }
        }
        // Clearing the search object's log keeps it from growing across rounds.
        so.seen.clear();
    }
    EXPECT_TRUE(host.stopReasons().empty());
}

} // namespace
