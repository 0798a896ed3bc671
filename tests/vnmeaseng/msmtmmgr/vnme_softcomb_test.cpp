// Soft combining: counters from both streams, the hard decision and the flip search.

#include <gtest/gtest.h>

#include "support/navdata/vnpe_navenc.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"
#include "vnmeaseng/msmtmmgr/vnme_softcomb.h"

namespace
{
// Matches PositionOf(2, 2) in the position test below, so every counter this fixture touches sits
// in that position's block.
const int kPos = 5; // subframe 2 word 3
const u32 kAll = 0xFFFFFFFFu;

// A valid slot: a data word after a word that ended in 00.
u32 ValidSlot(u32 data24)
{
    // The top two bits stay 0, standing for a previous word that ended in D29* = D30* = 0, so the
    // 24 data bits in bits 29..6 go out uninverted and the parity is computed straight over them.
    return data24 << 6 | VnPeTest::NavParity(data24 << 6);
}

// Transition j is the XOR of slot bits 31 - j and 30 - j, so a slot and its complement give the
// same transitions; for example, 0x80000000 has transition 0 equal to 1 and all the others 0.
u32 Transition(u32 slot, u32 j)
{
    return ((slot >> (31 - j)) ^ (slot >> (30 - j))) & 1u;
}

// Inverts bits j + 1 .. k of a slot (flipping transitions j and k).
u32 Between(u32 j, u32 k)
{
    // Worked case j = 0, k = 2: kAll >> 1 is 0x7FFFFFFF and ~(kAll >> 3) is 0xE0000000, giving
    // 0x60000000, which is bits 30 and 29. When k is 31 or more the second mask becomes all ones,
    // which avoids a 32-bit shift.
    return (kAll >> (j + 1)) & ~(k >= 31 ? 0u : kAll >> (k + 1));
}

class SoftCombTest : public testing::Test
{
protected:
    void SetCounter(u32 j, i32 value)
    {
        // The counters are 4-bit signed nibbles, eight to a u32, indexed by position *
        // VNME_SOFT_TRANSITIONS + j; for example, n = 13 lands in word 1 at shift 20.
        const u32 n = kPos * VNME_SOFT_TRANSITIONS + j;
        const u32 shift = (n % 8) * 4;
        // Only the low nibble is kept, so -7 is stored as 0x9 and the other seven counters in the
        // word are left as they were.
        fs.soft[n / 8] = (fs.soft[n / 8] & ~(0xFu << shift)) | (static_cast<u32>(value) & 0xFu)
                                                                   << shift;
    }
    // Counters that follow a slot firmly, except at the given transitions.
    void Learn(u32 slot, std::initializer_list<u32> unsure)
    {
        for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
        {
            // Plus or minus 7 is the saturated value reached in the first test, so these counters
            // are as firm as Update can make them.
            SetCounter(j, Transition(slot, j) ? 7 : -7);
        }
        for (u32 j : unsure)
        {
            SetCounter(j, 0);
        }
    }

    VnMeFrameState fs{};
    // With no stream input, Choose can only go by the counters.
    const VnMeSlotInput none[VNME_STREAMS] = {};
};

TEST_F(SoftCombTest, CountersFollowBothStreamsAndSaturate)
{
    const u32 x = ValidSlot(0x5A3C96u);
    const VnMeSlotInput strongA[VNME_STREAMS] = {{x, kAll, kAll}, {}};
    const VnMeSlotInput weakB[VNME_STREAMS] = {{}, {~x, kAll, 0}}; // polarity does not matter
    VnMeSoftComb::Update(&fs, kPos, strongA);
    // A stream whose second and third masks are both full moves the counter by 2, and the weak
    // stream with an empty third mask moves it by 1. That gives 2 and then 3, and the four further
    // strong updates would reach 11 but stop at 7.
    EXPECT_EQ(VnMeSoftComb::Counter(&fs, kPos, 0), Transition(x, 0) ? 2 : -2);
    VnMeSoftComb::Update(&fs, kPos, weakB);
    EXPECT_EQ(VnMeSoftComb::Counter(&fs, kPos, 0), Transition(x, 0) ? 3 : -3);
    for (int i = 0; i < 4; ++i)
    {
        VnMeSoftComb::Update(&fs, kPos, strongA);
    }
    EXPECT_EQ(VnMeSoftComb::Counter(&fs, kPos, 0), Transition(x, 0) ? 7 : -7);
    // The hard decision follows transitions and so may come out in either polarity; Decode brings
    // both sides upright.
    EXPECT_EQ(VnMeNavWord::Decode(VnMeSoftComb::HardDecision(&fs, kPos)), VnMeNavWord::Decode(x));
    EXPECT_EQ(VnMeSoftComb::Counter(&fs, kPos + 1, 0), 0); // other positions untouched
}

TEST_F(SoftCombTest, OnePassingCombinationIsTakenTwoAreErased)
{
    const u32 x = ValidSlot(0x1234ABu);
    // One unsure transition whose flip breaks parity: only the word itself passes.
    u32 lone = 0;
    // Flipping every bit after index lone changes transition lone alone. The loop stops at the
    // first such flip that fails parity, so a zero counter there leaves x as the only passing
    // choice, and x is marked kWeak.
    while (VnMeNavWord::PassesParity(x ^ (kAll >> (lone + 1))))
    {
        ++lone;
    }
    Learn(x, {lone});
    EXPECT_EQ(VnMeSoftComb::Choose(&fs, kPos, none), VnMeNavWord::Decode(x) | VnMeNavWord::kWeak);

    // Two unsure transitions whose joint flip gives another valid word: ambiguous.
    bool found = false;
    for (u32 j = 0; j < 31 && !found; ++j)
    {
        for (u32 k = j + 1; k < 31 && !found; ++k)
        {
            if (VnMeNavWord::PassesParity(x ^ Between(j, k)))
            {
                // Zeroing both counters lets Choose flip this pair. Because that joint flip also
                // passes parity, two words qualify.
                Learn(x, {j, k});
                found = true;
            }
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(VnMeSoftComb::Choose(&fs, kPos, none), VnMeNavWord::kErasure);
}

TEST_F(SoftCombTest, NothingLearnedGivesAnErasure)
{
    EXPECT_EQ(VnMeSoftComb::Choose(&fs, kPos, none), VnMeNavWord::kErasure);
}

TEST_F(SoftCombTest, CountersDecideBetweenTwoGoodWords)
{
    const u32 x = ValidSlot(0x1234ABu);
    // Differs from x only in its low data bits; the ASSERT checks that the two decoded words
    // really differ.
    const u32 y = ValidSlot(0x1234AAu & 0xFFFFFCu);
    ASSERT_NE(VnMeNavWord::Decode(x), VnMeNavWord::Decode(y));
    Learn(y, {});
    const VnMeSlotInput both[VNME_STREAMS] = {{x, kAll, kAll}, {y, kAll, kAll}};
    // With equal inputs from both streams, counters learned from y settle the choice.
    EXPECT_EQ(VnMeSoftComb::Choose(&fs, kPos, both), VnMeNavWord::Decode(y));
    const VnMeSlotInput moreGoodInA[VNME_STREAMS] = {{x, kAll, kAll}, {y, kAll, kAll >> 1}};
    // Clearing one bit of stream B's third mask leaves A with more marked bits, and A's word wins
    // even though the counters follow y.
    EXPECT_EQ(VnMeSoftComb::Choose(&fs, kPos, moreGoodInA), VnMeNavWord::Decode(x));
}

TEST(SoftCombPositions, RepeatingWordsAndIssueWords)
{
    // Positions skip words: subframe 1 word 2 is 0 and its word 9 is 4, word 3 has no position,
    // and subframe 4 has none at all.
    EXPECT_EQ(VnMeSoftComb::PositionOf(1, 2), 0);
    EXPECT_EQ(VnMeSoftComb::PositionOf(1, 3), VnMeSoftComb::kNoPosition);
    EXPECT_EQ(VnMeSoftComb::PositionOf(1, 9), 4);
    EXPECT_EQ(VnMeSoftComb::PositionOf(2, 2), 5);
    EXPECT_EQ(VnMeSoftComb::PositionOf(3, 9), 20);
    EXPECT_EQ(VnMeSoftComb::PositionOf(3, 1), VnMeSoftComb::kNoPosition);
    EXPECT_EQ(VnMeSoftComb::PositionOf(4, 5), VnMeSoftComb::kNoPosition);
    EXPECT_TRUE(VnMeSoftComb::IsIodWord(1, 7));
    EXPECT_TRUE(VnMeSoftComb::IsIodWord(2, 2));
    EXPECT_TRUE(VnMeSoftComb::IsIodWord(3, 9));
    EXPECT_FALSE(VnMeSoftComb::IsIodWord(3, 2));
}

} // namespace
