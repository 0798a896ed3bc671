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
