// Frame lock on real broadcast subframes: delivered records, polarity, two streams, soft
// combining, the issue-of-data watch, lost locks and time jumps.

#include "FrameFixture.h"

namespace
{
using VnMeTest::FrameTest;

TEST_F(FrameTest, OneStreamFramesAndDeliversTheEphemeris)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 10);
    VnPeTest::NavBitStream s(sent, kStartMs);
    Feed(s, 0, s.size());
    ASSERT_GE(pe.subframes.size(), 8u);
    for (const VnNavSubFrame& got : pe.subframes)
    {
        const u32 k = got.tow / 6 - firstTow;
        ASSERT_LT(k, sent.size());
        ExpectDelivered(got, sent[k], kStartMs + 6000 * (k + 1));
    }
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.sqrtA, eph.sqrtA);
    EXPECT_EQ(back.m0, eph.m0);
    VnMeFrameSync sync{};
    EXPECT_EQ(frames.GetSync(&fs, &sync), 2);
}

} // namespace

namespace
{
using VnMeTest::FrameTest;

TEST_F(FrameTest, InvertedStreamDeliversTheSameWords)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 8);
    VnPeTest::NavBitStream s(sent, kStartMs);
    s.invert();
    Feed(s, 0, s.size());
    ASSERT_GE(pe.subframes.size(), 6u);
    for (const VnNavSubFrame& got : pe.subframes)
    {
        const u32 k = got.tow / 6 - firstTow;
        ASSERT_LT(k, sent.size());
        ExpectDelivered(got, sent[k], kStartMs + 6000 * (k + 1));
    }
}

TEST_F(FrameTest, TwoStreamsOfTheSameBitsGiveOneSubframeEach)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 8);
    VnPeTest::NavBitStream a(sent, kStartMs);
    VnPeTest::NavBitStream b(sent, kStartMs);
    b.invert(); // the other tracking path may sit on the other phase
    FeedBoth(a, b, 0, a.size());
    ASSERT_GE(pe.subframes.size(), 6u);
    u32 previousTow = 0;
    for (const VnNavSubFrame& got : pe.subframes)
    {
        EXPECT_NE(got.tow, previousTow); // no subframe twice
        previousTow = got.tow;
        const u32 k = got.tow / 6 - firstTow;
        ExpectDelivered(got, sent[k], kStartMs + 6000 * (k + 1));
    }
    // Every word slot of both streams counts one parity check.
    EXPECT_GT(stats.GetPfmData().parityChecked, 60u);
    EXPECT_EQ(stats.GetPfmData().parityPassed, stats.GetPfmData().parityChecked);
}

TEST_F(FrameTest, TimeJumpPadsTheOpenSubframeAndAdvancesTheCount)
{
    // Lock near the end of the week, then lose 3.5 subframes of reports.
    const u32 tow0 = 100800 - 4;
    std::vector<VnNavSubFrame> sent = Subframes(tow0, 12);
    VnPeTest::NavBitStream s(sent, kStartMs);
    Feed(s, 0, 750); // locked in subframe 2, 150 bits into subframe 3
    ASSERT_EQ(fs.state, VnMeFrameMgr::kLock);
    pe.subframes.clear();
    Feed(s, 1790, s.size()); // from just before subframe 7 (count 2) on
    ASSERT_FALSE(pe.subframes.empty());
    const VnNavSubFrame& padded = pe.subframes[0];
    EXPECT_EQ(padded.tow, ((tow0 + 2) % 100800) * 6); // the open subframe, rest erased
    for (u32 w = 5; w < 10; ++w)
    {
        EXPECT_EQ(padded.words[w], VnMeNavWord::kErasure);
    }
    EXPECT_EQ(padded.words[0], VnPeTest::DeliveredWord(sent[2], 0));
    const VnNavSubFrame& next = pe.subframes[1];
    EXPECT_EQ(next.tow, 2u * 6); // across the week's end
    ExpectDelivered(next, sent[6], kStartMs + 6000 * 7);
    VnMeFrameSync sync{};
    EXPECT_EQ(frames.GetSync(&fs, &sync), 2);
}

} // namespace
