// Ephemeris stitching: voting between candidates, weak words, complemented parity, the parity
// chain, and recovery of damaged subframes into an ephemeris.

#include <gtest/gtest.h>

#include <cstring>

#include "vnpe_ephmgr_fixture.h"
#include "vnposeng/asstmgr/vnpe_ephstitchmgr.h"

namespace
{
using VnPeTest::EphMgrTest;

const u32 kWeak = 0x40000000u;
const u32 kMissing = 0xC0000000u;

class EphStitchTest : public EphMgrTest
{
protected:
    void SetUp() override
    {
        EphMgrTest::SetUp();
        VnPeTest::EncodeEph(eph, kWeek % 1024, 100, clean);
        stitch.Reset(0);
    }
    // The subframes of frame n (HOW counts 100 + 5n ..).
    VnNavSubFrame At(u32 k, u32 n) const
    {
        VnNavSubFrame sf = clean[k];
        sf.tow += 30 * n;
        return sf;
    }
    u32 Data(u32 k, u32 word) const { return (clean[k].words[word - 1] >> 6) & 0xFFFFFFu; }

    VnNavSubFrame clean[3];
    VnPeEphStitch stitch;
};

TEST_F(EphStitchTest, WeakWordsNeedASecondVoteGoodWordsReplaceAtOnce)
{
    VnNavSubFrame sf = At(1, 0);
    ASSERT_FALSE(stitch.AddSubframe(sf, 0));
    ASSERT_EQ(stitch.GetWord(2, 5), Data(1, 5));

    // Another value of word 5 with consistent parity, received weakly.
    VnAsstEph other = eph;
    other.m0 ^= 0x5A5A5A;
    VnNavSubFrame alt[3];
    VnPeTest::EncodeEph(other, kWeek % 1024, 100, alt);
    u32 otherData = (alt[1].words[4] >> 6) & 0xFFFFFFu;
    ASSERT_NE(otherData, Data(1, 5));
    sf.words[4] = alt[1].words[4] | kWeak;
    stitch.AddSubframe(sf, 0);
    EXPECT_EQ(stitch.GetWord(2, 5), Data(1, 5));
    stitch.AddSubframe(sf, 0);
    EXPECT_EQ(stitch.GetWord(2, 5), otherData);

    // A good word takes copy 0 at once; the old value stays as the other candidate, so one
    // weak vote for it brings it back.
    sf.words[4] = clean[1].words[4];
    stitch.AddSubframe(sf, 0);
    EXPECT_EQ(stitch.GetWord(2, 5), Data(1, 5));
    sf.words[4] = alt[1].words[4] | kWeak;
    stitch.AddSubframe(sf, 0);
    EXPECT_EQ(stitch.GetWord(2, 5), otherData);
}

TEST_F(EphStitchTest, DamagedReceptionsAddUpToTheEphemeris)
{
    // Frame 0: some words lost, one with a flipped bit (parity fails), one with its parity bits
    // complemented (voted as the same word).
    VnNavSubFrame f0[3] = {At(0, 0), At(1, 0), At(2, 0)};
    f0[0].words[2] = kMissing;
    f0[1].words[5] ^= 1u << 17;
    f0[1].words[6] ^= 0x3Fu;
    f0[2].words[8] = kMissing;
    f0[2].words[2] ^= 0x3Fu; // word 3: both pairs complemented
    f0[2].words[9] ^= 0x3Fu; // word 10 likewise
    for (const VnNavSubFrame& sf : f0)
    {
        EXPECT_FALSE(stitch.AddSubframe(sf, 0));
    }
    // Frames 1 and 2: the missing words arrive weakly.
    for (u32 n = 1; n <= 2; ++n)
    {
        VnNavSubFrame f[3] = {At(0, n), At(1, n), At(2, n)};
        for (u32 k = 0; k < 3; ++k)
        {
            for (u32 w = 0; w < 10; ++w)
            {
                f[k].words[w] = f0[k].words[w] == kMissing || f0[k].words[w] != clean[k].words[w]
                                    ? clean[k].words[w] | kWeak
                                    : kMissing;
            }
        }
        bool done = false;
        for (const VnNavSubFrame& sf : f)
        {
            done = stitch.AddSubframe(sf, 1000 * n);
        }
        EXPECT_EQ(done, n == 2) << "frame " << n;
    }
    EXPECT_EQ(stitch.GetStatus(), 7);
    for (u32 k = 0; k < 3; ++k)
    {
        for (u32 w = 3; w <= 10; ++w)
        {
            EXPECT_EQ(stitch.GetWord(k + 1, w), Data(k, w)) << k + 1 << "/" << w;
        }
    }
}

TEST_F(EphStitchTest, SubframeOneIsCompleteWithoutItsReservedWords)
{
    VnNavSubFrame sf1 = At(0, 0);
    sf1.words[3] = sf1.words[4] = sf1.words[5] = kMissing;
    stitch.AddSubframe(sf1, 0);
    stitch.AddSubframe(At(1, 0), 0);
    EXPECT_TRUE(stitch.AddSubframe(At(2, 0), 0));
}

TEST_F(EphStitchTest, NewIodeLimitsTheCountsOfOlderWords)
{
    for (u32 k = 0; k < 3; ++k)
    {
        stitch.AddSubframe(At(k, 0), 0);
    }
    ASSERT_EQ(stitch.GetStatus(), 7);
    // A new upload: subframe 2 of the next frame carries another IODE. The words of the old
    // subframes 1 and 3 drop to a single vote, so nothing is released until they are heard again.
    VnAsstEph next = eph;
    next.iodc = (eph.iodc + 1) & 0xFF;
    VnNavSubFrame fresh[3];
    VnPeTest::EncodeEph(next, kWeek % 1024, 105, fresh);
    EXPECT_FALSE(stitch.AddSubframe(fresh[1], 1000));
    EXPECT_FALSE(stitch.AddSubframe(fresh[2], 1000));
    EXPECT_FALSE(stitch.AddSubframe(fresh[0], 1000));
    // Adopting the new IODE limited subframe 2's words as well: it must be heard once more.
    EXPECT_TRUE(stitch.AddSubframe(fresh[1], 1000));
    EXPECT_EQ(stitch.GetWord(1, 8) >> 16, next.iodc & 0xFF);
}

TEST_F(EphStitchTest, WeakIodeVotesPoolWhenNoneIsSureAlone)
{
    const u32 iodeWord[3] = {7, 2, 9}; // words 8, 3 and 10 of subframes 1, 2 and 3
    // Frame 0: every word good but the IODE words, which arrive weakly. No IODE cell holds two
    // votes; subframes 1 and 2 agree on the IODE together, so it is known from then on.
    for (u32 k = 0; k < 3; ++k)
    {
        VnNavSubFrame sf = At(k, 0);
        sf.words[iodeWord[k]] |= kWeak;
        EXPECT_FALSE(stitch.AddSubframe(sf, 0));
    }
    // Frame 1 repeats only the IODE words. The known IODE is confirmed, nothing is limited, and
    // the second votes complete the subframes. (Had the IODE first become known here, every word
    // not heard in this frame would have dropped to one vote.)
    bool done = false;
    for (u32 k = 0; k < 3; ++k)
    {
        VnNavSubFrame sf = At(k, 1);
        for (u32 w = 2; w < 10; ++w)
        {
            sf.words[w] = w == iodeWord[k] ? sf.words[w] | kWeak : kMissing;
        }
        done = stitch.AddSubframe(sf, 1000);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(stitch.GetStatus(), 7);
    EXPECT_EQ(stitch.GetWord(2, 3), Data(1, 3));
}

TEST_F(EphStitchTest, ABrokenParityChainIsNotReleasedUntilTheRightWordReturns)
{
    for (u32 k = 0; k < 3; ++k)
    {
        stitch.AddSubframe(At(k, 0), 0);
    }
    ASSERT_EQ(stitch.GetStatus(), 7);
    // A good word 5 of another upload whose last two bits, plain or complemented, do not lead
    // into word 6: the chain breaks there.
    const u32 leadIn = clean[1].words[4] & 3u;
    u32 broken = 0;
    for (u32 flip = 1; flip < 64 && broken == 0; ++flip)
    {
        VnAsstEph other = eph;
        other.m0 ^= flip << 8;
        VnNavSubFrame alt[3];
        VnPeTest::EncodeEph(other, kWeek % 1024, 100, alt);
        const u32 pair = alt[1].words[4] & 3u;
        if (pair != leadIn && pair != (leadIn ^ 3u))
        {
            broken = alt[1].words[4];
        }
    }
    ASSERT_NE(broken, 0u);
    VnNavSubFrame sf = At(1, 1);
    sf.words[4] = broken;
    EXPECT_FALSE(stitch.AddSubframe(sf, 1000));
    EXPECT_EQ(stitch.GetStatus() & 2, 0);
    // The same word again does not mend the chain; the right word, even weakly, does.
    EXPECT_FALSE(stitch.AddSubframe(sf, 1000));
    EXPECT_EQ(stitch.GetStatus() & 2, 0);
    sf.words[4] = clean[1].words[4] | kWeak;
    EXPECT_TRUE(stitch.AddSubframe(sf, 1000));
    EXPECT_EQ(stitch.GetStatus(), 7);
    EXPECT_EQ(stitch.GetWord(2, 5), Data(1, 5));
}

TEST_F(EphStitchTest, AChainFromAPreviousPairOtherThan00CostsEveryWordAVote)
{
    stitch.AddSubframe(At(0, 0), 0);
    stitch.AddSubframe(At(2, 0), 0);
    ASSERT_EQ(stitch.GetStatus(), 5);
    // Subframe 2 re-encoded as if the HOW had ended in 11: every word chains into the next, word
    // 10 ends in 00 through other free bits, but the chain does not start from 00.
    VnNavSubFrame chained = At(1, 0);
    u32 prev = 3;
    for (u32 w = 2; w < 10; ++w)
    {
        const u32 data = clean[1].words[w] >> 6;
        u32 word = 0;
        for (u32 t = 0; t < (w == 9 ? 4u : 1u); ++t)
        {
            const u32 data24 = w == 9 ? (data & ~3u) | t : data;
            word = data24 << 6 | VnPeTest::NavParity(prev << 30 | data24 << 6);
            if ((word & 3u) == 0)
            {
                break;
            }
        }
        ASSERT_TRUE(w != 9 || (word & 3u) == 0);
        chained.words[w] = word;
        prev = word & 3u;
    }
    ASSERT_NE(chained.words[9], clean[1].words[9]);
    EXPECT_FALSE(stitch.AddSubframe(chained, 0));
    EXPECT_EQ(stitch.GetStatus(), 5);
    // The right word 10 alone would mend the chain, but its words were left one vote each: they
    // must all be heard again, and a weak hearing is enough.
    VnNavSubFrame last = At(1, 0);
    for (u32 w = 2; w < 9; ++w)
    {
        last.words[w] = kMissing;
    }
    EXPECT_FALSE(stitch.AddSubframe(last, 0));
    VnNavSubFrame again = At(1, 0);
    for (u32 w = 2; w < 10; ++w)
    {
        again.words[w] = w < 9 ? again.words[w] | kWeak : kMissing;
    }
    EXPECT_TRUE(stitch.AddSubframe(again, 0));
    EXPECT_EQ(stitch.GetStatus(), 7);
    for (u32 w = 3; w <= 10; ++w)
    {
        EXPECT_EQ(stitch.GetWord(2, w), Data(1, w)) << w;
    }
}

TEST_F(EphStitchTest, ManagerTakesTheStitchedEphemeris)
{
    SetTimeAt(eph.toe * 16 - 600);
    std::vector<VnNavSubFrame> frame;
    VnNavSubFrame sf[3];
    VnPeTest::EncodeEph(eph, kWeek % 1024, (eph.toe * 16) / 6 + 1, sf);
    sf[1].words[3] |= kWeak; // a weak but right word counts once
    sf[1].words[4] = kMissing;
    for (VnNavSubFrame& s : sf)
    {
        parser.Parse(&s);
    }
    EXPECT_FALSE(mgr.IsPresent(prn));
    VnPeTest::EncodeEph(eph, kWeek % 1024, (eph.toe * 16) / 6 + 6, sf);
    sf[1].words[3] |= kWeak;
    for (VnNavSubFrame& s : sf)
    {
        parser.Parse(&s);
    }
    ASSERT_TRUE(mgr.IsPresent(prn));
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    EXPECT_EQ(back.m0, eph.m0);
    EXPECT_EQ(back.deltaN, eph.deltaN);
    logger.enableAll();
    host.clearLog();
    mgr.LogStitchStatus(LOG_DEV01 + LOG_INFO);
    // The words were taken at subframe 2 of the second frame and the element reset: only the
    // subframe 3 heard since is verified again.
    EXPECT_NE(host.logText().find("VN101 00000000 00000000 00000001\n"), std::string::npos)
        << host.logText();
}

} // namespace
