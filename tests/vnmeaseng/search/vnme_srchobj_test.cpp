// Search object: the mode table, the paths from searching to tracking and the channels they
// take, restart rules, the effort counter, kills, queue draining, bit aiding and destruction in
// place, on the real container, channel manager, router and DSP classes.
#include <gtest/gtest.h>

#include "vnmeaseng/dsp/vndsp_ccrnmm.h"
#include "vnmeaseng/fakes/SrchObjFixture.h"

namespace
{
using Leaf = VnMeSrchObj::Leaf;
using Ends = std::vector<std::pair<u8, u8>>;
using VnMeTest::SrchObjTest;

const u8 kGps = 5;
const u8 kSbas = 40;

class SrchObj : public SrchObjTest
{
protected:
    // The window's bit-timing flag (bit 3) and flag 0 for every request.
    void bitTiming(bool known, bool flag0 = false)
    {
        win.plain.flags = (known ? u32(VNME_WIN_BL) : 0u) | (flag0 ? u32(VNME_WIN_BM) : 0u);
    }
    // Marks the live DSP object: a restart builds a fresh one without the mark.
    void mark(VnMeSoBase* so) { so->Dsp()->m_ulDspParam = kMark; }
    bool marked(VnMeSoBase* so) const { return so->Dsp()->m_ulDspParam == kMark; }

    static const u32 kMark = 0xFEEDu;
};

TEST_F(SrchObj, EveryModeReachesItsStateAndDspClass)
{
    struct Row
    {
        u32 mode;
        Leaf leaf;
        const std::type_info& dsp;
    };
    const Row rows[] = {
        {2, VnMeSrchObj::kScanBin2000, typeid(VnDspScanbin)},
        {3, VnMeSrchObj::kSlowBin2000, typeid(VnDspSlowbin2000)},
        {4, VnMeSrchObj::kSlowBin500, typeid(VnDspSlowbin500)},
        {5, VnMeSrchObj::kFastBin5000, typeid(VnDspFastBinBlond)},
        {6, VnMeSrchObj::kSlowBin5000, typeid(VnDspSlowBinBlond)},
        {7, VnMeSrchObj::kLssBin, typeid(VnDspLssbin)},
        {8, VnMeSrchObj::kSacq, typeid(VnDspCacq)},
        {9, VnMeSrchObj::kHacq, typeid(VnDspHacq)},
        {10, VnMeSrchObj::kMacq, typeid(VnDspMacq)},
        {11, VnMeSrchObj::kMchacq, typeid(VnDspMchacq)},
        {12, VnMeSrchObj::kMicroBin, typeid(VnDspMchacqmicro)},
        {13, VnMeSrchObj::kLacq, typeid(VnDspLacq)},
        {1, VnMeSrchObj::kBit1d, typeid(VnDsp1dbit)}, // bit timing unknown
        // Reacquisition modes belong to the second list; anything else ends the object.
        {14, VnMeSrchObj::kWaitHereToBeKilled, typeid(VnDspWait4Kill)},
        {17, VnMeSrchObj::kWaitHereToBeKilled, typeid(VnDspWait4Kill)},
        {0, VnMeSrchObj::kWaitHereToBeKilled, typeid(VnDspWait4Kill)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mode);
        VnMeSrchObj* so = create(3, kGps, {row.mode});
        EXPECT_EQ(so->CurrentLeaf(), row.leaf) << VnMeSrchObj::NameOf(so->CurrentLeaf());
        ASSERT_NE(so->Dsp(), nullptr);
        const auto& dsp = *so->Dsp();
        EXPECT_TRUE(typeid(dsp) == row.dsp);
        EXPECT_EQ(so->Dsp()->m_cChanNum, row.mode == 1 ? 9 : 3); // energy found: tracking channel
        EXPECT_EQ(so->Dsp()->m_cSoIdx, 0);
        cont.Destroy(0);
        EXPECT_TRUE(chans.IsFree(3));
    }
    // The second list's modes, reached through a lost signal.
    const Row reacq[] = {
        {14, VnMeSrchObj::kFastRacq, typeid(VnDspHacq)},
        {15, VnMeSrchObj::kMediumRacq, typeid(VnDspMacq)},
        {16, VnMeSrchObj::kSlowRacq, typeid(VnDspLacq)},
        {9, VnMeSrchObj::kWaitHereToBeKilled, typeid(VnDspWait4Kill)},
    };
    bitTiming(true);
    for (const Row& row : reacq)
    {
        SCOPED_TRACE(row.mode);
        VnMeSrchObj* so = create(3, kGps, {1}, {row.mode});
        ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
        post(DSP2SO_NOEGYFOUND, kGps);
        EXPECT_EQ(so->CurrentLeaf(), row.leaf);
        ASSERT_NE(so->Dsp(), nullptr);
        const auto& dsp = *so->Dsp();
        EXPECT_TRUE(typeid(dsp) == row.dsp);
        cont.Destroy(0);
    }
}

TEST_F(SrchObj, ScanThenHacqThenExhaustedEndsWithItsReportsInOrder)
{
    VnMeSrchObj* so = create(3, kGps, {2, 9});
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kScanBin2000);
    EXPECT_EQ(so->GetPhase(), static_cast<u32>(VN_SO_PHASE_SEARCHING));
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kHacq);
    EXPECT_TRUE(cont.IsInHacq(0));
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(toAm().empty()); // nothing before the chip confirms the channel idle
    confirmKill();
    EXPECT_EQ(toAm(), (Ends{{SO2AM_EXHAUSTED, 0}, {SO2AM_CHAVAIL, 3}}));
    tell(AM2SO_KILL_IMMD); // consumed in its last state
    confirmKill();         // confirmed once only
    EXPECT_EQ(toAm().size(), 2u);
    cont.Destroy(0);
    EXPECT_TRUE(chans.IsFree(3));
}

// A Hacq whose chip went silent (its set-up answer or trigger lost on the line) is searched again
// and tracks the satellite, where a time-out taken for the satellite's absence went on to the
// 30-s Lacq; a chip silent through every try still does.
TEST_F(SrchObj, HacqSilentForOneTimeOutTracksInsteadOfGoingOnToLacq)
{
    namespace Rpt = VnMeTest::Rpt;
    bitTiming(true);
    win.plain.timeUnc = 1e-5; // 5.115 MHz
    VnMeSrchObj* so = create(3, kGps, {9, 13});
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kHacq);
    advanceMs(4001);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kHacq);
    deliverOn(3, VN_DSP_PKT_TRIGGER, Rpt::trigger(1000, 0, 1));
    deliverOn(3, VN_DSP_PKT_MINICV_ZOOM,
              Rpt::miniVec({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1}));
    deliverOn(3, VN_DSP_PKT_REGS, Rpt::regs(0x12345678u, 100, 499u << 16));
    deliverOn(3, VN_DSP_PKT_M1, Rpt::m1(12, 4));
    deliverOn(3, VN_DSP_PKT_SEARCH_DONE, {0});
    deliverOn(3, VN_DSP_PKT_TRIGGER, Rpt::trigger(600000, 0, 1, 1));
    deliverOn(3, VN_DSP_PKT_PACKED_CORVEC,
              Rpt::packedVec({100, 300, 900, 2700, 8100, 2700, 900, 300, 100, 50, 20}));
    deliverOn(3, VN_DSP_PKT_M3, Rpt::m3(0, Rpt::m3PowerFor(cfg, -130.0f, 2, 2112 / 11)));
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    cont.Destroy(slot_);

    VnMeSrchObj* silent = create(3, kGps, {9, 13});
    for (u8 k = 0; k <= VnDspCcrnmm::kMaxReprograms; ++k)
    {
        EXPECT_EQ(silent->CurrentLeaf(), VnMeSrchObj::kHacq);
        advanceMs(4001);
    }
    EXPECT_EQ(silent->CurrentLeaf(), VnMeSrchObj::kLacq);
}

TEST_F(SrchObj, FirstModeOneAndDiscreteLevelChooseTheFirstState)
{
    bitTiming(true);
    VnMeSrchObj* so = create(3, kGps, {1, 2});
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    EXPECT_TRUE(dspIs<VnDspTrk>(so));
    EXPECT_EQ(so->Channel(), 9); // from a search channel to a tracking channel
    EXPECT_EQ(so->Dsp()->m_ucGroup, kGroup);
    EXPECT_EQ(toAm(), (Ends{{SO2AM_CHAVAIL, 3}}));
    cont.Destroy(0);

    bitTiming(false);
    so = create(3, kGps, {1, 2});
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    EXPECT_EQ(so->GetPhase(), static_cast<u32>(VN_SO_PHASE_SYNCHRONIZING));
    cont.Destroy(0);

    so = create(3, kGps, {2, 9}, {0}, 0, 2);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack);
    EXPECT_TRUE(dspIs<VnDspPmmTrk>(so));
    EXPECT_EQ(so->Dsp()->m_ucGroup, kGroup);
    EXPECT_EQ(toAm().back(), std::make_pair(u8(SO2AM_SINGLEPMM), u8(0)));
}

TEST_F(SrchObj, ModeListsAreCutToSevenAndTheLevelIsChecked)
{
    VnMeSrchObj* so = create(3, kGps, {2, 3, 4, 5, 6, 9, 10, 13, 8}, {14, 15});
    const std::vector<u32> copied(so->m_aulSrchModes, so->m_aulSrchModes + 8);
    EXPECT_EQ(copied, (std::vector<u32>{2, 3, 4, 5, 6, 9, 10, 0}));
    EXPECT_EQ(so->m_ucSrchCount, 8);
    EXPECT_EQ(so->m_ucReacqCount, 3);
    for (int k = 0; k < 6; ++k)
    {
        post(DSP2SO_NOEGYFOUND, kGps);
    }
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kMacq);
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    cont.Destroy(0);

    // A tracking mode above 2 is the engine's own fault (outside the container: the slot would
    // stay taken by an object that never was).
    const u32 modes[] = {2, 0};
    alignas(VnMeSrchObj) unsigned char memory[sizeof(VnMeSrchObj)];
    const VnMeSoArgs args = {memory,
                             VN_SMID_SO_FIRST,
                             111,
                             4,
                             kGps,
                             1,
                             0,
                             modes,
                             modes,
                             0,
                             3,
                             0,
                             VnMeSoLinks{&router, &win, &msmt, &chans, &asicIf},
                             &cont};
    EXPECT_VN_ASSERT(VnMeMakeSrchObjIn(args));
}

TEST_F(SrchObj, HighDynamicsSkipsDrillsAndTheSlowReacquisition)
{
    win.highDynamics = true;
    for (u32 drill : {7u, 11u, 12u, 13u})
    {
        SCOPED_TRACE(drill);
        VnMeSrchObj* so = create(3, kGps, {drill, 2});
        EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
        cont.Destroy(0);
        so = create(3, kGps, {2, drill, 2}); // later in the list too
        post(DSP2SO_NOEGYFOUND, kGps);
        EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
        cont.Destroy(0);
    }
    bitTiming(true);
    VnMeSrchObj* so = create(3, kGps, {1}, {16, 14});
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    confirmKill();
    EXPECT_EQ(ends().at(0).first, SO2AM_EXHAUSTED);
}

TEST_F(SrchObj, SignalFiftySevenEndsDrillsUnderHighDynamicsElseRestarts)
{
    struct Row
    {
        u32 mode;
        Leaf leaf;
    };
    const Row rows[] = {{13, VnMeSrchObj::kLacq},
                        {11, VnMeSrchObj::kMchacq},
                        {7, VnMeSrchObj::kLssBin},
                        {12, VnMeSrchObj::kMicroBin}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mode);
        win.highDynamics = false;
        VnMeSrchObj* so = create(3, kGps, {row.mode});
        mark(so);
        tell(VnMeSrchObj::kDrillStopSig, 0);
        EXPECT_TRUE(marked(so)); // no restart bit
        tell(VnMeSrchObj::kDrillStopSig, VnMeSrchObj::kAdjAll);
        EXPECT_EQ(so->CurrentLeaf(), row.leaf);
        EXPECT_FALSE(marked(so));
        win.highDynamics = true;
        tell(VnMeSrchObj::kDrillStopSig, 0);
        EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
        cont.Destroy(0);
    }
    // Outside the drills it means nothing.
    win.highDynamics = true;
    VnMeSrchObj* so = create(3, kGps, {9});
    tell(VnMeSrchObj::kDrillStopSig, 0);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kHacq);
}

TEST_F(SrchObj, ClockAdjustmentsRestartByRule)
{
    struct Row
    {
        u32 mode;
        u8 highRate;
        u8 mode3;
        u8 adjust;
        bool restarts;
    };
    const Row rows[] = {
        {2, 0, 0, 0x08, true},  {2, 0, 0, 0x20, false},  {2, 0, 0, 0x07, false}, // rule A
        {10, 0, 0, 0x20, true}, {13, 0, 0, 0x20, true},  {9, 0, 0, 0x20, false}, // bit 5
        {9, 0, 0, 0x08, true},  {9, 0, 0, 0x04, true},   {9, 0, 0, 0x03, false}, // 2.046 MHz
        {9, 1, 0, 0x01, true},  {9, 1, 0, 0x02, true},   {9, 1, 0, 0x04, false}, // 5.115 MHz
        {9, 1, 1, 0x01, false}, {9, 0, 1, 0x04, false},  {9, 1, 1, 0x08, true},  // M3 stage
        {11, 0, 0, 0x08, true}, {11, 0, 0, 0x04, false}, {8, 0, 0, 0x08, true},  // A, Sacq
        {8, 0, 0, 0x20, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.mode << " rate " << int(row.highRate) << " m3 "
                                        << int(row.mode3) << " adj " << int(row.adjust));
        VnMeSrchObj* so = create(3, kGps, {row.mode});
        const Leaf leaf = so->CurrentLeaf();
        mark(so);
        so->Dsp()->m_bHighRate = row.highRate;
        if (row.mode >= 9 && row.mode <= 13)
        {
            static_cast<VnDspCcrnmm*>(so->Dsp())->m_bMode3 = row.mode3;
        }
        tell(AM2SO_CMADJ_EVENT, row.adjust);
        EXPECT_EQ(so->CurrentLeaf(), leaf);
        EXPECT_EQ(marked(so), !row.restarts);
        cont.Destroy(0);
    }
    // An SBAS short search ends on bit 3 instead.
    VnMeSrchObj* so = create(8, kSbas, {8});
    tell(AM2SO_CMADJ_EVENT, 0x08);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
}

TEST_F(SrchObj, BitSynchronisationAndClockAdjustments)
{
    // Two-dimensional: a drill's energy with a free work block, bit 5 re-enters or moves on.
    VnMeSrchObj* so = create(3, kGps, {10}, {0}, 1);
    post(DSP2SO_M1EGY);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit2d);
    EXPECT_TRUE(dspIs<VnDsp2dbit>(so));
    EXPECT_EQ(so->Channel(), 9);
    mark(so);
    tell(AM2SO_CMADJ_EVENT, 0x08);
    EXPECT_TRUE(marked(so));
    tell(AM2SO_CMADJ_EVENT, 0x20);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit2d);
    EXPECT_FALSE(marked(so));
    tell(AM2SO_BITNEEDED, 0);
    tell(AM2SO_CMADJ_EVENT, 0x20);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kLacq);
    EXPECT_EQ(so->Channel(), 0); // back to searching on a search channel
    cont.Destroy(0);

    // One-dimensional: bit 5 resynchronises GPS satellites, not SBAS ones.
    so = create(3, kGps, {2}, {0}, 1);
    post(DSP2SO_FREQ_BIT_NO);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    EXPECT_EQ(static_cast<VnDsp1dbit*>(so->Dsp())->m_bContinue, 1);
    mark(so);
    tell(AM2SO_CMADJ_EVENT, 0x20);
    EXPECT_FALSE(marked(so)); // bits needed: bit1d again
    tell(AM2SO_BITNEEDED, 0);
    tell(AM2SO_CMADJ_EVENT, 0x20);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    cont.Destroy(0);

    so = create(8, kSbas, {2}, {0}, 1);
    post(DSP2SO_FREQ_BIT_NO);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    mark(so);
    tell(AM2SO_CMADJ_EVENT, 0x20);
    EXPECT_TRUE(marked(so));
    post(DSP2SO_FREQ_BIT_NO); // an SBAS satellite does not fall back to Hacq
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
}

TEST_F(SrchObj, WeakSignalsChooseTwoDimensionalSynchronisation)
{
    VnMeSvState* state = msmt.GetSvState(kGps, 0);
    ASSERT_NE(state, nullptr);
    state->meas.strength = -144.0f;
    VnMeSrchObj* so = create(3, kGps, {9}, {0}, 1);
    post(DSP2SO_FREQ_BIT_YES);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit2d);
    cont.Destroy(0);
    state->meas.strength = -143.5f;
    so = create(3, kGps, {9}, {0}, 1);
    post(DSP2SO_FREQ_BIT_YES);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    cont.Destroy(0);
    // Bits not needed and timing known: straight to tracking, or the end for a scan.
    bitTiming(true);
    so = create(3, kGps, {9});
    post(DSP2SO_FREQ_BIT_NO);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    cont.Destroy(0);
    so = create(3, kGps, {9}, {0}, 0, 0, 1);
    post(DSP2SO_FREQ_BIT_NO);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
}

TEST_F(SrchObj, ChannelsAlongTheWayFromSearchToTrackingAndBack)
{
    // GPS: search channel 3, tracking channel 9, back to the lowest search channel.
    VnMeSrchObj* so = create(3, kGps, {2}, {14});
    post(DSP2SO_FREQ_BIT_YES);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    EXPECT_EQ(so->GetPhase(), static_cast<u32>(VN_SO_PHASE_TRACKING));
    EXPECT_EQ(so->Channel(), 9);
    EXPECT_EQ(so->Dsp()->m_cChanNum, 9);
    EXPECT_TRUE(chans.IsFree(3));
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kFastRacq);
    EXPECT_EQ(so->GetPhase(), static_cast<u32>(VN_SO_PHASE_REACQUIRING));
    EXPECT_EQ(so->Channel(), 0);
    EXPECT_TRUE(chans.IsFree(9));
    EXPECT_EQ(toAm(), (Ends{{SO2AM_CHAVAIL, 3}, {SO2AM_CHAVAIL, 9}}));
    expectChannelsOwned();
    // Energy again: bit timing unknown, so synchronise first.
    post(DSP2SO_M1EGY);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    EXPECT_EQ(so->Channel(), 9);
    cont.Destroy(0);

    // A GPS satellite lost on a tracking channel with no search channel free ends at once.
    for (u16 c = 0; c < 8; ++c)
    {
        take(c);
    }
    chans.Release(3);
    so = create(3, kGps, {2}, {14});
    post(DSP2SO_FREQ_BIT_YES);
    ASSERT_EQ(so->Channel(), 9);
    take(3);
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
    EXPECT_EQ(so->Channel(), 9);
}

TEST_F(SrchObj, SbasChannelsOnLossAndOnSearch)
{
    // Alone, it tracks on any free GPS channel rather than hold channel 8.
    for (u16 c = 0; c < 12; ++c)
    {
        if (c != 8 && c != 5)
        {
            take(c);
        }
    }
    VnMeSrchObj* so = create(8, kSbas, {2}, {14});
    post(DSP2SO_FREQ_BIT_YES);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    EXPECT_EQ(so->Channel(), 5);
    post(DSP2SO_NOEGYFOUND, kSbas);
    EXPECT_EQ(so->Channel(), 8);
    cont.Destroy(0);
    // Tracked on channel 8 (no other channel free): stays there for reacquisition.
    take(5);
    so = create(8, kSbas, {2}, {14});
    post(DSP2SO_FREQ_BIT_YES);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    EXPECT_EQ(so->Channel(), 8);
    post(DSP2SO_NOEGYFOUND, kSbas);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kFastRacq);
    EXPECT_EQ(so->Channel(), 8);
    cont.Destroy(0);
    for (u16 c = 0; c < 12; ++c)
    {
        chans.Release(c);
    }

    // Tracked on channel 9: back to 8, or the end when 8 is taken.
    so = create(8, kSbas, {2}, {14});
    post(DSP2SO_FREQ_BIT_YES);
    ASSERT_EQ(so->Channel(), 9);
    post(DSP2SO_NOEGYFOUND, kSbas);
    EXPECT_EQ(so->Channel(), 8);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kFastRacq);
    cont.Destroy(0);

    so = create(8, kSbas, {2}, {14});
    post(DSP2SO_FREQ_BIT_YES);
    take(8);
    post(DSP2SO_NOEGYFOUND, kSbas);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
    EXPECT_EQ(so->Channel(), 9);
}

TEST_F(SrchObj, AKillDeferredWhileBeingBuiltEndsTheObjectWithoutStoppingTheEngine)
{
    // An SBAS satellite made on a GPS channel while channel 8 is taken: its first searching
    // entry defers the kill by posting to itself, so it must already be registered.
    take(8);
    VnMeSrchObj* so = create(3, kSbas, {2, 9});
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
    confirmKill();
    EXPECT_EQ(ends(), (Ends{{SO2AM_STOPPED, 0}, {SO2AM_CHAVAIL, 3}}));
    EXPECT_FALSE(host.logged("Assertion failed"));
}

TEST_F(SrchObj, KillsImmediateAndDeferredInEachStage)
{
    struct Row
    {
        const char* stage;
        std::vector<u32> modes;
        i32 level;
        u8 sig;
        std::vector<std::pair<u8, u8>> reports; // DSP reports that lead to the stage
        bool endsAtOnce;
    };
    const Row rows[] = {
        {"searching", {9, 2}, 0, AM2SO_KILL_IMMD, {}, true},
        {"searching", {9, 2}, 0, AM2SO_KILL_DEFF, {}, false},
        {"synchronising", {2}, 0, AM2SO_KILL_IMMD, {{DSP2SO_FREQ_BIT_NO, 0}}, true},
        {"synchronising", {2}, 0, AM2SO_KILL_DEFF, {{DSP2SO_FREQ_BIT_NO, 0}}, true},
        {"tracking", {2}, 0, AM2SO_KILL_DEFF, {{DSP2SO_FREQ_BIT_YES, 0}}, true},
        {"discrete", {2}, 2, AM2SO_KILL_DEFF, {}, true},
        {"reacquiring", {2}, 0, AM2SO_KILL_IMMD, {{DSP2SO_FREQ_BIT_YES, 0}, {9, kGps}}, true},
        // Reacquisition takes no deferred kill (only "Hacq" objects are sent one): its search
        // runs on and ends as exhausted.
        {"reacquiring", {2}, 0, AM2SO_KILL_DEFF, {{DSP2SO_FREQ_BIT_YES, 0}, {9, kGps}}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.stage << " " << int(row.sig));
        VnMeSrchObj* so = create(3, kGps, row.modes, {14}, 0, row.level);
        for (const auto& r : row.reports)
        {
            post(r.first, r.second);
        }
        const Leaf before = so->CurrentLeaf();
        const VnDspBase* dsp = so->Dsp();
        tell(row.sig);
        if (!row.endsAtOnce)
        {
            // The search runs on; its no-energy report ends the object as stopped.
            EXPECT_EQ(so->CurrentLeaf(), before);
            EXPECT_EQ(so->Dsp(), dsp);
            post(DSP2SO_NOEGYFOUND, kGps);
        }
        EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
        const u16 channel = so->Channel();
        confirmKill();
        const bool stopped = row.endsAtOnce || before != VnMeSrchObj::kFastRacq;
        EXPECT_EQ(ends(),
                  (Ends{{stopped ? SO2AM_STOPPED : SO2AM_EXHAUSTED, 0}, {SO2AM_CHAVAIL, channel}}));
        cont.Destroy(0);
        forgetAm();
        expectChannelsOwned();
    }
}

TEST_F(SrchObj, TrackingModeChanges)
{
    VnMeSrchObj* so = create(3, kGps, {9, 2}, {0}, 0, 0, 1);
    tell(AM2SO_TRKMODE, 2); // ignored by an alternate-scan object
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kHacq);
    cont.Destroy(0);
    so = create(3, kGps, {9, 2});
    tell(AM2SO_TRKMODE, 2); // forced from a state that does not take it itself
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack);
    EXPECT_EQ(so->Channel(), 9);
    tell(AM2SO_TRKMODE, 0); // window flag 0 clear
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    cont.Destroy(0);

    bitTiming(true, true);
    so = create(3, kGps, {1});
    tell(AM2SO_TRKMODE, 2);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack);
    post(AM2SO_PWROK, 1); // tracking mode 2: stays
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack);
    tell(AM2SO_TRKMODE, 0);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    so->m_ulTrkMode = 1;
    post(AM2SO_PWROK, 1);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack);
    // Discrete reacquisition, ended by tracking mode 0.
    so->m_ulTrkMode = 2;
    post(DSP2SO_NOEGYFOUND, kGps);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kPm1Reacq);
    EXPECT_TRUE(dspIs<VnDspPm1Reacq>(so));
    EXPECT_EQ(so->Dsp()->m_ucGroup, 0);
    tell(AM2SO_TRKMODE, 0);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    tell(AM2SO_TRKMODE, 2); // an ending object stays ending
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
}

TEST_F(SrchObj, ContinuousTrackEvents)
{
    bitTiming(true);
    VnMeSrchObj* so = create(3, kGps, {1}, {0}, 0);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    mark(so);
    post(DSP2SO_FREQ_BIT_YES);
    post(DSP2SO_VITERBI, 5);
    EXPECT_TRUE(marked(so));
    post(DSP2SO_MOVEME); // bit timing known: a fresh tracker
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
    EXPECT_FALSE(marked(so));
    post(DSP2SO_VITERBI, 6);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    cont.Destroy(0);

    // Bits wanted: empty navigation records go to the measurement manager first.
    so = create(3, kGps, {1});
    recordsOf(VN_SLOG_DB);
    const size_t before = recordsOf(VN_SLOG_DB).size();
    tell(AM2SO_BITNEEDED, 1);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kBit1d);
    EXPECT_EQ(recordsOf(VN_SLOG_DB).size(), before + 2);
    cont.Destroy(0);

    // A freed channel: from a search channel (all tracking channels were taken) to one of 9..11.
    take(9);
    take(10);
    take(11);
    so = create(3, kGps, {1});
    EXPECT_EQ(so->Channel(), 3);
    chans.Release(10);
    tell(AM2SO_CHAVAIL, 10);
    EXPECT_EQ(so->Channel(), 10);
    EXPECT_EQ(so->Dsp()->m_cChanNum, 10);
    EXPECT_TRUE(
        host.logged("VnMeSrchObj::ContinuousTrack - moving PRN 5 from chan0 = 3 to chan0 = 10, "
                    "bitValid = 1\n"));
    tell(AM2SO_CHAVAIL, 3); // already on a tracking channel
    EXPECT_EQ(so->Channel(), 10);
}

TEST_F(SrchObj, EffortOfFourHacqEntriesRestartsAtFastBin5000)
{
    // Hacq -> bit1d -> Hacq ... while bits are needed: three points per Hacq entry.
    const auto track = [&](int trk1st2)
    {
        VnMeSrchObj* so = create(3, kGps, {9}, {14}, 1);
        for (int k = 0; k < 3; ++k)
        {
            post(DSP2SO_FREQ_BIT_YES); // Hacq: bits needed, synchronise
            post(DSP2SO_FREQ_BIT_NO);  // bit1d: back to Hacq
        }
        EXPECT_EQ(so->m_ucEffort, 12);
        tell(AM2SO_BITNEEDED, 0);
        bitTiming(true);
        post(DSP2SO_FREQ_BIT_YES);
        EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack);
        for (int k = 0; k < trk1st2; ++k)
        {
            post(DSP2SO_TRK1ST2);
        }
        post(DSP2SO_NOEGYFOUND, kGps);
        const Leaf leaf = so->CurrentLeaf();
        bitTiming(false);
        cont.Destroy(0);
        return leaf;
    };
    EXPECT_EQ(track(2), VnMeSrchObj::kFastBin5000);
    EXPECT_EQ(track(3), VnMeSrchObj::kFastRacq);
}

TEST_F(SrchObj, QueueDrainKeepsOnlyChannelBookkeepingAndDeferredKills)
{
    VnMeSrchObj* so = create(3, kGps, {2, 9});
    take(6);
    const VnEvent stale[] = {
        {DSP2SO_CHAN_RELEASED, 6}, {DSP2SO_FREQ_BIT_YES, 0}, {DSP2SO_NEW_CHANNEL, 4}};
    for (const VnEvent& e : stale)
    {
        router.PostDsp2So(0, &e);
    }
    const VnEvent adjust = {AM2SO_CMADJ_EVENT, 0x08};
    router.DispatchToSo(0, &adjust); // ScanBin2000 restarts: its entry drains the queue
    EXPECT_EQ(so->Queue().GetCount() + so->Queue().IsReady(), 0);
    EXPECT_TRUE(chans.IsFree(6));
    EXPECT_EQ(so->Channel(), 4);
    EXPECT_EQ(so->Dsp()->m_cChanNum, 4);
    run();
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kScanBin2000); // the stale energy was dropped
    EXPECT_EQ(toAm(), (Ends{{SO2AM_CHAVAIL, 6}}));
    cont.Destroy(0);
    chans.Release(3);

    // A deferred kill survives the drain and ends the search.
    so = create(3, kGps, {2, 9});
    const VnEvent kill = {SO2SO_DEFERED_KILL, 3};
    router.PostDsp2So(0, &kill);
    router.PostDsp2So(0, &stale[1]);
    router.DispatchToSo(0, &adjust);
    EXPECT_EQ(so->m_bKillDeferred, 1);
    run();
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kWaitHereToBeKilled);
    EXPECT_TRUE(so->IsKilled());
}

TEST_F(SrchObj, BitAidingOnlyReachesTheContinuousTracker)
{
    VnMeBitAid aid{};
    aid.svId = kGps;
    aid.count = VnMeBitAid::kMaxWords;
    aid.startMs = 4800; // two words before a subframe
    VnMeSrchObj* so = create(3, kGps, {9});
    so->SetBitAiding(aid);
    EXPECT_EQ(msmt.GetSvState(kGps, 1), nullptr); // not even looked up
    cont.Destroy(0);
    bitTiming(true);
    so = create(3, kGps, {1});
    so->SetBitAiding(aid);
    EXPECT_NE(msmt.GetSvState(kGps, 1), nullptr);
}

TEST_F(SrchObj, DestructionInPlaceFreesSlotChannelAndChipChannelFromAnyState)
{
    struct Row
    {
        std::vector<u32> modes;
        i32 level;
        u8 report;
    };
    const Row rows[] = {{{2}, 0, 0},
                        {{9}, 0, DSP2SO_FREQ_BIT_NO},
                        {{2}, 0, DSP2SO_FREQ_BIT_YES},
                        {{2}, 2, 0},
                        {{0}, 0, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.modes[0] * 10 + row.level);
        VnMeSrchObj* so = create(3, kGps, row.modes, {14}, 1, row.level);
        if (row.report)
        {
            post(row.report);
        }
        const u8 channel = static_cast<u8>(so->Channel());
        const size_t idles = idlesOn(channel);
        cont.Destroy(0);
        EXPECT_TRUE(chans.IsFree(channel));
        EXPECT_EQ(idlesOn(channel), idles + 1);
        const VnEvent e = {DSP2SO_M1EGY, 0};
        EXPECT_VN_ASSERT(router.PostDsp2So(0, &e)); // the router slot is empty
        deliverOn(channel, 0x2205, {});             // and the chip channel has no machine
        EXPECT_EQ(chans.FreeSet().Count(), 12u);
    }
}

} // namespace
