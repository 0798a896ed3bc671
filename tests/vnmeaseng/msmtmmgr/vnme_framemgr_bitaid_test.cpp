// Bit aiding in frame search: the cache of the coming subframes' TLM and HOW words.

#include "FrameFixture.h"

namespace
{
using VnMeTest::FrameTest;

const u32 kSubframeStart = 600000; // local ms, a multiple of 6000

VnMeBitAid Aid(u32 startMs, u8 count)
{
    VnMeBitAid aid{};
    aid.count = count;
    aid.svId = 1;
    aid.startMs = startMs;
    for (u32 i = 0; i < VnMeBitAid::kMaxWords; ++i)
    {
        aid.words[i] = 0x100u * (i + 1); // each word tells its place
    }
    return aid;
}

TEST_F(FrameTest, AidingCachesThisSubframeAndTheNext)
{
    // The record starts with the last word before a subframe: its TLM is word 1.
    frames.SetBitAiding(&fs, Aid(kSubframeStart - 600, 20));
    VnMeAidPair pair{};
    ASSERT_TRUE(frames.GetBitAiding(&fs, kSubframeStart + 4321, &pair));
    EXPECT_EQ(pair.tlm, 0x200u);
    EXPECT_EQ(pair.howShifted, 0x300u << 2);
    ASSERT_TRUE(frames.GetBitAiding(&fs, kSubframeStart + 6000, &pair));
    EXPECT_EQ(pair.tlm, 0xC00u);
    EXPECT_EQ(pair.howShifted, 0xD00u << 2);
    EXPECT_FALSE(frames.GetBitAiding(&fs, kSubframeStart + 12000, &pair));
    EXPECT_FALSE(frames.GetBitAiding(&fs, kSubframeStart - 1, &pair));
}

TEST_F(FrameTest, AidingReadsStayInsideTheRecord)
{
    struct Case
    {
        u8 count;
        bool first;
        bool second;
    } cases[] = {{2, false, false},
                 {3, true, false},
                 {12, true, false},
                 {13, true, true},
                 {255, true, true}}; // a count beyond the record reads only its 20 words
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.count));
        frames.SetBitAiding(&fs, Aid(kSubframeStart - 600, c.count));
        VnMeAidPair pair{};
        EXPECT_EQ(frames.GetBitAiding(&fs, kSubframeStart, &pair), c.first);
        EXPECT_EQ(frames.GetBitAiding(&fs, kSubframeStart + 6000, &pair), c.second);
    }
}

TEST_F(FrameTest, AidingOutsideSearchOrUnpredictedIsNotKept)
{
    VnMeBitAid aid = Aid(kSubframeStart - 600, 20);
    aid.words[2] = 0xC0000000u; // the HOW could not be predicted
    frames.SetBitAiding(&fs, aid);
    VnMeAidPair pair{};
    EXPECT_FALSE(frames.GetBitAiding(&fs, kSubframeStart, &pair));
    EXPECT_TRUE(frames.GetBitAiding(&fs, kSubframeStart + 6000, &pair));

    frames.SetState(&fs, VnMeFrameMgr::kLock);
    frames.SetBitAiding(&fs, Aid(kSubframeStart - 600, 20));
    EXPECT_FALSE(frames.GetBitAiding(&fs, kSubframeStart, &pair));
    VnMeFrameSync sync{1, 2, 3, 4};
    EXPECT_EQ(frames.GetSync(&fs, &sync), 1);
    frames.SetState(&fs, VnMeFrameMgr::kSearch);
    EXPECT_EQ(frames.GetSync(&fs, &sync), 0);
    EXPECT_EQ(sync.svId, prn);
    EXPECT_EQ(sync.boundaryMs, 0u);
    EXPECT_EQ(sync.towS, 0u);
    EXPECT_EQ(sync.verifiedMs, 0u);
}

TEST_F(FrameTest, AidingThatStartsOnASubframeStartAsserts)
{
    EXPECT_VN_ASSERT(frames.SetBitAiding(&fs, Aid(kSubframeStart, 20)));
}

} // namespace
