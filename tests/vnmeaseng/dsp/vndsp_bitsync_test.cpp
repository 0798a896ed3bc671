// Bit synchronisation machines on a scripted channel: start words, the report cycle, the one- and
// two-dimensional decisions, the report limits, the work blocks and every failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace
{

namespace Rpt = VnMeTest::Rpt;

// Drives the one- and two-dimensional bit-synchronisation machines through a scripted DSP channel.
// Each test builds a machine and lets the pump run its start-up. It then feeds trigger, timing,
// peak-ratio, M3, vector and bit-row reports, and checks the packets sent to the chip, the
// measurements handed over and the signals that reach the search owner. The ids below pick
// outgoing packets out of the sent log. A trigger report has to come first: reports before it, a
// time-out or a sequence error park the machine, after which a trigger no longer sets m_bTrigRcvd.
// The grid tests fill the work block directly and call Report2dBit, so they check the decision
// without any bit-row reports.
const u8 kBit1dSetupId = 6;
const u8 kBit2dSetupId = 16;
const u8 kFreqStepId = 10;
const u8 kTriggerId = 29;

class BitSync : public VnMeTest::DspChannelTest
{
protected:
    // Builds the one-dimensional machine with its continue flag and runs the pump once, so the
    // start-up packets are already in the sent log when the test reads it.
    std::unique_ptr<VnDsp1dbit> make1d(u8 svId, u8 cont = 0)
    {
        auto dsp = std::make_unique<VnDsp1dbit>(args(svId), 0, cont);
        run();
        return dsp;
    }
    // Same for the two-dimensional machine; the channel can be changed so that several searches
    // can hold work blocks side by side.
    std::unique_ptr<VnDsp2dbit> make2d(u8 svId, u8 channel = kChannel)
    {
        VnDspArgs a = args(svId);
        a.channel = channel;
        auto dsp = std::make_unique<VnDsp2dbit>(a, 0);
        run();
        return dsp;
    }

    // Twenty bit-phase bins with a peak.
    static std::vector<u32> block(u8 index, u32 peak, u32 others)
    {
        // All twenty bins get others and only bin index gets peak, so index must be below 20.
        std::vector<u32> w(20, others);
        w[index] = peak;
        return w;
    }

    // One period of the one-dimensional search: timing, block, M3, then the vector.
    void period1d(const std::vector<u32>& blk, f32 dbm, u32 tick)
    {
        // tick is the sample count that stamps the period; the tests step it by one 0.3 s period
        // for each call.
        deliver(VN_DSP_PKT_TIMING, Rpt::timing(tick, 0, 0, 0));
        deliver(VN_DSP_PKT_PEAK_RATIO, blk);
        // m3PowerFor gives the raw M3 power that reads back as dbm for 1 ms coherent over 300
        // samples.
        deliver(VN_DSP_PKT_M3, Rpt::m3(0, Rpt::m3PowerFor(cfg, dbm, 1, 300)));
        // A symmetric five-tap vector peaking at tap 2, which the strong-block test ties to the
        // code-phase step sent out.
        deliver(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec({100, 900, 8100, 900, 100}));
    }

    static u32 ticks(f64 s, const VnMeAsicCfg& c)
    {
        // Seconds to sample ticks, rounded to nearest; 0.3 s is one report period.
        return static_cast<u32>(std::lround(s / c.m_dSamplePeriod));
    }
};

// ---- One-dimensional ----------------------------------------------------------------------------

TEST_F(BitSync, OneDimensionalStartWords)
{
    // GPS satellite 7 and SBAS satellite 40 share every start word except the last set-up word,
    // whose correlator config ends in 20 for GPS and 2 for SBAS.
    for (u8 sv : {7, 40})
    {
        SCOPED_TRACE(static_cast<int>(sv));
        // A code epoch of 0.5 s shows up as 500, the whole milliseconds, in the trigger's first
        // word.
        win.plain.codeEpochS = 0.5;
        clearSent();
        auto dsp = make1d(sv);
        EXPECT_EQ(dsp->m_ulDspMode, 7u);
        EXPECT_EQ(dsp->m_usPeriodMs, 300);
        const auto prog = sentWithId(0, 1);
        ASSERT_EQ(prog.size(), 1u);
        // Only the low 17 bits of word 2 are compared: bit 16 set and a zero count.
        EXPECT_EQ(prog[0].words[2] & 0x1FFFFu, 1u << 16); // count 0
        EXPECT_EQ(prog[0].words[9], (5u << 24) | (5u << 8));
        const auto setup = sentWithId(kBit1dSetupId);
        ASSERT_EQ(setup.size(), 1u);
        // The first set-up word carries the 300 ms period in its high half, matching m_usPeriodMs;
        // the third is the correlator config word.
        EXPECT_EQ(setup[0].words,
                  (std::vector<u32>{3u | (1u << 5) | (300u << 16), 832u | (336u << 16),
                                    VnDspMath::CorrCfgWord(0, 1, sv == 40 ? 2 : 20)}));
        const auto trig = sentWithId(kTriggerId);
        ASSERT_EQ(trig.size(), 1u);
        EXPECT_EQ(trig[0].words[0], 500u);
        // The top three bits of the second trigger word read 3 here; a bit-aligned code/carrier
        // trigger reads 5.
        EXPECT_EQ(trig[0].words[1] >> 29, 3u);
    }
}

TEST_F(BitSync, OneDimensionalStrongBlockFindsTheEdge)
{
    auto dsp = make1d(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    // n is one 0.3 s period in ticks, so the timing report lands exactly one period after the
    // trigger at tick 1000.
    const u32 n = ticks(0.3, cfg);
    period1d(block(5, 300000, 100000), -140.0f, 1000 + n);
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    // Bits 0x4 and 0x100 come with the strong block; in the weak-block test, the mask 0x304 leaves
    // only 0x200.
    EXPECT_EQ(m[0].flags, 0x1u | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200);
    EXPECT_EQ(m[0].epochCount, 300u); // one period since the trigger
    EXPECT_NEAR(m[0].strength, -140.0f, 0.01f);
    EXPECT_EQ(m[0].kind, 0);
    // Block peak at phase 5: (20 - 5) mod 20 = 15 -> the stamp, one period after the trigger,
    // moves by +5 ms x (1 - r).
    EXPECT_NEAR(m[0].timeTag - dsp->m_dTrigTimeSecs, 0.3 + 0.005 * (1.0 - m[0].doppler),
                3 * cfg.m_dSamplePeriod);
    // The find reaches the search owner once and raises the energy count by one.
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_YES});
    EXPECT_EQ(egyFound(), 1u);
    // The peak sits at tap 2 of 5: a code-phase step of -0.2 x 2 went out.
    EXPECT_EQ(sentWithId(kFreqStepId).size(), 1u);
}

TEST_F(BitSync, OneDimensionalWeakBlockGivesThePositionWithoutEdgeFlags)
{
    auto dsp = make1d(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    // A peak of 140000 over 100000 is too weak for an edge but still gives the bit position.
    period1d(block(0, 140000, 100000), -140.0f, 1000 + ticks(0.3, cfg));
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].flags & 0x304, 0x200u) << "bit timing, no edge";
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_YES});
}

TEST_F(BitSync, ContinueFlagDecidesOnTheSumsFromTheThirdReport)
{
    // With continue set, the first two reports are handed over without a decision; from the third
    // report on, the accumulated sums decide.
    auto dsp = make1d(7, 1);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    u32 tick = 1000;
    for (int i = 0; i < 2; ++i)
    {
        tick += ticks(0.3, cfg);
        period1d(block(5, 300000, 100000), -140.0f, tick);
    }
    auto m = handedOver();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].flags & 0x304, 0u); // the strong block is ignored
    // Nothing reaches the search owner before the third report.
    EXPECT_TRUE(so.seen.empty());
    tick += ticks(0.3, cfg);
    period1d(block(5, 300000, 100000), -140.0f, tick);
    m = handedOver();
    ASSERT_EQ(m.size(), 3u);
    // The third report, deciding on three strong blocks summed, sets both edge bits and bit
    // timing.
    EXPECT_EQ(m[2].flags & 0x304, 0x304u);
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_YES});
}

TEST_F(BitSync, SbasBelowItsThresholdIsHandedOverWithoutEnergy)
{
    auto dsp = make1d(40);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    // At -144 dBm the SBAS block stays below its threshold: the measurement is still handed over,
    // with 0x30 clear and no energy counted.
    period1d(block(1, 300000, 100000), -144.0f, 1000 + ticks(0.3, cfg));
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].flags & 0x30, 0u); // no Doppler, no code time
    EXPECT_EQ(egyFound(), 0u);
    EXPECT_TRUE(so.seen.empty());
}

TEST_F(BitSync, OneDimensionalGivesUpPastTheReportLimitUnlessContinuing)
{
    // Twenty-one flat periods at -160 dBm never detect. Without continue the machine gives up with
    // no energy; with continue it keeps going silently. Both count 21 reports.
    for (u8 cont : {0, 1})
    {
        SCOPED_TRACE(static_cast<int>(cont));
        // Clears the previous pass's signals so that each pass checks only its own.
        so.seen.clear();
        auto dsp = make1d(7, cont);
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        u32 tick = 1000;
        for (int i = 0; i < 21; ++i)
        {
            tick += ticks(0.3, cfg);
            period1d(block(0, 1000, 1000), -160.0f, tick);
        }
        EXPECT_EQ(soSignals(), cont ? std::vector<u8>{} : std::vector<u8>{DSP2SO_NOEGYFOUND});
        EXPECT_EQ(dsp->m_usRptCount, 21);
    }
}

TEST_F(BitSync, OneDimensionalFailurePaths)
{
    {
        SCOPED_TRACE("time-out");
        auto dsp = make1d(7);
        // 2401 ms without reports times the search out into no energy; a trigger after that is
        // ignored.
        advanceMs(2401);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        EXPECT_EQ(dsp->m_bTrigRcvd, 0); // parked
    }
    {
        SCOPED_TRACE("reports without a trigger park");
        so.seen.clear();
        auto dsp = make1d(7);
        // A whole period before any trigger hands nothing over, signals nothing and parks the
        // machine.
        period1d(block(5, 300000, 100000), -140.0f, 1000);
        EXPECT_TRUE(handedOver().empty());
        EXPECT_TRUE(so.seen.empty());
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        EXPECT_EQ(dsp->m_bTrigRcvd, 0);
    }
    {
        SCOPED_TRACE("sequence error and set-up answer");
        so.seen.clear();
        auto dsp = make1d(7);
        // A trigger carrying the out-of-sequence signal, then the set-up answer, gives one
        // sequence error and parks the machine.
        deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000), AI2DSP_GOT_PACKET_SEQ_NO);
        deliver(VN_DSP_PKT_SETUP_ANSWER, {0}, VN_DSP_SIG_SETUP_ANSWER);
        EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_SEQ_ERROR});
        EXPECT_EQ(dsp->m_bTrigRcvd, 0);
    }
}

// ---- Two-dimensional ----------------------------------------------------------------------------

TEST_F(BitSync, RowIndexOrder)
{
    // Report index and grid row: index 0 maps to the middle row 15, the following indices
    // alternate above and below it, and the last index 30 maps to row 0.
    const std::pair<u8, u8> rows[] = {{0, 15}, {1, 16}, {2, 14}, {29, 30}, {30, 0}};
    for (const auto& r : rows)
    {
        EXPECT_EQ(VnDsp2dbit::RowOf(r.first), r.second) << static_cast<int>(r.first);
    }
}

TEST_F(BitSync, TwoDimensionalStartFollowsTheDopplerUncertainty)
{
    struct Case
    {
        const char* name;
        u8 svId;
        f64 unc;
        u16 limit;
        f64 stepHz;
    };
    // An uncertainty of 1e-6 is capped, which cuts the report limit to 11 and widens the bin to
    // 1000/31 Hz. Small or zero uncertainty keeps 36 reports and 50/31 Hz for GPS, ten times that
    // for SBAS.
    const Case cases[] = {
        {"capped at 6e-7", 7, 1e-6, 11, 1000.0 / 31},
        {"small GPS", 7, 1e-12, 36, 50.0 / 31},
        {"small SBAS", 40, 1e-12, 36, 500.0 / 31},
        {"zero", 7, 0.0, 36, 50.0 / 31},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        win.plain.dopplerUnc = c.unc;
        clearSent();
        auto dsp = make2d(c.svId);
        ASSERT_NE(dsp->m_pGrid, nullptr);
        EXPECT_EQ(dsp->m_usRptLimit, c.limit);
        // m_fBinWidth is relative to the carrier; multiplied by 1.57542e9 it is in hertz.
        EXPECT_NEAR(dsp->m_fBinWidth * 1.57542e9, c.stepHz, 1e-3);
        // The step word is the width in hertz times 2^25 / 1000, rounded: 50/31 Hz gives 1.6129 x
        // 33554.432, which is about 54120.
        const i32 step = static_cast<i32>(c.stepHz * 33554432.0 / 1000.0 + 0.5);
        EXPECT_NEAR(dsp->m_lFreqStep, step, 1);
        const auto setup = sentWithId(kBit2dSetupId);
        ASSERT_EQ(setup.size(), 1u);
        // The first word packs 500, the 31 rows and 9 in every case; the second is the step word
        // itself.
        EXPECT_EQ(setup[0].words[0], 500u | (31u << 16) | (9u << 24));
        EXPECT_EQ(setup[0].words[1], static_cast<u32>(dsp->m_lFreqStep));
        EXPECT_EQ(sentWithId(0, 1).at(0).words[9], (5u << 24) | (3u << 8));
    }
}

// Adds direct access to the two-dimensional grid, so the decision can be tested without bit-row
// reports.
class Grid : public BitSync
{
protected:
    // A row standing out at column k with value peak, its opposite at peak / j, the rest low.
    void fill(VnDsp2dbit* dsp, u8 row, u8 k, f32 peak, f32 j)
    {
        // Every cell of every row is set to 100 first, so only the chosen row stands out.
        for (auto& r : dsp->m_pGrid->m_aulCell)
        {
            for (u32& c : r)
            {
                c = 100;
            }
        }
        u32* cells = dsp->m_pGrid->m_aulCell[row];
        cells[k] = static_cast<u32>(peak);
        // The opposite column lies 10 bins away, wrapping within 20. Its value is rounded up, so
        // the contrast is at most j: 7000 / 1.2 gives 5834, a contrast of 1.19986.
        cells[(k + 10) % 20] = static_cast<u32>(std::ceil(peak / j));
    }
    f32 metricOf(VnDsp2dbit* dsp, u8 row)
    {
        // Recomputes VnDspMath::BitSyncMetric over the row's twenty cells as floats.
        f32 v[20];
        for (int i = 0; i < 20; ++i)
        {
            v[i] = static_cast<f32>(dsp->m_pGrid->m_aulCell[row][i]);
        }
        return VnDspMath::BitSyncMetric(v, 20);
    }
};

TEST_F(Grid, ContrastThresholdFallsPerReportToItsFloor)
{
    struct Case
    {
        u16 report; // the report being decided
        f32 peak;
        f32 j;
        bool detects;
    };
    // Each case names the report being decided. Jt falls with the report number to its floor of
    // 1.06, and a peak of 6000 fails even with a passing contrast.
    const Case cases[] = {
        {12, 7000.0f, 1.2f, true},    // Jt = 1.196
        {12, 6000.0f, 1.2f, false},   // below the peak minimum
        {12, 7000.0f, 1.19f, false},  // below Jt
        {24, 7000.0f, 1.061f, true},  // Jt at its floor 1.06
        {23, 7000.0f, 1.061f, false}, // Jt = 1.064
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.report) + " " + std::to_string(c.peak) + " " +
                     std::to_string(c.j));
        auto dsp = make2d(7);
        fill(dsp.get(), 20, 3, c.peak, c.j);
        ASSERT_LT(metricOf(dsp.get(), 20), 0.95f); // the contrast alone decides
        // One below the wanted report, so that Report2dBit decides as that report.
        dsp->m_usRptCount = static_cast<u16>(c.report - 1);
        EXPECT_EQ(dsp->Report2dBit(), c.detects);
    }
}

TEST_F(Grid, BitColumnShiftsTheStamp)
{
    // Column 0 leaves the stamp where it is, column 5 moves it by +5 ms and column 15 by -5 ms,
    // each scaled by (1 - doppler); row 15 is the middle row.
    for (const std::pair<u8, f64>& c : {std::pair<u8, f64>{0, 0.0}, {5, 0.005}, {15, -0.005}})
    {
        SCOPED_TRACE(static_cast<int>(c.first));
        host.clearLog();
        auto dsp = make2d(7);
        fill(dsp.get(), 15, c.first, 40000.0f, 3.0f);
        // A fixed stamp of 10 s lets the shift be read as timeTag - 10.
        dsp->m_dTimeStampSecs = 10.0;
        ASSERT_TRUE(dsp->Report2dBit());
        const auto m = handedOver();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NEAR(m[0].timeTag - 10.0, c.second * (1.0 - m[0].doppler), 1e-12);
        // Unlike the one-dimensional strong block, 0x80 and 0x100 stay clear.
        EXPECT_EQ(m[0].flags, 0x1u | 0x4 | 0x8 | 0x10 | 0x20 | 0x200);
    }
}

TEST_F(BitSync, TwoDimensionalSearchFromReportsRefinesTheDoppler)
{
    // This uncertainty also enters peakOffsetUnc below: 500 x 1 x 1e-7 / 1000 = 5e-8.
    win.plain.dopplerUnc = 1e-7;
    auto dsp = make2d(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    deliver(VN_DSP_PKT_TIMING, Rpt::timing(1000 + ticks(0.5, cfg), 0, 0, 0));
    // All 31 indices, 0 to 30, arrive; only index 1, grid row 16, has a peak of 50 at bin 5 over a
    // floor of 10.
    for (u8 index = 0; index <= 30; ++index)
    {
        std::vector<u8> bins(20, 10);
        if (index == 1) // grid row 16: one row above the programmed Doppler
        {
            bins[5] = 50;
        }
        deliver(VN_DSP_PKT_BIT_ROW, Rpt::bitRow(index, bins, 10));
    }
    // A complete grid alone signals nothing; the packed vector that follows brings the result.
    EXPECT_TRUE(so.seen.empty());
    deliver(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec({100, 900, 8100, 900, 100}));
    const auto m = handedOver();
    ASSERT_EQ(m.size(), 1u);
    // The found row is one above the programmed Doppler, so the result is the NCO's Doppler plus
    // one bin width.
    EXPECT_NEAR(m[0].doppler, dopplerOf(dsp->m_lCarrNco) + dsp->m_fBinWidth, 1e-12);
    // Grid peak 50 << 10 over one report: x = 51200 x 16 / (500 / 20 - 1), about -130 dBm.
    EXPECT_NEAR(m[0].strength, -130.0f, 0.2f);
    EXPECT_NEAR(m[0].peakOffsetUnc, 500 * 1 * 1e-7 / 1000, 1e-12);
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_FREQ_BIT_YES});
    EXPECT_EQ(egyFound(), 1u);
    // The find writes exactly one VN_SLOG_TD record.
    EXPECT_EQ(recordsOf(VN_SLOG_TD).size(), 1u);
}

TEST_F(BitSync, HostileRowsAreDropped)
{
    auto dsp = make2d(7);
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    // Index 31 is one past the last row, 30, and 255 is far past it.
    deliver(VN_DSP_PKT_BIT_ROW, Rpt::bitRow(31, std::vector<u8>(20, 255), 0));
    deliver(VN_DSP_PKT_BIT_ROW, Rpt::bitRow(255, std::vector<u8>(20, 255), 0));
    // Twenty-four bins, with the count field in bits 16 to 23 of the first word rewritten to 24,
    // four more than the grid's 20 columns.
    std::vector<u32> tooLong = Rpt::bitRow(3, std::vector<u8>(24, 255), 0);
    tooLong[0] = (tooLong[0] & 0xFF00FFFFu) | (24u << 16);
    deliver(VN_DSP_PKT_BIT_ROW, tooLong);
    // All three rows count as dropped and no grid cell is written.
    EXPECT_EQ(dsp->m_usDroppedRows, 3);
    for (const auto& row : dsp->m_pGrid->m_aulCell)
    {
        for (u32 c : row)
        {
            EXPECT_EQ(c, 0u);
        }
    }
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(BitSync, WorkBlocksAreSharedByTwoSearchesAndReturned)
{
    // Channels 3 and 4 each get their own block, and then none is free: the pool holds two.
    auto a = make2d(7, 3);
    auto b = make2d(8, 4);
    ASSERT_NE(a->m_pGrid, nullptr);
    ASSERT_NE(b->m_pGrid, nullptr);
    EXPECT_NE(a->m_pGrid, b->m_pGrid);
    EXPECT_FALSE(cfg.HasFreeBit2dMem());
    // A third search gets no block and reports no energy at once.
    auto c = make2d(9, 5);
    EXPECT_EQ(c->m_pGrid, nullptr);
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
    // Destroying the blockless search frees nothing; destroying a returns its block.
    c.reset();
    a.reset();
    EXPECT_TRUE(cfg.HasFreeBit2dMem());
    b.reset();
    // Once all three searches are gone, both blocks can be taken again; they go back so that later
    // tests find the pool full.
    VnMeBit2dMem* x = cfg.AllocBit2dMem();
    VnMeBit2dMem* y = cfg.AllocBit2dMem();
    EXPECT_NE(x, nullptr);
    EXPECT_NE(y, nullptr);
    cfg.FreeBit2dMem(x);
    cfg.FreeBit2dMem(y);
}

TEST_F(BitSync, WithoutABlockThePacketParks)
{
    // Taking both blocks first leaves the new search without one.
    VnMeBit2dMem* x = cfg.AllocBit2dMem();
    VnMeBit2dMem* y = cfg.AllocBit2dMem();
    auto dsp = make2d(7);
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND});
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    EXPECT_EQ(dsp->m_bTrigRcvd, 0);
    // Parked, the machine ignores even an out-of-sequence trigger, so no sequence error follows
    // the no-energy signal.
    deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000), AI2DSP_GOT_PACKET_SEQ_NO);
    EXPECT_EQ(soSignals(), std::vector<u8>{DSP2SO_NOEGYFOUND}); // parked: no sequence error
    dsp.reset();
    cfg.FreeBit2dMem(x);
    cfg.FreeBit2dMem(y);
}

TEST_F(BitSync, HostileReportsNeverStopTheEngine)
{
    const u16 codes[] = {VN_DSP_PKT_TRIGGER,    VN_DSP_PKT_TIMING, VN_DSP_PKT_PACKED_CORVEC,
                         VN_DSP_PKT_PEAK_RATIO, VN_DSP_PKT_M3,     VN_DSP_PKT_BIT_ROW};
    // The fixed seed makes the 40 rounds repeatable.
    std::mt19937 rng(111);
    logger.enable(0, 0);
    for (int round = 0; round < 40; ++round)
    {
        // Uncertainty in steps of 3e-7 from 0 to 9e-7, so some rounds reach the cap.
        win.plain.dopplerUnc = (rng() % 4) * 3e-7;
        std::unique_ptr<VnDspBase> dsp;
        // Two rounds in three use GPS 7 and every third SBAS 40; odd rounds build the
        // one-dimensional machine, with continue set when round % 4 == 1.
        const u8 sv = round % 3 ? 7 : 40;
        if (round % 2)
        {
            dsp = make1d(sv, round % 4 == 1);
        }
        else
        {
            dsp = make2d(sv);
        }
        for (int i = 0; i < 150; ++i)
        {
            // Up to 40 words; about a third are below 40, so counts and indices fall both inside
            // and outside their ranges.
            std::vector<u32> words(rng() % 41);
            for (u32& w : words)
            {
                w = rng() % 3 == 0 ? static_cast<u32>(rng() % 40) : rng();
            }
            deliver(codes[rng() % (sizeof(codes) / sizeof(codes[0]))], words);
            if (rng() % 40 == 0)
            {
                // An occasional 3001 ms step drives the time-out path as well.
                advanceMs(3001);
            }
        }
        // Signals are cleared each round; only engine stops are checked at the end.
        so.seen.clear();
    }
    EXPECT_TRUE(host.stopReasons().empty());
}

} // namespace
