// Word checks (parity, telemetry, hand-over), bit-time arithmetic and the three-flag bit store.

#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_navenc.h"
#include "vnmeaseng/msmtmmgr/vnme_flagbits.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{
using namespace VnMeNavWord;

// Word 3 of a real-looking subframe as a slot: D29* D30* = 0 after a hand-over word.
u32 Slot(u32 data24, u32 previous)
{
    return previous << 30 | data24 << 6 | VnPeTest::NavParity(previous << 30 | data24 << 6);
}

// On the air the data bits follow D30*; the slot holds them as sent.
u32 SentSlot(u32 data24, u32 previous)
{
    u32 s = Slot(data24, previous);
    return (previous & 1u) ? s ^ 0x3FFFFFC0u : s;
}

TEST(NavWordParity, EachParityBitIsChecked)
{
    for (u32 previous = 0; previous < 4; ++previous)
    {
        const u32 slot = SentSlot(0x5A3C96u, previous);
        SCOPED_TRACE(previous);
        EXPECT_TRUE(PassesParity(slot));
        EXPECT_TRUE(PassesParity(~slot)); // either polarity
        for (u32 p = 0; p < 6; ++p)
        {
            EXPECT_FALSE(PassesParity(slot ^ (1u << p))) << "parity bit D" << 30 - p;
        }
        EXPECT_FALSE(PassesParity(slot ^ (1u << 20))); // a data bit
    }
}

TEST(NavWordTlm, PreambleInEitherPolarity)
{
    struct Case
    {
        const char* name;
        u32 slot;
        bool tlm;
    } cases[] = {
        {"plain", 0x22C00000u | 0x12345u, true},
        {"inverted", ~(0x22C00000u | 0x12345u), true},
        {"D30* set", 0x62C00000u, false},
        {"other preamble", 0x22800000u, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTlm(c.slot), c.tlm);
    }
}

TEST(NavWordHow, CountIdAndTail)
{
    auto how = [](u32 tow, u32 id, u32 tail) { return tow << 13 | id << 8 | tail; };
    struct Case
    {
        const char* name;
        u32 slot;
        bool valid;
        u32 tow;
    } cases[] = {
        {"subframe 1", how(1, 1, 0), true, 1},
        {"count 12 is subframe 2, not 3", how(12, 3, 0), false, 12},
        {"count 12 subframe 2", how(12, 2, 0), true, 12},
        {"last count of the week", how(100799, 4, 0), true, 100799},
        {"count beyond the week", how(100800, 1, 0), false, 100800},
        {"tail 01", how(1, 1, 1), false, 1},
        {"complemented", ~how(7, 2, 0), true, 7},
        {"after D30* = 1", (how(7, 2, 0) ^ 0x3FFFFFC0u) | 0x40000000u, true, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        How h = DecodeHow(c.slot);
        EXPECT_EQ(h.valid, c.valid);
        EXPECT_EQ(h.towCount, c.tow);
    }
}

TEST(NavWordDecode, UprightAfterD30)
{
    EXPECT_EQ(Decode(0x12345678u & 0x3FFFFFFFu), 0x12345678u & 0x3FFFFFFFu);
    EXPECT_EQ(Decode(0x40000000u | 0x00000F0Fu), 0x3FFFF0F0u);
}

TEST(BitTime, OffsetsTolerancesConsistency)
{
    EXPECT_EQ(VnMeBitTime::Offset(609), 30);
    EXPECT_EQ(VnMeBitTime::Offset(-609), -30);
    EXPECT_EQ(VnMeBitTime::Offset(6000 * 3 + 40), 2); // whole subframes fall away
    EXPECT_EQ(VnMeBitTime::Tolerance(0), 1u);
    EXPECT_EQ(VnMeBitTime::Tolerance(600000), 2u);  // 10 minutes: 8 ms of drift
    EXPECT_EQ(VnMeBitTime::Tolerance(2100000), 3u); // 35 minutes: too far to trust
    EXPECT_TRUE(VnMeBitTime::Consistent(100000 + 6000 * 7 + 20, 100000));
    EXPECT_FALSE(VnMeBitTime::Consistent(100000 + 60, 100000)); // 3 bits off
    EXPECT_FALSE(VnMeBitTime::Consistent(100000 + 2100000, 100000));
    EXPECT_TRUE(VnMeBitTime::Consistent(10, 0xFFFFFFFFu - 5990)); // across the wrap
}

class FlagBitsTest : public VnTest::EngineTest
{
protected:
    VnMeFlagStore store{};
    VnMeFlagBits bits{&store};
};

TEST_F(FlagBitsTest, IndexesMapToSlotsAndBack)
{
    EXPECT_EQ(VnMeFlagBits::PositionOf(0), 3u);
    EXPECT_EQ(VnMeFlagBits::PositionOf(28), 31u);
    EXPECT_EQ(VnMeFlagBits::PositionOf(29), 35u);
    EXPECT_EQ(VnMeFlagBits::IndexOf(35), 29u);
    EXPECT_EQ(VnMeFlagBits::IndexOf(33), 29u); // a flag bit maps to its slot's first bit
}

TEST_F(FlagBitsTest, FlagsMarkWholeSlotsAndStick)
{
    bits.Write(0x2A, 6, true, true, true);
    bits.Write(1, 1, true, false, true); // a weak bit in the first slot
    bits.Write(0x3FFFFF, 22, true, true, true);
    bits.Write(0x5, 3, false, true, true); // starts slot 2 without presence
    u32 clear[3];
    EXPECT_EQ(bits.Read(0, 7, clear), 0x55u);
    EXPECT_EQ(clear[0], 0x7Fu);
    EXPECT_EQ(clear[1], 0u); // the weak write marked its whole slot
    EXPECT_EQ(clear[2], 0x7Fu);
    EXPECT_EQ(bits.Read(27, 4, clear), 0xEu);
    EXPECT_EQ(clear[0], 0xCu); // bits 27, 28 present; 29, 30 of the next slot not
}

TEST_F(FlagBitsTest, FullRingDropsWholeSlots)
{
    for (u32 i = 0; i < VnMeFlagBits::kCapacity; ++i)
    {
        bits.Write(i & 1u, 1, true, true, true);
    }
    EXPECT_EQ(bits.Count(), 232u);
    bits.Write(1, 1, true, true, true);
    EXPECT_EQ(bits.Count(), 232u - 29u + 1u);
    EXPECT_EQ(bits.Read(0, 2), 0x2u); // logical bit 0 is old bit 29 (odd)
    EXPECT_EQ(bits.Read(bits.Count() - 1, 1), 1u);
}

} // namespace
