// Frame lock on real broadcast subframes: delivered records, polarity, two streams, soft
// combining, the issue-of-data watch, lost locks and time jumps.

#include "FrameFixture.h"

#include <cstring>

namespace
{
using VnMeTest::FrameTest;

class FrameToEphTest : public FrameTest, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        settings.SetFeature1(GetParam() ? 1 : 0); // ephemeris stitching on or off
    }
};

TEST_P(FrameToEphTest, OneStreamFramesAndDeliversTheEphemeris)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 15);
    VnPeTest::NavBitStream s(sent, kStartMs + 130); // framing starts mid-subframe
    Feed(s, 130, s.size());
    // All but the first, whose TLM came before the reports, and the last, whose final report
    // waits for the next.
    ASSERT_EQ(pe.subframes.size(), 13u);
    for (const VnNavSubFrame& got : pe.subframes)
    {
        const u32 k = got.tow / 6 - firstTow;
        ASSERT_LT(k, sent.size());
        ExpectDelivered(got, sent[k], kStartMs + 130 + 6000 * (k + 1));
    }
    VnAsstEph back{};
    ASSERT_TRUE(mgr.GetAsstEph(prn - 1, &back));
    back.predicted = eph.predicted;
    back.unused = eph.unused;
    EXPECT_EQ(std::memcmp(&back, &eph, sizeof(back)), 0);
    EXPECT_TRUE(mgr.IsConfirmed(prn)); // the second frame confirmed it
    VnMeFrameSync sync{};
    EXPECT_EQ(frames.GetSync(&fs, &sync), 2);
    EXPECT_EQ(sync.towS, sent[14].tow); // the last subframe, still being assembled
}

INSTANTIATE_TEST_SUITE_P(Stitching, FrameToEphTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "On" : "Off"; });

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

namespace
{
using VnMeTest::FrameTest;

// Bit index of data bit d (1..30) of word w (0..9) of subframe k of a stream.
size_t BitOf(size_t k, u32 w, u32 d)
{
    return k * 300 + w * 30 + d - 1;
}

const VnNavSubFrame* Find(const std::vector<VnNavSubFrame>& got, u32 tow)
{
    for (const VnNavSubFrame& s : got)
    {
        if (s.tow == tow)
        {
            return &s;
        }
    }
    return nullptr;
}

TEST_F(FrameTest, StreamsThatDisagreeGiveTheWordThatPassesParity)
{
    // Subframe 4 (a page, no soft combining) carries one bit error in one stream.
    const u32 tow4 = firstTow + 3;
    for (bool errorInA : {true, false})
    {
        SCOPED_TRACE(errorInA ? "error in A" : "error in B");
        pe.subframes.clear();
        frames.InitSv(&fs, static_cast<u8>(prn), &frames, nullptr);
        std::vector<VnNavSubFrame> sent = Subframes(firstTow, 6);
        VnPeTest::NavBitStream a(sent, kStartMs);
        VnPeTest::NavBitStream b(sent, kStartMs);
        (errorInA ? a : b).flip(BitOf(3, 4, 7));
        FeedBoth(a, b, 0, a.size());
        const VnNavSubFrame* got = Find(pe.subframes, tow4 * 6);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->words[4], VnPeTest::DeliveredWord(sent[3], 4));
    }
}

TEST_F(FrameTest, StatusBitsMarkWeakAndFailedWords)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 6);
    VnPeTest::NavBitStream s(sent, kStartMs);
    for (u32 d = 1; d <= 4; ++d)
    {
        s.markWeak(BitOf(3, 5, d)); // four weak bits: 28 good in the slot
    }
    s.markWeak(BitOf(3, 6, 10)); // one weak bit: still reliable
    s.flip(BitOf(3, 7, 12));     // a bit error: parity fails
    Feed(s, 0, s.size());
    const VnNavSubFrame* got = Find(pe.subframes, (firstTow + 3) * 6);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->words[5], VnPeTest::DeliveredWord(sent[3], 5) | VnMeNavWord::kWeak);
    EXPECT_EQ(got->words[6], VnPeTest::DeliveredWord(sent[3], 6));
    EXPECT_EQ(got->words[7] & VnMeNavWord::kStatusBits, VnMeNavWord::kParityFailed);
    EXPECT_EQ(got->words[7] & VnMeNavWord::kWordBits,
              VnPeTest::DeliveredWord(sent[3], 7) ^ (1u << (30 - 12)));
    EXPECT_LT(stats.GetPfmData().parityPassed, stats.GetPfmData().parityChecked);
}

TEST_F(FrameTest, SoftCombiningRebuildsADamagedRepeatedWord)
{
    // Two frames: subframe 2's word 5 comes clean first, then with a bit error.
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 10);
    VnPeTest::NavBitStream s(sent, kStartMs);
    s.flip(BitOf(6, 4, 9)); // the second copy of subframe 2
    Feed(s, 0, s.size());
    const VnNavSubFrame* first = Find(pe.subframes, sent[1].tow);
    const VnNavSubFrame* second = Find(pe.subframes, sent[6].tow);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->words[4], VnPeTest::DeliveredWord(sent[1], 4));
    EXPECT_EQ(second->words[4], VnPeTest::DeliveredWord(sent[6], 4) | VnMeNavWord::kWeak);
    // Without the first copy there is nothing to combine with: the word is erased.
    pe.subframes.clear();
    frames.InitSv(&fs, static_cast<u8>(prn), &frames, nullptr);
    Feed(s, 1190, s.size());
    const VnNavSubFrame* alone = Find(pe.subframes, sent[6].tow);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->words[4], VnMeNavWord::kErasure);
}

TEST_F(FrameTest, NewIssueOfDataClearsTheStore)
{
    VnAsstEph next = eph;
    next.iodc = (eph.iodc + 1) & 0xFF;
    next.crs += 40;
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 5);
    std::vector<VnNavSubFrame> later = Subframes(firstTow + 5, 5, &next);
    sent.insert(sent.end(), later.begin(), later.end());
    for (bool weak : {false, true})
    {
        SCOPED_TRACE(weak ? "weak" : "clean");
        pe.subframes.clear();
        frames.InitSv(&fs, static_cast<u8>(prn), &frames, nullptr);
        VnPeTest::NavBitStream s(sent, kStartMs);
        if (weak)
        {
            for (u32 d = 1; d <= 4; ++d)
            {
                s.markWeak(BitOf(5, 7, d)); // the first sighting, subframe 1's IODC, is weak
            }
        }
        Feed(s, 0, s.size());
        EXPECT_EQ(fs.iod, next.iodc & 0xFFu); // at the latest with subframe 2's copy
        const VnNavSubFrame* sf1 = Find(pe.subframes, sent[5].tow);
        const VnNavSubFrame* sf2 = Find(pe.subframes, sent[6].tow);
        ASSERT_NE(sf1, nullptr);
        ASSERT_NE(sf2, nullptr);
        EXPECT_EQ(sf1->words[7], weak ? static_cast<u32>(VnMeNavWord::kErasure)
                                      : VnPeTest::DeliveredWord(sent[5], 7));
        EXPECT_EQ(sf2->words[2], VnPeTest::DeliveredWord(sent[6], 2));
        EXPECT_EQ(sf2->words[3], VnPeTest::DeliveredWord(sent[6], 3));
    }
}

TEST_F(FrameTest, ErasedSubframesAreNotDeliveredOneGoodWordIs)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 8);
    VnPeTest::NavBitStream s(sent, kStartMs);
    Feed(s, 0, 1200); // subframes up to the fourth
    // The fifth: reports whose bits may not be used in lock; the sixth: only its last word.
    for (size_t b = 1200; b < 1500; b += 50)
    {
        VnMeNavBits r = s.report(static_cast<u16>(prn), b, 50, true);
        r.flags &= ~static_cast<u32>(VnMeNavBits::kLockUsable);
        frames.AddBits(&fs, r);
    }
    Feed(s, 1500 + 268, s.size());
    EXPECT_EQ(Find(pe.subframes, sent[4].tow), nullptr);
    const VnNavSubFrame* one = Find(pe.subframes, sent[5].tow);
    ASSERT_NE(one, nullptr);
    for (u32 w = 0; w < 9; ++w)
    {
        EXPECT_EQ(one->words[w], VnMeNavWord::kErasure) << w;
    }
    EXPECT_EQ(one->words[9], VnPeTest::DeliveredWord(sent[5], 9));
    ExpectDelivered(*Find(pe.subframes, sent[6].tow), sent[6], kStartMs + 7 * 6000);
}

TEST_F(FrameTest, ManyFailedWordsBeforeVerificationDropTheLock)
{
    // Framed on a page's HOW with a weak TLM, so nothing verifies the lock before the next page;
    // then words 3.. of the first page fail parity.
    for (u32 bad : {5u, 6u})
    {
        SCOPED_TRACE(bad);
        pe.subframes.clear();
        VnMeFrameMgr fresh(&pe, &stats); // no timing learned yet
        frames.Release(&fs);
        fresh.InitSv(&fs, static_cast<u8>(prn), &fresh, nullptr);
        std::vector<VnNavSubFrame> sent = Subframes(firstTow + 3, 3);
        VnPeTest::NavBitStream s(sent, kStartMs);
        for (u32 d = 1; d <= 4; ++d)
        {
            s.markWeak(BitOf(1, 0, d + 10));
        }
        for (u32 w = 2; w < 2 + bad; ++w)
        {
            s.flip(BitOf(1, w, 5));
        }
        for (size_t b = 270; b < 620; b += 50)
        {
            fresh.AddBits(&fs, s.report(static_cast<u16>(prn), b, 50, true));
        }
        fresh.AddBits(&fs, s.report(static_cast<u16>(prn), 620, 20, true)); // the page ends
        EXPECT_EQ(fs.state, bad > 5 ? VnMeFrameMgr::kSearch : VnMeFrameMgr::kLock);
        // The page waits for the lock's verification, or went with the lock.
        EXPECT_TRUE(pe.subframes.empty());
        EXPECT_EQ(fs.unverifiedCount, bad > 5 ? 0u : 1u);
        if (bad <= 5)
        {
            // The next page's HOW verifies the lock and the waiting page goes out.
            for (size_t b = 640; b < 720; b += 40)
            {
                fresh.AddBits(&fs, s.report(static_cast<u16>(prn), b, 40, true));
            }
            ASSERT_EQ(pe.subframes.size(), 1u);
            EXPECT_EQ(pe.subframes[0].tow, sent[1].tow);
            EXPECT_EQ(pe.subframes[0].localTime, kStartMs + 2 * 6000);
            EXPECT_EQ(fs.unverifiedCount, 0u);
        }
        fresh.Release(&fs);
        frames.InitSv(&fs, static_cast<u8>(prn), &frames, nullptr);
    }
}

TEST_F(FrameTest, AnUnverifiedLockHandsOnItsLatestFrameOnceVerified)
{
    // Framed on the first subframe's HOW (no timing learned, so only a later HOW verifies); the
    // HOWs of the next six are weak, the eighth's verifies. Of the seven subframes that waited,
    // the latest five go out, in order, before anything newer.
    const u32 kWeakHows = 6;
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, kWeakHows + 3);
    VnPeTest::NavBitStream s(sent, kStartMs);
    for (u32 k = 1; k <= kWeakHows; ++k)
    {
        for (u32 d = 1; d <= 4; ++d)
        {
            s.markWeak(BitOf(k, 1, d + 10)); // 28 good bits in the slot
        }
    }
    const size_t verifyingHowEnd = (kWeakHows + 1) * 300 + 60;
    Feed(s, 0, verifyingHowEnd);
    EXPECT_TRUE(pe.subframes.empty());
    EXPECT_EQ(fs.unverifiedCount, VNME_UNVERIFIED_SUBFRAMES);
    Feed(s, verifyingHowEnd, s.size());
    ASSERT_GE(pe.subframes.size(), VNME_UNVERIFIED_SUBFRAMES + 1u);
    for (u32 i = 0; i <= VNME_UNVERIFIED_SUBFRAMES; ++i)
    {
        const u32 k = kWeakHows + 1 - VNME_UNVERIFIED_SUBFRAMES + i;
        EXPECT_EQ(pe.subframes[i].tow, sent[k].tow) << i;
        EXPECT_EQ(pe.subframes[i].localTime, kStartMs + 6000 * (k + 1)) << i;
    }
}

} // namespace

namespace
{
using VnMeTest::FrameTest;

TEST_F(FrameTest, TwoGoodWordsThatDisagreeGoOutBoth)
{
    // Both streams pass parity in word 10 of a page, with different words of equal strength.
    std::vector<VnNavSubFrame> a = Subframes(firstTow, 6);
    std::vector<VnNavSubFrame> b = a;
    u32 data[10];
    for (u32 w = 0; w < 10; ++w)
    {
        data[w] = (a[3].words[w] >> 6) & 0xFFFFFFu;
    }
    data[9] ^= 0x010000u;
    b[3] = VnPeTest::EncodeSubframe(static_cast<u16>(prn), a[3].id, a[3].tow / 6, data);
    VnPeTest::NavBitStream sa(a, kStartMs);
    VnPeTest::NavBitStream sb(b, kStartMs);
    FeedBoth(sa, sb, 0, sa.size());
    std::vector<const VnNavSubFrame*> page;
    for (const VnNavSubFrame& s : pe.subframes)
    {
        if (s.tow == a[3].tow)
        {
            page.push_back(&s);
        }
    }
    ASSERT_EQ(page.size(), 2u);
    // First stream A's word alone, then the subframe with stream B's word.
    for (u32 w = 0; w < 9; ++w)
    {
        EXPECT_EQ(page[0]->words[w], VnMeNavWord::kErasure);
        EXPECT_EQ(page[1]->words[w], VnPeTest::DeliveredWord(a[3], w));
    }
    EXPECT_EQ(page[0]->words[9], VnPeTest::DeliveredWord(a[3], 9) | VnMeNavWord::kWeak);
    EXPECT_EQ(page[1]->words[9], VnPeTest::DeliveredWord(b[3], 9) | VnMeNavWord::kWeak);
}

} // namespace
