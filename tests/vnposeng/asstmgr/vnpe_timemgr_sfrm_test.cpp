#include <gtest/gtest.h>

#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnpe_asstmgr_fakes.h"

namespace
{
class SubframeTimingTest : public VnPeTest::TimeTest
{
protected:
    // A clean subframe of a satellite whose signal left tow - transit s before the set at lms.
    VnNavSubFrame Subframe(u8 id, u32 tow, u32 tenBitWeek, u32 setLms, f64 transitS = 0.072)
    {
        VnNavSubFrame sf = {};
        sf.prn = 5;
        sf.id = id;
        sf.tow = tow;
        sf.words[2] = tenBitWeek << 20;
        meas.lms = setLms;
        meas.received[5] = tow - transitS;
        return sf;
    }
    u32 Sources() const { return time.GetSourceBits(); }
};

const u32 kSf1 = 1u << VnPeTimeManager::kSrcSubframe1;
const u32 kSf2 = 1u << VnPeTimeManager::kSrcSubframe2;

TEST_F(SubframeTimingTest, CleanSubframe1SetsTimeAtTheNextSubframeStart)
{
    // tow 36006 s, next subframe starts 72 ms after the set; week 10 bits 302 -> 2350.
    time.SetDataSubFrmMeas(Subframe(1, 36006, 302, 100000));
    ASSERT_TRUE(time.IsTimeValid());
    EXPECT_EQ(time.GetUncertainty(), 12000u);
    EXPECT_EQ(Sources(), kSf1);
    VnGpsTime t;
    time.GetGpsTime(100072, &t);
    EXPECT_EQ(t.week, 2350);
    EXPECT_EQ(t.ms, 36006000u + 77u); // default transit time
    ASSERT_EQ(rtc.calls.size(), 1u);
    EXPECT_EQ(rtc.calls[0].refLms, 100072u);
}

TEST_F(SubframeTimingTest, TenBitWeekFollowsTheBaseWeekAcrossTheRollovers)
{
    struct Case
    {
        u32 tenBit;
        u16 week;
    } cases[] = {{302, 2350}, {1023, 3071}, {0, 3072}, {10, 3082}};
    for (const Case& c : cases)
    {
        VnPeTimeManager fresh(&meas, nullptr, nullptr);
        fresh.SetDataSubFrmMeas(Subframe(1, 36006, c.tenBit, 100000));
        VnGpsTime t;
        fresh.GetGpsTime(100072, &t);
        EXPECT_EQ(t.week, c.week) << c.tenBit;
    }
}

TEST_F(SubframeTimingTest, EndOfWeekTimeOfWeekCarriesIntoTheNextWeek)
{
    time.SetDataSubFrmMeas(Subframe(1, 604800, 302, 100000));
    VnGpsTime t;
    time.GetGpsTime(100072, &t);
    EXPECT_EQ(t.week, 2351);
    EXPECT_EQ(t.ms, 77u);
}

TEST_F(SubframeTimingTest, UnusableSubframesAreIgnored)
{
    VnNavSubFrame marked = Subframe(1, 36006, 302, 100000);
    marked.words[3] |= 0x40000000u; // word 4 not reliably received
    time.SetDataSubFrmMeas(marked);
    EXPECT_FALSE(time.IsTimeValid());

    VnNavSubFrame noLock = Subframe(1, 36006, 302, 100000);
    meas.received.clear(); // no subframe time lock on the satellite
    time.SetDataSubFrmMeas(noLock);
    EXPECT_FALSE(time.IsTimeValid());

    // Subframe 3 without a remembered subframe 1 of its frame.
    time.SetDataSubFrmMeas(Subframe(3, 36018, 302, 112000));
    EXPECT_FALSE(time.IsTimeValid());
    EXPECT_EQ(Sources(), 0u);
}

TEST_F(SubframeTimingTest, SecondTimingChecksTheReferenceAndThenNoMoreAreTaken)
{
    time.SetDataSubFrmMeas(Subframe(1, 36006, 302, 100000));
    // The next frame 30 s later, but decoded 200 s off: the chip clock must be reset.
    time.SetDataSubFrmMeas(Subframe(1, 36036 + 200, 302, 130000));
    EXPECT_EQ(Sources(), kSf1 | kSf2);
    EXPECT_TRUE(time.NeedsReset());
    VnGpsTime t;
    time.GetGpsTime(100072, &t); // the first reference stays
    EXPECT_EQ(t.ms, 36006077u);

    // After two timings nothing more is looked at.
    VnPeTimeManager fresh(&meas, nullptr, nullptr);
    fresh.SetDataSubFrmMeas(Subframe(1, 36006, 302, 100000));
    fresh.SetDataSubFrmMeas(Subframe(1, 36036, 302, 130000));
    EXPECT_FALSE(fresh.NeedsReset());
    fresh.SetDataSubFrmMeas(Subframe(1, 36066 + 500, 302, 160000));
    EXPECT_FALSE(fresh.NeedsReset()); // a check would have found it 500 s off
}

TEST_F(SubframeTimingTest, AgreeingSecondTimingLeavesTheClockAlone)
{
    rangeAid.delays[5] = -0.0704;
    time.SetDataSubFrmMeas(Subframe(1, 36006, 302, 100000));
    time.SetDataSubFrmMeas(Subframe(1, 36036, 302, 130000, 0.090));
    EXPECT_FALSE(time.NeedsReset());
    VnGpsTime t;
    time.GetGpsTime(100072, &t);
    EXPECT_EQ(t.ms, 36006070u);
}

} // namespace
