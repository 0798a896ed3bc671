/*
 * Tests VnArray, a fixed-capacity store that maps keys in a range onto caller-owned element slots
 * through a key map and a stack buffer also supplied by the caller. The fixture gives keys 33..51
 * (19 map entries) and four 8-byte slots, so at most four keys are live at once. The tests fill
 * it, check that a full array refuses new keys, that re-adding a present key returns its slot, and
 * that a freed slot is reused without being cleared. Out-of-range keys, stepping an iterator past
 * its last key, and oversized constructions all raise assertions.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vninc_array.h"

namespace
{
// Keys 33..51 (SBAS satellites), four slots of 8 bytes.
class VnArrayTest : public VnTest::EngineTest
{
protected:
    // Sorts the keys so each test can compare them without depending on the order the iterator
    // returns them in.
    std::vector<u32> Keys() const
    {
        std::vector<u32> keys;
        for (VnArrayIter it(array); it.HasMore();)
        {
            keys.push_back(it.Next());
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    u8 elements[4][8] = {};
    u8 keyMap[19];
    u8 stack[4];
    // Arguments: element storage, element size 8, first key 33, a key map of 19 entries covering
    // 33..51, and a stack of 4 entries matching the slot count.
    VnArray array{elements, 8, 33, keyMap, 19, stack, 4};
};

TEST_F(VnArrayTest, FillsReusesFreedSlotsAndIterates)
{
    EXPECT_TRUE(Keys().empty());
    void* slots[4];
    const u32 keys[4] = {35, 40, 33, 51};
    for (int i = 0; i < 4; ++i)
    {
        slots[i] = array.Add(keys[i]);
        ASSERT_NE(slots[i], nullptr);
        std::memset(slots[i], static_cast<int>(keys[i]), 8);
    }
    EXPECT_EQ(array.Count(), 4);
    // With all four slots taken, a new key is refused and is not recorded, while Add of a present
    // key just returns its existing slot.
    EXPECT_EQ(array.Add(34), nullptr);
    EXPECT_EQ(array.Find(34), nullptr);
    EXPECT_EQ(array.Add(40), slots[1]);

    array.Remove(40);
    EXPECT_EQ(array.Find(40), nullptr);
    void* reused = array.Add(34);
    // Removing 40 freed slots[1], and the next Add hands that slot to key 34.
    EXPECT_EQ(reused, slots[1]);
    EXPECT_EQ(static_cast<u8*>(reused)[0], 40); // a taken slot keeps its old contents
    EXPECT_EQ(Keys(), std::vector<u32>({33, 34, 35, 51}));
    for (u32 key : {33u, 35u, 51u})
    {
        EXPECT_EQ(static_cast<u8*>(array.Find(key))[0], key);
    }
}

TEST_F(VnArrayTest, RemovingAnyKeyKeepsTheOthersReachable)
{
    for (u32 key : {33u, 34u, 35u, 36u})
    {
        *static_cast<u8*>(array.Add(key)) = static_cast<u8>(key);
    }
    array.Remove(50); // absent: nothing
    array.Remove(34);
    array.Remove(36);
    EXPECT_EQ(Keys(), std::vector<u32>({33, 35}));
    EXPECT_EQ(*static_cast<u8*>(array.Find(35)), 35);
    ASSERT_NE(array.Add(50), nullptr);
    ASSERT_NE(array.Add(51), nullptr);
    // 33, 35, 50 and 51 now fill all four slots, so 49 is refused.
    EXPECT_EQ(array.Add(49), nullptr);
    EXPECT_EQ(Keys(), std::vector<u32>({33, 35, 50, 51}));

    // Clear empties every key at once, so iteration and Find both see nothing.
    array.Clear();
    EXPECT_TRUE(Keys().empty());
    EXPECT_EQ(array.Find(33), nullptr);
}

TEST_F(VnArrayTest, KeysOutOfRangeAreAssertions)
{
    // 52 is one past the last key, 33 + 19 - 1 = 51, and 32 is one below the first; each asserts
    // instead of reading outside the key map.
    EXPECT_VN_ASSERT(array.Find(52));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vninc_array:", 0), 0u);
    EXPECT_VN_ASSERT(array.Find(32));
    EXPECT_VN_ASSERT(array.Add(52));
    EXPECT_VN_ASSERT(array.Remove(0));
    // None of the failed calls left a key behind.
    EXPECT_EQ(array.Count(), 0);
}

TEST_F(VnArrayTest, IteratorPastTheEndAndOversizedArraysAreAssertions)
{
    array.Add(40);
    VnArrayIter it(array);
    EXPECT_EQ(it.Next(), 40u);
    EXPECT_FALSE(it.HasMore());
    // Next after the last key asserts rather than returning a value.
    EXPECT_VN_ASSERT(it.Next());

    u8 bigMap[1];
    u8 bigStack[1];
    // A stack length of 256 asserts, and so does a first key of 256 in the call below.
    EXPECT_VN_ASSERT(VnArray(elements, 8, 1, bigMap, 1, bigStack, 256));
    EXPECT_VN_ASSERT(VnArray(elements, 8, 256, bigMap, 1, bigStack, 1));
}
} // namespace
