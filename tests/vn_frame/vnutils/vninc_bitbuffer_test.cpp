/*
 * Tests VnBitBuffer, a cursor over caller-owned 32-bit words whose capacity is eight bits per byte
 * given. Fields are written and read most significant bit first and may cross word boundaries. An
 * origin moves where position 0 lands, so the words act as a ring that a field can wrap around. An
 * end limit clamps the cursor, a mark stops being valid once the cursor goes below it, and Dump
 * logs the stored bits as hex.
 */
#include <string>

#include "support/engine/FakeHost.h"
#include "vninc_bitbuffer.h"

namespace
{
class VnBitBufferTest : public VnTest::EngineTest
{
protected:
    u32 words[2] = {0, 0};
    // sizeof(words) is 8 bytes, so the buffer spans 64 bits.
    VnBitBuffer bits{words, sizeof(words)};
};

TEST_F(VnBitBufferTest, WritesAndReadsAcrossAWordBoundaryMsbFirst)
{
    EXPECT_EQ(bits.Capacity(), 64u);
    EXPECT_EQ(bits.End(), 64u);
    bits.SetCursor(30);
    // Worked: 0x5 is 101 in three bits; bits 30 and 31 of word 0 get 1 and 0 (word 0 becomes 0x2)
    // and bit 32, the top of word 1, gets 1 (0x80000000).
    bits.Put(0x5, 3);
    EXPECT_EQ(words[0], 0x00000002u);
    EXPECT_EQ(words[1], 0x80000000u);
    EXPECT_EQ(bits.Cursor(), 33u);
    bits.SetCursor(30);
    EXPECT_EQ(bits.Get(3), 5u);
}

TEST_F(VnBitBufferTest, PutLeavesTheOtherBitsOfTouchedWords)
{
    words[0] = words[1] = 0xFFFFFFFFu;
    bits.SetCursor(30);
    bits.Put(0xFFFFFFF8u, 3); // only the low three bits count
    // Bits 30 and 31 take the low value bits 0 and 0, clearing the two lowest bits of word 0, and
    // bit 32 clears the top of word 1; every other bit stays set.
    EXPECT_EQ(words[0], 0xFFFFFFFCu);
    EXPECT_EQ(words[1], 0x7FFFFFFFu);
}

TEST_F(VnBitBufferTest, WholeWordsAndTheRingOrigin)
{
    words[0] = 0x12345678u;
    EXPECT_EQ(bits.Get(32), 0x12345678u);

    // Origin 48 of a 64-bit ring: position 20 is ring bit 4 of word 0.
    words[0] = words[1] = 0;
    bits.SetOrigin(48);
    bits.SetCursor(20);
    bits.Put(1, 1);
    // In MSB-first order, ring bit 4 of word 0 is 1 << (31 - 4).
    EXPECT_EQ(words[0], 1u << 27);
    EXPECT_EQ(words[1], 0u);

    // A field across the ring's end continues at word 0.
    words[0] = 0;
    bits.Rewind();
    // Rewind goes to position 0, which is ring bit 48: the first 16 bits fill the low half of word
    // 1 and the remaining 16 wrap to the high half of word 0.
    bits.Put(0xCAFEBABEu, 32);
    EXPECT_EQ(words[1], 0x0000CAFEu);
    EXPECT_EQ(words[0], 0xBABE0000u);
    bits.Rewind();
    EXPECT_EQ(bits.Get(8), 0xCAu);
    EXPECT_EQ(bits.Get(24), 0xFEBABEu);
    bits.Reset();
    EXPECT_EQ(bits.Origin(), 0u);
    // After Reset the origin is 0, so reading 16 bits from the start now gets the high half of
    // word 0.
    EXPECT_EQ(bits.Get(16), 0xBABEu);
}

TEST_F(VnBitBufferTest, SignedFields)
{
    struct Case
    {
        u32 value;
        u32 n;
        i32 expected;
    };
    // Each value is read back as two's complement in n bits: 101 is -3, a lone set bit is -1, and
    // 0x7FF in twelve bits stays positive at 2047.
    const Case cases[] = {
        {0x5, 3, -3}, {0x3, 3, 3}, {0x1, 1, -1}, {0x80000000u, 32, INT32_MIN}, {0x7FF, 12, 2047},
    };
    for (const Case& c : cases)
    {
        bits.Rewind();
        bits.Put(c.value, c.n);
        bits.Rewind();
        EXPECT_EQ(bits.GetSigned(c.n), c.expected) << c.value << "/" << c.n;
    }
    u32 cursor = bits.Cursor();
    // A zero-width read returns 0 and leaves the cursor where it was.
    EXPECT_EQ(bits.Get(0), 0u);
    EXPECT_EQ(bits.GetSigned(0), 0);
    EXPECT_EQ(bits.Cursor(), cursor);
}

TEST_F(VnBitBufferTest, EndCursorAndMark)
{
    bits.SetCursor(40);
    bits.SetEnd(36);
    // Lowering the end below the cursor pulls the cursor down to the new end, 40 to 36.
    EXPECT_EQ(bits.Cursor(), 36u);
    EXPECT_EQ(bits.Remaining(), 0u);
    EXPECT_FALSE(bits.HasMore());

    bits.SetCursor(10);
    bits.SetMark();
    bits.SetCursor(12);
    // The mark at 10 stays valid while the cursor is at or above it.
    EXPECT_TRUE(bits.IsMarkValid());
    bits.SetCursor(9);
    EXPECT_FALSE(bits.IsMarkValid());
    bits.SetCursor(20);
    EXPECT_FALSE(bits.IsMarkValid()); // once cleared it stays cleared

    bits.SetMark();
    bits.SetEnd(15); // pulls the cursor below the mark
    EXPECT_FALSE(bits.IsMarkValid());
}

TEST_F(VnBitBufferTest, MisuseIsAnAssertion)
{
    // 33 bits is more than one word. The log prefix depends on which check fails: this one reports
    // vnutl_bitbuffer, while the cursor check below reports vninc_bitbuffer.
    EXPECT_VN_ASSERT(bits.Get(33));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnutl_bitbuffer:", 0), 0u);
    bits.SetEnd(40);
    bits.SetCursor(30);
    // From cursor 30 with end 40 only 10 bits remain, so 11 bits fails for both Get and Put, and
    // the cursor does not move.
    EXPECT_VN_ASSERT(bits.Get(11));
    EXPECT_VN_ASSERT(bits.Put(0, 11));
    EXPECT_EQ(bits.Cursor(), 30u);
    EXPECT_VN_ASSERT(bits.SetCursor(41));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vninc_bitbuffer:", 0), 0u);
    EXPECT_VN_ASSERT(bits.SetEnd(65));
    u32 odd[2];
    VnBitBuffer unaligned;
    // Six bytes is not a whole number of words, and 8192 bytes is refused as too large.
    EXPECT_VN_ASSERT(unaligned.Init(odd, 6));
    u32 huge[1];
    EXPECT_VN_ASSERT(unaligned.Init(huge, 8192));
}

TEST_F(VnBitBufferTest, DumpPrintsTheWrittenBitsAndRestoresTheCursor)
{
    u32 store[4] = {};
    VnBitBuffer dump(store, sizeof(store));
    dump.Put(0xAB, 8);
    dump.Put(0x11111111u, 32);
    dump.Put(0x22222222u, 32);
    dump.Put(0x33333333u, 32);
    logger.enableAll();
    const VnLogLevel level = LOG_DEV05 + LOG_DEBUG;

    // The first piece fills its word from bit 8; pieces 3, 5, ... start with the line prefix.
    dump.Dump(level, 8, true, 2, " ", "|");
    // The stream, 0xAB and then three 32-bit words, 104 bits, is shown after 8 leading zero bits
    // in 32-bit hex pieces, so the first piece is 00 plus stream bits 0..23 (ab1111) and the last
    // ends with zero fill.
    EXPECT_EQ(host.logText(), "#000000D 00ab1111 11112222|22223333 33330000\n");
    // Dump leaves the cursor at 104 and the end at 128, where they were before the call.
    EXPECT_EQ(dump.Cursor(), 104u);
    EXPECT_EQ(dump.End(), 128u);

    host.clearLog();
    dump.SetCursor(0);
    dump.SetEnd(16);
    dump.Dump(level, 8, false, 2, " ", "|");
    // With the end at 16, only stream bits 0..15 (ab11) follow the 8 zero bits, and the piece is
    // zero-filled.
    EXPECT_EQ(host.logText(), "#000000D 00ab1100\n");

    host.clearLog();
    logger.enable(0, 0);
    dump.Dump(level, 0, false, 2, " ", "|");
    // With every facility and priority masked, Dump prints nothing.
    EXPECT_TRUE(host.logTexts().empty());
}
} // namespace
