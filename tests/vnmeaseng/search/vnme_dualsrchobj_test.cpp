// Dual search object: discrete tracking of a pair on one channel, its channel moves, its ends
// and their reports, destruction in place.
#include <gtest/gtest.h>

#include "vnmeaseng/fakes/SrchObjFixture.h"

namespace
{
using Ends = std::vector<std::pair<u8, u8>>;
using VnMeTest::SrchObjTest;

// Adds nothing to SrchObjTest; each test makes its pair with createDual, and the object lands in
// slot_.
class DualSrchObj : public SrchObjTest
{
};

TEST_F(DualSrchObj, StartsTrackingThePairOnATrackingChannelWhenOneIsFree)
{
    struct Row
    {
        u8 channel;
        bool trackingFree;
        u16 expected;
    };
    // Each row gives the starting channel, whether tracking channels 9 to 11 stay free, and the
    // channel the pair should end up on. For example, {3, true, 9} starts on search channel 3 and
    // moves to the lowest free tracking channel. {10, false, 10} takes 9 and 11, so it stays on
    // 10, which is itself a tracking channel.
    const Row rows[] = {{3, true, 9}, {3, false, 3}, {8, false, 0}, {10, false, 10}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << int(row.channel) << " " << row.trackingFree);
        std::vector<u16> taken;
        // Runs only when tracking channels must be busy. It skips the start channel so that
        // channel is never taken twice.
        for (u16 c = 9; c < 12 && !row.trackingFree; ++c)
        {
            if (c != row.channel)
            {
                take(c);
                taken.push_back(c);
            }
        }
        VnMeDualSrchObj* so = createDual(row.channel, 7, 12);
        EXPECT_TRUE(so->IsTracking());
        ASSERT_TRUE(dspIs<VnDspDualPmmTrk>(so));
        const VnDspDualPmmTrk* dsp = static_cast<const VnDspDualPmmTrk*>(so->Dsp());
        EXPECT_EQ(dsp->m_ucSvId, 7);
        EXPECT_EQ(dsp->m_ucSvIdB, 12);
        EXPECT_EQ(dsp->m_ucGroup, kGroup);
        EXPECT_EQ(dsp->m_cChanNum, row.expected);
        EXPECT_EQ(so->Channel(), row.expected);
        EXPECT_EQ(cont.Kind(slot_), kGroup);
        EXPECT_TRUE(cont.IsTracking(slot_));
        expectChannelsOwned();
        // The loop reuses one fixture, so each row must give back every channel: the object's
        // through Destroy and the extra ones through Release.
        cont.Destroy(slot_);
        for (u16 c : taken)
        {
            chans.Release(c);
        }
        // All twelve channels are free again, so no row leaks a channel into the next.
        EXPECT_EQ(chans.FreeSet().Count(), 12u);
    }
}

TEST_F(DualSrchObj, EndsReportAtOnceAndTheChannelAfterTheEnd)
{
    struct Row
    {
        const char* what;
        u8 sig;
        u8 param;
        bool fromDsp;
        u8 end;
    };
    // DSP reports go through post and commands through tell, as set by fromDsp. Each row's end
    // report is followed by the freeing of channel 9.
    const Row rows[] = {
        {"deferred kill", AM2SO_KILL_DEFF, 0, false, SO2AM_STOPPED},
        {"immediate kill", AM2SO_KILL_IMMD, 0, false, SO2AM_STOPPED},
        {"signal lost", DSP2SO_NOEGYFOUND, 7, true, SO2AM_EXHAUSTED},
        {"discrete tracking off", AM2SO_TRKMODE, 0, false, SO2AM_EXHAUSTED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        VnMeDualSrchObj* so = createDual(3, 7, 12);
        // Clears the channel-3 release recorded when the pair moved to channel 9, leaving only
        // this end's reports.
        forgetAm();
        if (row.fromDsp)
        {
            post(row.sig, row.param);
        }
        else
        {
            tell(row.sig, row.param);
        }
        EXPECT_TRUE(so->IsWaiting());
        EXPECT_EQ(so->Dsp(), nullptr);
        EXPECT_EQ(toAm(), (Ends{{row.end, slot_}, {SO2AM_CHAVAIL, 9}}));
        // Late reports and commands change nothing.
        post(DSP2SO_NOEGYFOUND, 7);
        tell(AM2SO_KILL_IMMD);
        tell(AM2SO_KILL_DEFF);
        // The two reports from the end are still the only ones, so the object ignores anything
        // after its end.
        EXPECT_EQ(toAm().size(), 2u);
        cont.Destroy(slot_);
        EXPECT_TRUE(chans.IsFree(9));
    }
}

TEST_F(DualSrchObj, TrackingModeAndFreedChannels)
{
    // With every tracking channel taken, the pair starts on search channel 3.
    take(9);
    take(10);
    take(11);
    VnMeDualSrchObj* so = createDual(3, 7, 12);
    ASSERT_EQ(so->Channel(), 3);
    tell(AM2SO_TRKMODE, 2);
    EXPECT_TRUE(so->IsTracking());
    // Marks the tracker so that replacing it on a move shows up as a lost mark.
    so->Dsp()->m_ulDspParam = 0xFEED;
    chans.Release(10);
    tell(AM2SO_CHAVAIL, 10);
    EXPECT_EQ(so->Channel(), 10);
    EXPECT_EQ(so->Dsp()->m_cChanNum, 10);
    EXPECT_NE(so->Dsp()->m_ulDspParam, 0xFEEDu); // a fresh tracker on the new channel
    EXPECT_TRUE(chans.IsFree(3));
    // Marks it again; a second freed channel must leave this tracker untouched.
    so->Dsp()->m_ulDspParam = 0xFEED;
    chans.Release(9);
    tell(AM2SO_CHAVAIL, 9); // already on a tracking channel
    EXPECT_EQ(so->Channel(), 10);
    EXPECT_EQ(so->Dsp()->m_ulDspParam, 0xFEEDu);
    expectChannelsOwned();
}

TEST_F(DualSrchObj, AnSbasPairEndsAtOnceAsExhausted)
{
    take(9);
    take(10);
    take(11);
    // An SBAS pair (40, 41) on channel 8 with no tracking channel free.
    VnMeDualSrchObj* so = createDual(8, 40, 41);
    EXPECT_TRUE(so->IsWaiting());
    // It had left channel 8 for a search channel, as every pair without a tracking channel.
    EXPECT_EQ(toAm(), (Ends{{SO2AM_CHAVAIL, 8}, {SO2AM_EXHAUSTED, slot_}, {SO2AM_CHAVAIL, 0}}));
    // The end happens inside creation yet fires no engine assertion.
    EXPECT_FALSE(host.logged("Assertion failed"));
}

TEST_F(DualSrchObj, ALevelIsTheEnginesOwnFault)
{
    // Raw aligned storage, so construction is tried outside the container.
    alignas(VnMeDualSrchObj) unsigned char memory[sizeof(VnMeDualSrchObj)];
    const VnMeDualSoArgs args = {memory, VN_SMID_SO_FIRST,
                                 111,    3,
                                 7,      12,
                                 1,      0,
                                 1,      VnMeSoLinks{&router, &win, &msmt, &chans, &asicIf}};
    // Reserves the start channel first, as a planner does before making an object.
    take(3);
    EXPECT_VN_ASSERT(VnMeMakeDualSrchObjIn(args));
}

TEST_F(DualSrchObj, DestructionInPlaceFreesSlotChannelAndChipChannel)
{
    // Destroys a live pair and one that has already ended.
    for (bool ended : {false, true})
    {
        SCOPED_TRACE(ended);
        VnMeDualSrchObj* so = createDual(3, 7, 12);
        if (ended)
        {
            tell(AM2SO_KILL_IMMD);
        }
        // Counts chip idle reports on channel 9 before destruction so the difference can be
        // checked.
        const size_t idles = idlesOn(9);
        cont.Destroy(slot_);
        EXPECT_EQ(idlesOn(9), idles + (ended ? 0 : 1)); // an ended pair has no tracker left
        EXPECT_EQ(chans.FreeSet().Count(), 12u);
        const VnEvent e = {DSP2SO_NOEGYFOUND, 0};
        // The router slot is empty after destruction, so posting to it asserts.
        EXPECT_VN_ASSERT(router.PostDsp2So(0, &e));
        (void)so;
    }
}

} // namespace
