// Channel manager: pools by class bits, lowest free first, release and reuse.
#include "support/engine/FakeHost.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/fakes/LogLines.h"

namespace
{

// Exercises VnMeChanMgr, whose Reserve takes class bits and hands out the lowest free channel
// among the asked pools, or kNone, and whose Release frees one. As traced here, bit 2 covers
// channels 0 to 7, bit 1 channel 8, and bit 4 yields 9 first. The first test takes a fresh manager
// per row; the others keep reserving from the fixture's one.
class ChanMgrTest : public VnTest::EngineTest
{
protected:
    VnMeChanMgr chans;
};

TEST_F(ChanMgrTest, ReservesTheLowestFreeChannelOfTheAskedPools)
{
    struct Row
    {
        u32 classBits;
        u16 expected;
    };
    const Row rows[] = {
        {0, VnMeChanMgr::kNone}, // no pool asked
        {8, VnMeChanMgr::kNone}, // unknown bits are ignored
        {1, 8},
        {4, 9},
        {2 | 4, 0},
        {1 | 2 | 4 | 0x80, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.classBits);
        VnMeChanMgr fresh;
        EXPECT_EQ(fresh.Reserve(row.classBits), row.expected);
    }
}

TEST_F(ChanMgrTest, FullPoolsFallThroughToTheOthersAsked)
{
    for (u16 ch = 0; ch < 8; ++ch)
    {
        EXPECT_EQ(chans.Reserve(2), ch);
    }
    EXPECT_EQ(chans.Reserve(2), VnMeChanMgr::kNone);
    // With 0 to 7 gone, 2|4 falls through to the bit-4 pool and gets 9, which leaves 8 for bit 1.
    EXPECT_EQ(chans.Reserve(6), 9);
    EXPECT_EQ(chans.Reserve(1), 8);
    EXPECT_EQ(chans.Reserve(1), VnMeChanMgr::kNone);
    EXPECT_EQ(chans.Reserve(7), 10);
    EXPECT_EQ(chans.Reserve(7), 11);
    EXPECT_EQ(chans.Reserve(7), VnMeChanMgr::kNone);
    EXPECT_TRUE(chans.FreeSet().IsEmpty());
}

TEST_F(ChanMgrTest, AReleasedChannelIsHandedOutAgainLowestFirst)
{
    for (u16 ch = 0; ch < 4; ++ch)
    {
        chans.Reserve(2);
    }
    // Channels 0 to 3 are held; after freeing 2 and 1 the picks run 1, 2, then 4, since 3 is still
    // taken.
    chans.Release(2);
    chans.Release(1);
    EXPECT_EQ(chans.Reserve(2), 1);
    EXPECT_EQ(chans.Reserve(2), 2);
    EXPECT_EQ(chans.Reserve(2), 4);
}

TEST_F(ChanMgrTest, ReleasingAFreeChannelChangesNothingAndBothAreLogged)
{
    logger.enableAll();
    const VnSet before = chans.FreeSet();
    chans.Release(5);
    EXPECT_EQ(chans.FreeSet().LowWord(), before.LowWord());
    EXPECT_EQ(chans.Reserve(1), 8);
    EXPECT_EQ(VnMeTest::logLines(host),
              (std::vector<std::string>{" ch 5 released\n", "ch 8 reserved\n"}));
    EXPECT_VN_ASSERT(chans.Release(64));
}

} // namespace
