/*
 * Tests of the logging kit, checked through what reaches a destination. Logs are made once by
 * name, and modifiers and destinations run in an order set by their number. Levels, set per name
 * or for "*", also reach logs made later. Lines written before endStartupCache are held and then
 * filtered by the levels in force when it ends. The fixture's openLog adds the capture destination
 * before ending the cache, so held lines reach the capture when the cache ends.
 */
#include "standins/logkit/Destinations.h"
#include "standins/logkit/Kit.h"
#include "standins/logkit/Modifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Vantrel::Logging;

using Lines = std::vector<std::wstring>;

// Appends one mark, so the finished text shows the order the modifiers ran in.
Modifier appending(wchar_t mark)
{
    return [mark](std::wstring& text) { text += mark; };
}

class KitTest : public ::testing::Test
{
protected:
    Kit kit;
    MemoryCapture capture;

    // Configured and past the start-up cache, as after a set-up.
    Log& openLog(const std::string& name)
    {
        // The destination has to be in place before the cache ends, or the held lines have nowhere
        // to go; TheStartupCacheIsBounded depends on this.
        kit.addDestination(name, 100, capture.destination());
        kit.endStartupCache();
        return kit.log(name);
    }
};

TEST_F(KitTest, LogsAreCreatedOnceByName)
{
    Log& first = kit.log("navtask");
    EXPECT_EQ(&first, &kit.log("navtask"));
    EXPECT_NE(&first, &kit.log("asicIo"));
    EXPECT_EQ(first.name(), "navtask");
}

TEST_F(KitTest, ModifiersRunInOrderNumberAndAnEqualNumberRunsBeforeTheEarlierOne)
{
    // With d at 50, a and c at 100 and b at the largest i32, the text gains d, then c before a
    // (the later of the two 100s goes first), then b: ">dcab".
    kit.addModifier("l", 100, appending(L'a'));
    kit.addModifier("l", 0x7FFFFFFF, appending(L'b'));
    kit.addModifier("l", 100, appending(L'c'));
    kit.addModifier("l", 50, appending(L'd'));
    Log& log = openLog("l");

    log.write(0, L">");
    EXPECT_EQ(capture.lines(), Lines{L">dcab"});
}

TEST_F(KitTest, DestinationsGetTheFinalTextInTheSameOrderRule)
{
    std::wstring seen;
    auto tagged = [&seen](wchar_t tag)
    { return [&seen, tag](const std::wstring& text) { seen += tag + text; }; };
    kit.addDestination("l", 100, tagged(L'1'));
    kit.addDestination("l", 100, tagged(L'2'));
    // Destination 3 has the lowest number and goes first, then 2 before 1; each one gets the text
    // after the '!' modifier has run.
    kit.addDestination("l", 7, tagged(L'3'));
    kit.addModifier("l", 1, appending(L'!'));
    kit.endStartupCache();

    kit.log("l").write(0, L"x");
    EXPECT_EQ(seen, L"3x!2x!1x!");
}

TEST_F(KitTest, ALineIsWrittenWhenItsLevelIsAtLeastTheLogsLevel)
{
    Log& log = openLog("l");
    // A level of 1000 drops 999 and keeps 1000 and 1600.
    kit.setLevel("l", 1000);
    EXPECT_FALSE(log.isEnabled(999));
    EXPECT_TRUE(log.isEnabled(1000));

    log.write(999, L"below");
    log.write(1000, L"at");
    log.write(1600, L"above");
    EXPECT_EQ(capture.lines(), (Lines{L"at", L"above"}));
}

TEST_F(KitTest, LevelsByNameAndForEveryLogAlsoReachLogsMadeLater)
{
    // The stored level is overridden by the later "*" setting: "later" ends up off, so only
    // levelOff passes and 1200 does not.
    kit.setLevel("later", 1200); // before the log exists
    Log& early = kit.log("early");
    kit.setLevel("*", levelOff);
    Log& madeAfterStar = kit.log("afterStar");
    // A name set after "*" wins for that log, so early passes 1000.
    kit.setLevel("early", 1000);

    EXPECT_TRUE(kit.log("later").isEnabled(levelOff)); // "*" also reached it
    EXPECT_FALSE(kit.log("later").isEnabled(1200));
    EXPECT_FALSE(madeAfterStar.isEnabled(1600));
    EXPECT_TRUE(early.isEnabled(1000));
}

TEST_F(KitTest, AStarDestinationReachesExistingAndLaterLogs)
{
    kit.log("before");
    kit.addDestination("*", 100, capture.destination());
    kit.endStartupCache();

    kit.log("before").write(0, L"b");
    kit.log("after").write(0, L"a");
    EXPECT_EQ(capture.lines(), (Lines{L"b", L"a"}));
}

TEST_F(KitTest, TheStartupCacheHoldsLinesUntilSetUpEndsThenFiltersThemByTheFinalLevels)
{
    kit.log("navtask").write(1200, L"first");
    kit.log("vnl").write(1200, L"engine");
    kit.log("navtask").write(1000, L"detail");
    kit.addDestination("*", 100, capture.destination());
    // The modifier and levels are added after the lines were written, yet they still apply when
    // the cache ends: "engine" is dropped by vnl's off level, and both kept navtask lines gain a
    // line feed.
    kit.addModifier("navtask", 100, lineEnd());
    kit.setLevel("navtask", 1000);
    kit.setLevel("vnl", levelOff);
    EXPECT_TRUE(capture.lines().empty());

    kit.endStartupCache();
    EXPECT_EQ(capture.lines(), (Lines{L"first\n", L"detail\n"}));

    kit.log("navtask").write(1200, L"direct");
    EXPECT_EQ(capture.lines().back(), L"direct\n");
}

TEST_F(KitTest, EverythingOffDropsTheHeldLines)
{
    kit.log("navtask").write(1200, L"held");
    kit.addDestination("*", 100, capture.destination());
    kit.setLevel("*", levelOff);
    kit.endStartupCache();
    kit.log("navtask").write(1600, L"later");
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(KitTest, TheStartupCacheIsBounded)
{
    Log& log = kit.log("l");
    // Writes ten more lines than the cache holds. The earliest lines are kept and the overflow is
    // dropped, so the last line seen is capacity - 1.
    for (std::size_t i = 0; i < Kit::cacheCapacity + 10; ++i)
    {
        log.write(0, std::to_wstring(i));
    }
    openLog("l");
    const Lines lines = capture.lines();
    ASSERT_EQ(lines.size(), Kit::cacheCapacity);
    EXPECT_EQ(lines.back(), std::to_wstring(Kit::cacheCapacity - 1));
}

TEST_F(KitTest, ResetKeepsHandlesButForgetsTheSetUp)
{
    Log& log = openLog("l");
    kit.setLevel("*", levelOff);
    // The Log reference stays usable, but destinations and levels are forgotten and the cache is
    // back on. The write is held and comes out only when a new destination is added and the cache
    // ends.
    kit.reset();

    log.write(0, L"held again");
    EXPECT_TRUE(capture.lines().empty());
    kit.addDestination("l", 100, capture.destination());
    kit.endStartupCache();
    EXPECT_EQ(capture.lines(), Lines{L"held again"});
}

TEST(KitModifiers, TimePrefixFillsTwoDigitFields)
{
    std::wstring text = L"text";
    timePrefix(L"$hh:$mm:$ss ", [] { return TimeOfDay{9, 5, 7}; })(text);
    EXPECT_EQ(text, L"09:05:07 text");

    text = L"x";
    // A field may appear more than once, and each appearance is padded to two digits.
    timePrefix(L"[$ss$ss]", [] { return TimeOfDay{23, 59, 58}; })(text);
    EXPECT_EQ(text, L"[5858]x");
}

TEST(KitModifiers, LineEndAppendsOnlyAMissingLineFeed)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"a", L"a\n"}, {L"a\n", L"a\n"}, {L"", L"\n"}, {L"a\r", L"a\r\n"}};
    for (const auto& c : cases)
    {
        std::wstring text = c.first;
        lineEnd()(text);
        EXPECT_EQ(text, c.second) << "input '" << c.first << "'";
    }
}

// The destination below has no lock of its own and writes a character at a time, so only the
// log's own serialisation keeps the three threads' lines whole.
TEST_F(KitTest, LinesFromThreeThreadsAreNeverInterleaved)
{
    std::wstring sink;
    kit.addDestination("l", 100,
                       [&sink](const std::wstring& text)
                       {
                           for (wchar_t c : text)
                           {
                               sink += c;
                               std::this_thread::yield();
                           }
                       });
    kit.endStartupCache();
    Log& log = kit.log("l");

    const int perThread = 200;
    std::vector<std::thread> threads;
    for (wchar_t mark : {L'A', L'B', L'C'})
    {
        threads.emplace_back(
            [&log, mark]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    log.write(0, std::wstring(16, mark) + L'\n');
                }
            });
    }
    for (auto& t : threads)
    {
        t.join();
    }

    // Each line is 16 marks plus a line feed, so 3 threads × 200 lines × 17 characters = 10200.
    ASSERT_EQ(sink.size(), 3u * perThread * 17);
    for (std::size_t at = 0; at < sink.size(); at += 17)
    {
        const std::wstring line = sink.substr(at, 17);
        ASSERT_EQ(line, std::wstring(16, line[0]) + L'\n') << "at " << at;
    }
}

} // namespace
