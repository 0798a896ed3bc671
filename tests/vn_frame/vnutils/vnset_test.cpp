/*
 * Tests VnSet, a set of ids 0..63 held as a low and a high 32-bit word, together with its iterator
 * and text forms, and VnIdList, an ordered list of distinct ids that also keeps a VnSet of its
 * members. Small helpers build sets and lists and read them back, and Ids checks on every call
 * that the list's member set matches its entries. The list tests show a capacity of 51 entries,
 * that set-based insertions place only ids 1..51, that PushFrontSet adds all new ids or none, and
 * that an empty list answers 65535. Ids above 63 assert in both types.
 */
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vnset.h"

namespace
{
using VnTest::EngineTest;

VnSet SetOf(std::initializer_list<u32> ids)
{
    VnSet set;
    for (u32 id : ids)
    {
        set.Add(id);
    }
    return set;
}

// The iterator visits members in ascending order, so this yields a sorted list.
std::vector<u32> Members(const VnSet& set)
{
    std::vector<u32> ids;
    for (VnSetIter it(set); !it.AtEnd(); it.Next())
    {
        ids.push_back(it.Index());
    }
    return ids;
}

VnIdList ListOf(std::initializer_list<u32> ids)
{
    VnIdList list;
    for (u32 id : ids)
    {
        list.Append(id);
    }
    return list;
}

// The ids in list order; also checks that the member set holds exactly those ids.
std::vector<u32> Ids(const VnIdList& list)
{
    std::vector<u32> ids;
    VnSet set;
    for (i16 i = 0; i < list.Count(); ++i)
    {
        ids.push_back(list.At(i));
        set.Add(list.At(i));
    }
    EXPECT_EQ(set.LowWord(), list.GetSet().LowWord());
    EXPECT_EQ(set.HighWord(), list.GetSet().HighWord());
    return ids;
}

class VnSetTest : public EngineTest
{
};

TEST_F(VnSetTest, CountsAndComplementsAcrossBothWords)
{
    VnSet set = SetOf({0, 31, 32, 63});
    EXPECT_EQ(set.Count(), 4u);
    // Ids 0 and 31 are bits 0 and 31 of the low word, and 32 and 63 are the same bits of the high
    // word, hence 0x80000001 in each.
    EXPECT_EQ(set.LowWord(), 0x80000001u);
    EXPECT_EQ(set.HighWord(), 0x80000001u);
    EXPECT_EQ(VnSet().Not().Count(), 64u);
    // Not complements all 64 bits: 64 - 4 = 60 members, and 32, which was a member, is now absent.
    EXPECT_EQ(set.Not().Count(), 60u);
    EXPECT_FALSE(set.Not().IsMember(32));

    set.Remove(31);
    EXPECT_FALSE(set.IsMember(31));
    EXPECT_TRUE(set.IsMember(32));
    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_FALSE(set.IsNonEmpty());
}

TEST_F(VnSetTest, IntersectionAndDisjointness)
{
    VnSet a = SetOf({1, 33, 40});
    VnSet b = SetOf({2, 33, 63});
    EXPECT_EQ(Members(a.And(b)), std::vector<u32>({33}));
    EXPECT_FALSE(a.IsDisjoint(b));
    EXPECT_TRUE(a.IsDisjoint(SetOf({2, 63})));
    a.AndAssign(SetOf({1, 40}));
    EXPECT_EQ(Members(a), std::vector<u32>({1, 40}));
}

TEST_F(VnSetTest, IteratorWalksMembersInOrder)
{
    VnSetIter empty{VnSet()};
    EXPECT_TRUE(empty.AtEnd());
    // An empty iterator sits at 64, one past the last id, which is what AtEnd reports as the end.
    EXPECT_EQ(empty.Index(), 64);

    VnSetIter it(SetOf({5, 40}));
    EXPECT_EQ(it.Index(), 5);
    // Save remembers the current index; Next past the end stays at the end, and First goes back to
    // the lowest member.
    it.Save();
    it.Next();
    EXPECT_EQ(it.Index(), 40);
    EXPECT_EQ(it.Saved(), 5);
    it.Next();
    EXPECT_TRUE(it.AtEnd());
    it.Next();
    EXPECT_TRUE(it.AtEnd());
    it.First();
    EXPECT_EQ(it.Index(), 5);

    EXPECT_EQ(Members(SetOf({0, 63})), std::vector<u32>({0, 63}));
}

TEST_F(VnSetTest, IdsBeyond63AreAssertions)
{
    VnSet set;
    EXPECT_VN_ASSERT(set.Add(64));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnset:", 0), 0u);
    EXPECT_VN_ASSERT(set.Remove(64));
    EXPECT_VN_ASSERT(set.IsMember(100));
    EXPECT_TRUE(set.IsEmpty());
}

TEST_F(VnSetTest, TextForms)
{
    char text[65];
    // ToText writes n characters, id 0 first, '1' for a member and '0' otherwise, then a
    // terminator, so {1, 4} in six characters is "010010".
    SetOf({1, 4}).ToText(text, 6);
    EXPECT_STREQ(text, "010010");
    SetOf({63}).ToText(text, 64);
    EXPECT_EQ(std::string(text), std::string(63, '0') + "1");
    // 64 is the largest length; the 65-character buffer only leaves room for the terminator.
    EXPECT_VN_ASSERT(VnSet().ToText(text, 65));
    // Drops the assertion text so the next check sees only Print's output.
    host.clearLog();

    logger.enableAll();
    SetOf({3, 7, 40}).Print(LOG_DEV01 + LOG_INFO);
    logger.log().Printf(LOG_DEV01 + LOG_INFO, "\n");
    // Print writes each member as two digits and a space but no newline; the test adds the newline
    // itself.
    EXPECT_EQ(host.logText(), "#000000I 03 07 40 \n");
}

TEST_F(VnSetTest, PrintTestsTheLevelFirst)
{
    // Only INFO priority is enabled, so Print at DEBUG writes nothing and the line holds just the
    // prefix and newline.
    logger.enable(1u << 7, 1u << LOG_INFO);
    SetOf({3}).Print(LOG_DEV01 + LOG_DEBUG);
    logger.log().Printf(LOG_DEV01 + LOG_INFO, "\n");
    EXPECT_EQ(host.logText(), "#000000I \n");
}

class VnIdListTest : public EngineTest
{
};

TEST_F(VnIdListTest, AppendKeepsIdsUniqueAndBounded)
{
    VnIdList list = ListOf({9, 1, 9});
    // The second 9 is already present and is ignored.
    EXPECT_EQ(Ids(list), std::vector<u32>({9, 1}));

    VnIdList full;
    for (u32 id = 1; id <= 51; ++id)
    {
        full.Append(id);
    }
    full.Remove(51);
    full.Append(60);
    // After removing 51 and appending 60 the list holds 51 ids again, its capacity, so 0 is
    // dropped from both the entries and the set.
    full.Append(0); // the 52nd distinct id
    EXPECT_EQ(full.Count(), 51);
    EXPECT_TRUE(full.GetSet().IsMember(60));
    EXPECT_FALSE(full.GetSet().IsMember(0));
    Ids(full);
    // 64 is outside the set's range, so Append asserts.
    EXPECT_VN_ASSERT(list.Append(64));
}

TEST_F(VnIdListTest, AppendSetTakesSatelliteIdsInOrderWhileRoomIsLeft)
{
    VnIdList list = ListOf({7});
    list.AppendSet(SetOf({0, 3, 7, 51, 52, 63}));
    // Members are taken in ascending order; 7 is already present, and 0, 52 and 63 are skipped as
    // not in 1..51.
    EXPECT_EQ(Ids(list), std::vector<u32>({7, 3, 51}));

    VnIdList nearlyFull;
    for (u32 id = 1; id <= 50; ++id)
    {
        nearlyFull.Append(id);
    }
    VnSet all;
    for (u32 id = 1; id <= 51; ++id)
    {
        all.Add(id);
    }
    nearlyFull.Remove(20);
    // 49 entries remain; of 1..51 only 20 and 51 are absent, so they are appended in that order,
    // 20 landing at index 49 instead of its old place.
    nearlyFull.AppendSet(all);
    EXPECT_EQ(nearlyFull.Count(), 51);
    EXPECT_EQ(nearlyFull.At(49), 20);
    EXPECT_EQ(nearlyFull.At(50), 51);
    Ids(nearlyFull);
}

TEST_F(VnIdListTest, PushFrontSetInsertsNewIdsAheadAllOrNothing)
{
    struct Case
    {
        std::vector<u32> list;
        std::vector<u32> set;
        std::vector<u32> expected;
    };
    // New ids go in front in ascending order ahead of the existing entries; ids already listed
    // stay where they are.
    const Case cases[] = {
        {{9, 1}, {3, 7}, {3, 7, 9, 1}},
        {{9, 1}, {9, 2}, {2, 9, 1}},
        {{9, 1}, {9, 1}, {9, 1}},
        {{}, {51, 1}, {1, 51}},
        // Only satellite ids 1..51 are placed and counted.
        {{9, 1}, {0, 5, 60}, {5, 9, 1}},
        {{9, 1}, {0, 52, 63}, {9, 1}},
    };
    for (const Case& c : cases)
    {
        VnIdList list;
        for (u32 id : c.list)
        {
            list.Append(id);
        }
        VnSet set;
        for (u32 id : c.set)
        {
            set.Add(id);
        }
        list.PushFrontSet(set);
        EXPECT_EQ(Ids(list), c.expected);
    }
}

TEST_F(VnIdListTest, PushFrontNeedsRoomForAllNewIds)
{
    VnIdList list;
    // Ids 3..51 plus 60 make 50 entries, leaving room for only one more.
    for (u32 id = 3; id <= 52; ++id)
    {
        list.Append(id == 52 ? 60 : id);
    }
    ASSERT_EQ(list.Count(), 50);
    // Both 1 and 2 are new but only one fits, so nothing is added.
    list.PushFrontSet(SetOf({1, 2}));
    EXPECT_EQ(list.Count(), 50);
    EXPECT_EQ(list.Front(), 3);
    list.PushFront(2);
    EXPECT_EQ(list.Count(), 51);
    EXPECT_EQ(list.Front(), 2);
    Ids(list);
    EXPECT_VN_ASSERT(list.PushFront(64));
}

TEST_F(VnIdListTest, RemoveAndPopKeepOrder)
{
    VnIdList list = ListOf({4, 8, 15});
    list.Remove(8);
    EXPECT_EQ(Ids(list), std::vector<u32>({4, 15}));
    list.Remove(9);
    EXPECT_EQ(Ids(list), std::vector<u32>({4, 15}));

    list = ListOf({4, 8, 15, 16, 23});
    list.RemoveSet(SetOf({8, 16, 42}));
    EXPECT_EQ(Ids(list), std::vector<u32>({4, 15, 23}));

    EXPECT_EQ(list.PopFront(), 4);
    EXPECT_EQ(list.Front(), 15);
    EXPECT_EQ(Ids(list), std::vector<u32>({15, 23}));

    VnIdList empty;
    // An empty list answers 65535 from both PopFront and Front.
    EXPECT_EQ(empty.PopFront(), 65535);
    EXPECT_EQ(empty.Front(), 65535);
}

TEST_F(VnIdListTest, CopyAndSort)
{
    VnIdList list = ListOf({8, 3, 42, 15});
    VnIdList copy(list);
    // Entries are single bytes; b minus a sorts them from highest to lowest, and the copy taken
    // before keeps the old order.
    list.Sort([](const void* a, const void* b)
              { return *static_cast<const u8*>(b) - *static_cast<const u8*>(a); });
    EXPECT_EQ(Ids(list), std::vector<u32>({42, 15, 8, 3}));
    EXPECT_EQ(Ids(copy), std::vector<u32>({8, 3, 42, 15}));

    logger.enableAll();
    list.Print(LOG_DEV01 + LOG_INFO);
    logger.log().Printf(LOG_DEV01 + LOG_INFO, "\n");
    // Print writes the ids in list order, two digits each, so 8 and 3 show as 08 and 03.
    EXPECT_EQ(host.logText(), "#000000I 42 15 08 03 \n");
}
} // namespace
