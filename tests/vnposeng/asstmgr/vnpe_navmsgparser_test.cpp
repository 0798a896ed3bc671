// The navigation-message parser: TLM, HOW and word-10 checks, the drop on a foreign subframe
// id, and dispatch by subframe id.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_navenc.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"

namespace
{

// Appends its name to the shared log at each call and keeps the last subframe, so the log shows
// which sinks got a subframe and in what order.
class RecordingSink : public VnPeSubframeSink
{
public:
    RecordingSink(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
    void SetSubframe(const VnNavSubFrame& subframe) override
    {
        m_log->push_back(m_name);
        last = subframe;
    }
    VnNavSubFrame last{};

private:
    std::vector<std::string>* m_log;
    const char* m_name;
};

class NavMsgParserTest : public VnTest::EngineTest
{
protected:
    // A clean subframe of the given id whose next subframe starts at HOW count towCount.
    static VnNavSubFrame Clean(u32 id, u32 towCount)
    {
        // Words 3..5 carry nonzero data, so a changed word shows in the comparisons.
        u32 data[10] = {0, 0, 0x123456, 0x654321, 0xABCDEF, 0, 0, 0, 0, 0};
        return VnPeTest::EncodeSubframe(1, id, towCount, data);
    }

    std::vector<std::string> calls;
    RecordingSink alm{&calls, "alm"};
    RecordingSink iono{&calls, "iono"};
    RecordingSink utc{&calls, "utc"};
    // The first argument is null; alm, iono and utc fill the three places after it.
    VnPeNavMsgParser parser{nullptr, &alm, &iono, &utc};
};

// Each case spoils one field of a page in slot 4. The subframe still reaches all three sinks, and
// only the named word gains bit 31. A HOW count of 100801 is one past 100800, the 6-second counts
// in a 604800 s week. In the HOW, low bits 01 or 10 are marked and 11 is not; in word 10, 10 is
// marked and 11 is not.
TEST_F(NavMsgParserTest, ChecksMarkWordsAndKeepTheSubframe)
{
    struct Case
    {
        const char* name;
        std::function<void(VnNavSubFrame&)> change;
        // 0-based index of the word expected to gain bit 31, with 10 meaning none.
        u32 markedWord; // 10 = none
    } cases[] = {
        {"clean", [](VnNavSubFrame&) {}, 10},
        {"inverted preamble", [](VnNavSubFrame& s) { s.words[0] ^= 0x3FC00000u; }, 0},
        {"TLM already marked",
         [](VnNavSubFrame& s) { s.words[0] = (s.words[0] ^ 0x3FC00000u) | 0x40000000u; }, 10},
        {"HOW tail 01", [](VnNavSubFrame& s) { s.words[1] = (s.words[1] & ~3u) | 1u; }, 1},
        {"HOW tail 10", [](VnNavSubFrame& s) { s.words[1] = (s.words[1] & ~3u) | 2u; }, 1},
        {"HOW tail 11", [](VnNavSubFrame& s) { s.words[1] |= 3u; }, 10},
        {"HOW count differs", [](VnNavSubFrame& s) { s.tow += 30; }, 1},
        {"HOW count out of range",
         [](VnNavSubFrame& s) { s.words[1] = (s.words[1] & 0x1FFFu) | (100801u << 13); }, 1},
        {"word 10 tail 10", [](VnNavSubFrame& s) { s.words[9] = (s.words[9] & ~3u) | 2u; }, 9},
        {"word 10 tail 11", [](VnNavSubFrame& s) { s.words[9] |= 3u; }, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        calls.clear();
        VnNavSubFrame sf = Clean(4, 1004);
        c.change(sf);
        VnNavSubFrame before = sf;
        parser.Parse(&sf);
        // A page of subframe 4 reaches iono, utc, then alm, even when one of its words is marked.
        ASSERT_EQ(calls, (std::vector<std::string>{"iono", "utc", "alm"}));
        for (u32 w = 0; w < 10; ++w)
        {
            // Only bit 31 is added, and the sink sees the same words as the caller's buffer.
            u32 expected = before.words[w] | (w == c.markedWord ? 0x80000000u : 0u);
            EXPECT_EQ(sf.words[w], expected) << "word " << w + 1;
            EXPECT_EQ(alm.last.words[w], expected) << "word " << w + 1;
        }
    }
}

TEST_F(NavMsgParserTest, DispatchBySubframeId)
{
    const std::vector<std::string> none;
    const std::vector<std::string> sf1 = {"iono", "utc"};
    const std::vector<std::string> pages = {"iono", "utc", "alm"};
    // Indexed by subframe id, with index 0 unused: subframe 1 goes to iono and utc, 2 and 3 to
    // none, 4 and 5 to all three.
    const std::vector<std::string>* expected[6] = {nullptr, &sf1, &none, &none, &pages, &pages};
    for (u32 id = 1; id <= 5; ++id)
    {
        calls.clear();
        VnNavSubFrame sf = Clean(id, 1000 + id);
        parser.Parse(&sf);
        EXPECT_EQ(calls, *expected[id]) << "subframe " << id;
    }
}

TEST_F(NavMsgParserTest, ForeignSubframeIdInTheHowDropsTheSubframe)
{
    VnNavSubFrame sf = Clean(4, 1004);
    // Bits 10..8 of the HOW hold the subframe id; an id of 3 in slot 4 drops the subframe with no
    // sink called.
    sf.words[1] = (sf.words[1] & ~0x700u) | (3u << 8);
    parser.Parse(&sf);
    EXPECT_TRUE(calls.empty());
    // A HOW that already carries a mark is not read at all.
    sf.words[1] |= 0x80000000u;
    parser.Parse(&sf);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(NavMsgParserTest, EndOfWeekSubframeFiveTakesEitherTimeOfWeek)
{
    // A HOW count of 0 after subframe 5 starts the new week, so tow may read 604800 or 0; both
    // pass with the HOW unmarked.
    const u32 tows[] = {604800, 0};
    for (u32 tow : tows)
    {
        calls.clear();
        VnNavSubFrame sf = Clean(5, 0);
        sf.tow = tow;
        parser.Parse(&sf);
        EXPECT_EQ(calls.size(), 3u) << tow;
        EXPECT_EQ(sf.words[1] & 0x80000000u, 0u) << tow;
    }
}

TEST_F(NavMsgParserTest, SubframeIdDisagreeingWithTheTimeIsAProgrammingError)
{
    VnNavSubFrame sf = Clean(2, 1002);
    sf.tow = 6; // the slot of subframe 1
    // Id 2 at the time of slot 1 and a null subframe each trip the engine's assertion before any
    // sink is called.
    EXPECT_VN_ASSERT(parser.Parse(&sf));
    EXPECT_VN_ASSERT(parser.Parse(nullptr));
    EXPECT_TRUE(calls.empty());
}

} // namespace
