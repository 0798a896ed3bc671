// One GPS satellite from the chip's reports alone: a frequency-bin scan, one-dimensional bit
// synchronisation, then continuous tracking, each DSP object started by the search object on the
// channel it moved to; measurements and navigation bits reach the measurement manager.
#include <gtest/gtest.h>

#include <cmath>

#include "vnmeaseng/fakes/SrchObjFixture.h"

namespace
{
namespace Rpt = VnMeTest::Rpt;

const u8 kSv = 5;

class SrchObjPath : public VnMeTest::SrchObjTest
{
protected:
    void on(u16 code, std::vector<u32> words) { deliverOn(channel_, code, std::move(words)); }

    // The bin search's coarse find, two dwells and mode 3 without a bit edge.
    void scan()
    {
        const std::vector<u32> regs = Rpt::regs(0x1000000, 300, 999u << 16);
        on(VN_DSP_PKT_COARSE_BIN, Rpt::coarseBin(20, 1));
        on(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
        dwell(0);
        on(VN_DSP_PKT_TRIGGER, Rpt::trigger(3000));
        on(VN_DSP_PKT_TRIGGER, Rpt::trigger(5000));
        dwell(1);
        on(VN_DSP_PKT_TRIGGER, Rpt::trigger(7000, 11, 0, 1));
        on(VN_DSP_PKT_CORVEC, Rpt::packedVec({100, 300, 900, 2700, 8100, 2700, 900, 300, 100, 50}));
        on(VN_DSP_PKT_PEAK_RATIO, std::vector<u32>(20, 0));
        on(VN_DSP_PKT_COARSE_MAX, {50});
        on(VN_DSP_PKT_M3, Rpt::m3(100, Rpt::m3PowerFor(cfg, -130.0f, 1, 420)));
        on(VN_DSP_PKT_BIT_BINS, std::vector<u32>(20, 0));
        on(VN_DSP_PKT_SEARCH_DONE, {0});
    }
    void dwell(u8 status)
    {
        on(VN_DSP_PKT_MINICV_ZOOM, Rpt::miniVec({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1}));
        on(VN_DSP_PKT_REGS, Rpt::regs(0x1000000, 300, 999u << 16));
        on(VN_DSP_PKT_M1, Rpt::m1(10, status));
    }

    // One period of the one-dimensional search with a strong edge at phase 5.
    void bitSync()
    {
        on(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
        const u32 n = static_cast<u32>(std::lround(0.3 / cfg.m_dSamplePeriod));
        on(VN_DSP_PKT_TIMING, Rpt::timing(1000 + n, 0, 0, 0));
        std::vector<u32> block(20, 100000);
        block[5] = 300000;
        on(VN_DSP_PKT_PEAK_RATIO, block);
        on(VN_DSP_PKT_M3, Rpt::m3(0, Rpt::m3PowerFor(cfg, -140.0f, 1, 300)));
        on(VN_DSP_PKT_PACKED_CORVEC, Rpt::packedVec({100, 900, 8100, 900, 100}));
    }

    // A strong one-second track report with 50 PLL bits (the decoders' layout: tick, -, power
    // and vector words, mantissa, loop phases, the packed vector, then the bit array).
    void trackSecond(u32 tick)
    {
        on(VN_DSP_PKT_TRIGGER, Rpt::trigger(900, 3, 1, 1));
        std::vector<u32> w = {tick, 0, (1u << 21) | (1u << 28), 200u << 8, 0};
        const std::vector<u32> vec = Rpt::packedVec({1000, 100000, 1000});
        w.insert(w.end(), vec.begin(), vec.end());
        w.push_back(0xFFFFFFFFu);
        w.push_back(0x3FFFFu);
        on(VN_DSP_PKT_TRACK, w);
    }

    u8 channel_ = 3;
};

TEST_F(SrchObjPath, ScanBin2000ThroughBit1dIntoContinuousTrackDeliversMeasurementsAndBits)
{
    VnMeSrchObj* so = create(channel_, kSv, {2, 9});
    ASSERT_TRUE(dspIs<VnDspScanbin>(so));
    scan();
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d) << VnMeSrchObj::NameOf(so->CurrentLeaf());
    EXPECT_EQ(so->Channel(), 9); // energy found: a tracking channel
    EXPECT_EQ(toAm(), (std::vector<std::pair<u8, u8>>{{SO2AM_CHAVAIL, 3}}));
    const size_t searchMeas = handedOver().size();
    EXPECT_EQ(searchMeas, 3u); // two dwells and mode 3

    channel_ = 9;
    bitSync();
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    EXPECT_EQ(so->Dsp()->m_cChanNum, 9);
    EXPECT_EQ(so->GetPhase(), static_cast<u32>(VN_SO_PHASE_TRACKING));

    const size_t navBefore = recordsOf(VN_SLOG_DB).size();
    trackSecond(1000);
    const auto m = handedOver();
    ASSERT_GT(m.size(), searchMeas + 1);
    EXPECT_EQ(m.back().svId, kSv);
    EXPECT_EQ(m.back().kind, 4); // a tracking measurement
    EXPECT_EQ(m.back().channel, 9);
    EXPECT_GT(recordsOf(VN_SLOG_DB).size(), navBefore); // the second's navigation bits
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    expectChannelsOwned();
    EXPECT_FALSE(host.logged("Assertion failed"));
}

} // namespace
