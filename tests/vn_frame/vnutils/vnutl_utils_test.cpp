// Engine logger (prefix, line assembly, splitting and cutting), memory through the host, and the
// assertion.
#include <cstring>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_utils.h"

namespace
{

// Gives the tests direct access to the engine logger's VnLog. Texts compares the list of lines the
// host received.
class LoggerTest : public VnTest::EngineTest
{
protected:
    VnLog& log() { return logger.log(); }
    using Texts = std::vector<std::string>;
};

TEST_F(LoggerTest, PrefixHasFacilityCharacterTimeModuloAMillionAndPriorityLetter)
{
    struct Case
    {
        VnLogLevel level;
        u32 ms;
        const char* prefix;
    };
    // The prefix is the facility's character, the milliseconds modulo 1,000,000 in six digits, the
    // priority letter and a space. For example, 12345678 gives 345678, 1000000 gives 000000, and
    // 0xFFFFFFFF (4294967295) gives 967295.
    const Case cases[] = {
        {LOG_VNLAPI + LOG_INFO, 12345678, "$345678I "},
        {LOG_NMEA + LOG_ERR, 5, "%000005E "},
        {LOG_BBTEST + LOG_EMERG, 999999, "%999999M "},
        {48 + LOG_DEBUG, 1000000, "#000000D "},
        {LOG_DEV01 + LOG_ALERT, 42, "#000042A "},
        {LOG_UNITTEST + LOG_WARNING, 0xFFFFFFFFu, "#967295W "},
        {LOG_USR6 + LOG_CRIT, 7, "#000007C "},
        {LOG_RAWDATA + LOG_NOTICE, 7, "%000007N "},
    };
    for (const Case& c : cases)
    {
        host.clearLog();
        host.setTimeMs(c.ms);
        EXPECT_TRUE(log().Printf(c.level, "x%d\n", 1));
        EXPECT_EQ(host.logText(), std::string(c.prefix) + "x1\n") << int(c.level);
    }
}

TEST_F(LoggerTest, LinesAreAssembledAcrossCallsWithThePrefixOfTheCompletingCall)
{
    host.setTimeMs(1);
    // Text without a newline is held and nothing reaches the host yet.
    log().Printf(LOG_VNLAPI + LOG_INFO, "abc");
    EXPECT_TRUE(host.logTexts().empty());
    host.setTimeMs(2); // each line reads the host's time when it goes out
    log().Printf(LOG_DEV05 + LOG_DEBUG, "def\n");
    // The completed line takes the level and time of the call that ended it: DEBUG at time 2, not
    // INFO at time 1.
    EXPECT_EQ(host.logTexts(), Texts{"#000002D abcdef\n"});

    host.clearLog();
    // Each newline in one call sends a line. The trailing "ccc" is held until the next newline and
    // then takes that call's ERR letter.
    log().Printf(LOG_VNLAPI + LOG_INFO, "a\nbb\nccc");
    EXPECT_EQ(host.logTexts(), (Texts{"$000002I a\n", "$000002I bb\n"}));
    log().Printf(LOG_VNLAPI + LOG_ERR, "\n");
    EXPECT_EQ(host.logTexts().back(), "$000002E ccc\n");
}

TEST_F(LoggerTest, LongLinesAreSplitIntoPiecesEndingInABackslash)
{
    const std::string p = "$000000I ";
    struct Case
    {
        std::string text;
        Texts pieces;
    };
    const std::string x345(345, 'x');
    const std::string y400(400, 'y');
    // A line carries at most 338 characters of text. 337 fit with their newline. At 338 the text
    // fills the line, which ends in a backslash, and the newline goes out on a line of its own.
    // 345 characters split as 338 and 7.
    const Case cases[] = {
        {std::string(337, 'z') + "\n", {p + std::string(337, 'z') + "\n"}},
        {std::string(338, 'z') + "\n", {p + std::string(338, 'z') + "\\\n", p + "\n"}},
        {x345 + "\n", {p + x345.substr(0, 338) + "\\\n", p + std::string(7, 'x') + "\n"}},
        // Over-long text: cut at 348 characters and marked.
        {y400 + "\n", {p + y400.substr(0, 338) + "\\\n", p + std::string(10, 'y') + "<\n"}},
    };
    for (const Case& c : cases)
    {
        host.clearLog();
        log().Printf(LOG_VNLAPI + LOG_INFO, "%s", c.text.c_str());
        EXPECT_EQ(host.logTexts(), c.pieces) << c.text.size();
    }
}

TEST_F(LoggerTest, PendingTextPlusOverflowIsCutAtTheBufferEnd)
{
    log().Printf(LOG_VNLAPI + LOG_INFO, "%s", std::string(300, 'a').c_str());
    log().Printf(LOG_VNLAPI + LOG_INFO, "%s", std::string(50, 'b').c_str()); // needs all the room
    // 300 pending characters leave room for 48 more of the 50 before the 348-character limit. Then
    // '<' marks the cut.
    const std::string line = std::string(300, 'a') + std::string(48, 'b') + "<\n";
    EXPECT_EQ(host.logText(),
              "$000000I " + line.substr(0, 338) + "\\\n$000000I " + line.substr(338));
    host.clearLog();
    // The cut text was dropped, not held, so the next line starts clean.
    log().Printf(LOG_VNLAPI + LOG_INFO, "next\n"); // nothing left over
    EXPECT_EQ(host.logTexts(), Texts{"$000000I next\n"});
}

TEST_F(LoggerTest, EnableTestNeedsLogOutputAndBothMasks)
{
    EXPECT_FALSE(log().IsEnabled(LOG_DEV05 + LOG_DEBUG));
    // Facility bit 11 and priority bit 7 enable DEV05 at DEBUG only. Another priority or another
    // facility stays off.
    logger.enable(1u << 11, 1u << 7);
    EXPECT_TRUE(log().IsEnabled(LOG_DEV05 + LOG_DEBUG));
    EXPECT_FALSE(log().IsEnabled(LOG_DEV05 + LOG_INFO));
    EXPECT_FALSE(log().IsEnabled(LOG_DEV06 + LOG_DEBUG));

    // PrintfChecked returns false and prints nothing when the level is off.
    EXPECT_FALSE(log().PrintfChecked(LOG_DEV05 + LOG_INFO, "no\n"));
    EXPECT_TRUE(log().PrintfChecked(LOG_DEV05 + LOG_DEBUG, "yes\n"));
    log().SetDefaultLevel(LOG_DEV06 + LOG_DEBUG);
    // PrintDefault uses the level set last by SetDefaultLevel.
    EXPECT_FALSE(log().PrintDefault("no\n"));
    log().SetDefaultLevel(LOG_DEV05 + LOG_DEBUG);
    EXPECT_TRUE(log().PrintDefault("also\n"));
    EXPECT_EQ(host.logTexts(), (Texts{"#000000D yes\n", "#000000D also\n"}));

    // With the host's log output off, no level is enabled and Printf returns false.
    host.setLogOutput(false);
    EXPECT_FALSE(log().IsEnabled(LOG_DEV05 + LOG_DEBUG));
    EXPECT_FALSE(log().Printf(LOG_DEV05 + LOG_DEBUG, "gone\n"));
    EXPECT_EQ(host.logTexts().size(), 2u);
}

TEST_F(LoggerTest, TimeIsCachedUntilUpdated)
{
    host.setTimeMs(0xFFFFFF00u);
    VnLog fresh(&host);
    EXPECT_EQ(fresh.GetTime(), 0xFFFFFF00u);
    host.advanceMs(0x200);
    EXPECT_EQ(fresh.GetTime(), 0xFFFFFF00u);
    // UpdateTime rereads the host's time. 0xFFFFFF00 + 0x200 wraps in 32 bits to 0x100, and
    // GetTime returns that cached value until the next update.
    EXPECT_EQ(fresh.UpdateTime(), 0x100u);
    EXPECT_EQ(fresh.GetTime(), 0x100u);
}

class MemoryTest : public LoggerTest
{
};

TEST_F(MemoryTest, NewBlocksAreFilledAndFreedThroughTheHost)
{
    u8* block = static_cast<u8*>(VnMemAlloc(VN_POOL_REQUEST, 64, host.GetMemAlloc()));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
    {
        // Every byte of a new block is 0xA5.
        ASSERT_EQ(block[i], 0xA5) << i;
    }
    EXPECT_EQ(host.liveBlocks(), 1u);
    VnMemFree(VN_POOL_REQUEST, block, host.GetMemFree());
    EXPECT_EQ(host.liveBlocks(), 0u);
    // The block was already freed. Because the call has no host function, it never reaches the
    // host, so no unknown free is counted.
    VnMemFree(VN_POOL_REQUEST, block, nullptr); // no host function: nothing happens
    EXPECT_EQ(host.unknownFrees(), 0u);
}

TEST_F(MemoryTest, FailureLogsThePoolWhenFacilityZeroWarningsAreEnabled)
{
    logger.enable(1, 1u << LOG_WARNING);
    host.setTimeMs(7);
    host.failAllocation(2);
    // failAllocation(2) lets the first allocation succeed and fails the second.
    void* first = VnMemAlloc(VN_POOL_LOGGER, 8, host.GetMemAlloc());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(VnMemAlloc(VN_POOL_EVENT_PUMP, 8, host.GetMemAlloc()), nullptr);
    EXPECT_EQ(VnMemAlloc(VN_POOL_PE_INSTANCE, 8, nullptr), nullptr); // no host function
    // Each failure, including the call with no host function, logs a warning with the pool's value
    // in parentheses.
    EXPECT_EQ(host.logTexts(), (Texts{"$000007W OOM(1)\n", "$000007W OOM(10)\n"}));
    VnMemFree(VN_POOL_LOGGER, first, host.GetMemFree());

    host.clearLog();
    logger.enable(1, 1u << LOG_ERR); // warnings off
    // Failures log nothing with warnings off, with log output off, or with no logger set.
    EXPECT_EQ(VnMemAlloc(VN_POOL_ENGINE, 8, nullptr), nullptr);
    logger.enableAll();
    host.setLogOutput(false);
    EXPECT_EQ(VnMemAlloc(VN_POOL_ENGINE, 8, nullptr), nullptr);
    VnLog::Set(nullptr); // before the logger exists allocation still works
    EXPECT_EQ(VnMemAlloc(VN_POOL_ENGINE, 8, nullptr), nullptr);
    void* block = VnMemAlloc(VN_POOL_ENGINE, 8, host.GetMemAlloc());
    EXPECT_NE(block, nullptr);
    VnMemFree(VN_POOL_ENGINE, block, host.GetMemFree());
    EXPECT_TRUE(host.logTexts().empty());
}

class AssertionTest : public LoggerTest
{
};

TEST_F(AssertionTest, FailureLogsModuleAndLineUnprefixedAndStopsWithReasonTwo)
{
    host.setTimeMs(123);
    log().Printf(LOG_VNLAPI + LOG_INFO, "pending"); // not flushed by the assertion
    // Computed from the next line so the expected message carries the VN_ASSERT line.
    const int line = __LINE__ + 1;
    EXPECT_VN_ASSERT(VN_ASSERT("vnutl_bitbuffer", 1 + 1 == 3));
    // The message has no prefix, and the pending "pending" text is not flushed into it.
    EXPECT_EQ(host.logTexts(),
              Texts{"Assertion failed in vnutl_bitbuffer:" + std::to_string(line) + "\n"});
    EXPECT_EQ(host.stopReasons(), std::vector<u32>{VN_STOP_ASSERTION});

    VN_ASSERT("vnutl_bitbuffer", 1 + 1 == 2); // holds: nothing happens
    EXPECT_EQ(host.stopReasons().size(), 1u);
}

TEST_F(AssertionTest, EvaluatesItsConditionOnce)
{
    int evaluations = 0;
    // The condition is evaluated once, whether it holds or fails.
    VN_ASSERT("vnutl_utils", ++evaluations == 1);
    EXPECT_EQ(evaluations, 1);
    EXPECT_VN_ASSERT(VN_ASSERT("vnutl_utils", ++evaluations == 1));
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(host.stopReasons(), std::vector<u32>{VN_STOP_ASSERTION});
}

// A host whose engine-stopped callback returns from an assertion.
class ReturningHost : public VnTest::FakeHost
{
public:
    // This callback returns, unlike a host that stops the engine for good.
    void EngineStopped(u32) override {}
};

using AssertionDeathTest = AssertionTest;

TEST_F(AssertionDeathTest, NeverReturnsEvenWhenTheHostDoesOrNoLoggerExists)
{
    // The process must still die after the host's callback returns.
    EXPECT_DEATH(
        {
            ReturningHost returning;
            VnTest::LoggerScope scope(returning);
            VN_ASSERT("vnutl_utils", false);
        },
        "");
    // The process also dies with no logger to report through.
    EXPECT_DEATH(
        {
            VnLog::Set(nullptr);
            VN_ASSERT("vnutl_utils", false);
        },
        "");
}

TEST_F(AssertionTest, StopsEvenWithoutLogOutputAndTruncatesTheMessage)
{
    host.setLogOutput(false);
    // The engine stops even though nothing can be logged.
    EXPECT_VN_ASSERT(log().AssertFailed("vnhsm_qhsm", 1));
    EXPECT_TRUE(host.logTexts().empty());

    host.setLogOutput(true);
    const std::string module(300, 'm');
    EXPECT_VN_ASSERT(log().AssertFailed(module.c_str(), 9));
    ASSERT_EQ(host.logTexts().size(), 1u);
    // The 300-character module name is cut so the whole message is at most 255 characters.
    EXPECT_EQ(host.logTexts()[0], ("Assertion failed in " + module).substr(0, 255));
    // Two stops, each with reason 2, one from each failed assertion.
    EXPECT_EQ(host.stopReasons(), (std::vector<u32>{2, 2}));
}

} // namespace
