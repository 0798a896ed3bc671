// The command interpreter over the fake engine, factories and HAL: which sentences name which
// command, each command's parameters and effect, stopping by listener name and all, and its
// log texts.

#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/Requests/CommandInterpreter.h"
#include "Navtask/Requests/RequestListeners.h"
#include "Navtask/SystemGpsTime.h"

#include <gtest/gtest.h>

namespace
{

using namespace RequestFakes;

// Matching starts at the second token, and a token matches when it begins with a command name;
// separators may be commas, spaces or line breaks, and the text must have at least 9 and at most
// 256 characters.
TEST(IrmParse, CommandNumbersPrefixAndLengthRules)
{
    const std::pair<std::string, int> cases[] = {
        {"$pvnctr,quit", IRM_QUIT},
        {"$pvnctr,quitting", IRM_QUIT}, // the token only begins with the name
        {"$pvnctr,req_arm_syncin,timeout,5", IRM_ARM_SYNCIN},
        {"$pvnctr,req_pos_single,req_pos_single", IRM_POS_SINGLE}, // before "req_pos"
        {"$pvnctr,req_pos,req_pos", IRM_POS},
        {"$pvnctr,req_position", IRM_POS},
        {"$pvnctr,req_collect_eph", IRM_COLLECT_EPH},
        {"$pvnctr,stop,all", IRM_STOP},
        {"$pvnctr,req_aid,req_brm", IRM_AID},
        {"$pvnctr,req_gps_data", IRM_GPS_DATA},
        {"$pvnctr,factory,req_ftest", IRM_FACTORY},
        {"$pvnctr,startup", IRM_STARTUP},
        {"$pvnctr pwm on", IRM_PWM},
        {"$pvnctr\r\npps\r\n1", IRM_PPS},
        {"$pvnctr,cpu,low", IRM_CPU},
        {"$pvnctr,", IRM_UNKNOWN}, // 8 characters
        {"$a,quit", IRM_UNKNOWN},  // 7 characters, whatever they say
        {"$ab,quit", IRM_UNKNOWN}, // 8
        {"$abc,quit", IRM_QUIT},   // 9
        {"$pvnctr,qui", IRM_UNKNOWN},
        {"$pvnctr,QUIT", IRM_UNKNOWN},
        {"$pvnctr,hello", IRM_UNKNOWN},
        {"$pvnctr,,,,,,,,", IRM_UNKNOWN}, // no command token
        {"quit,$pvnctr", IRM_UNKNOWN},    // the first token is never the command
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, parseIrmCommand(c.first.data(), c.first.size()));
    }
    // "$pvnctr,quit," has 13 characters, so this text is exactly 256 long and is accepted; one
    // more character makes it unknown.
    std::string longest = "$pvnctr,quit," + std::string(256 - 13, 'x');
    EXPECT_EQ(IRM_QUIT, parseIrmCommand(longest.data(), longest.size()));
    longest += "x";
    EXPECT_EQ(IRM_UNKNOWN, parseIrmCommand(longest.data(), longest.size()));
    // A null text of length zero is unknown rather than a failure.
    EXPECT_EQ(IRM_UNKNOWN, parseIrmCommand(nullptr, 0));
}

class CommandInterpreterTest : public RequestFixture
{
public:
    void say(const std::string& sentence)
    {
        NAVTASKRL_EVENT event = {VNCTEV_CONTROL_TEXT, sentence.data(),
                                 static_cast<std::uint16_t>(sentence.size())};
        // The event goes straight to irmEvents with no component instance, as the main loop would
        // pass a control text to the interpreter.
        irmEvents(nullptr, engine, &event);
    }
    // The engine and processor lines one sentence gives.
    std::vector<std::string> effect(const std::string& sentence)
    {
        journal.clear();
        say(sentence);
        std::vector<std::string> lines;
        for (const std::string& line : journal)
        {
            // rfind from position 0 succeeds only when the line begins with the word, so other
            // journal lines are dropped.
            if (line.rfind("engine", 0) == 0 || line.rfind("processor", 0) == 0)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Catches the interpreter's "vnl" log lines for the length of each test.
    VnlCapture vnl;
};

struct EffectCase
{
    const char* sentence;
    std::vector<std::string> effect;
    std::vector<std::string> calls; // of the request made
};

// Unknown parameter names and stray tokens such as "junk" or "other,7" are passed over without a
// log line; numbers wider than the request's fields are cut down, so validfix 70000 arrives as
// 4464 (70000 − 65536), prn 65548 arrives as 12, and duration_sec 65537 is capped at 65535.
TEST_F(CommandInterpreterTest, EachCommandsParametersAndEffect)
{
    const EffectCase cases[] = {
        {"$pvnctr,req_pos,req_pos,period,2000,fixcount,20,validfix,70000,duration_sec,65537,junk",
         {"engine StartRequest periodic 2000", "processor create req_pos -> 0"},
         {"SetStopCriteria 4464 20 1 65535"}},
        {"$pvnctr,req_pos_single,req_pos_single,acc,25,timeout,40,other,7",
         {"engine StartRequest singleShot 40 25 0", "processor create req_pos_single -> 1"},
         {}},
        {"$pvnctr,req_collect_eph", {"engine StartRequest collectEph"}, {}},
        {"$pvnctr,req_arm_syncin,timeout,90", {"engine StartRequest querySyncin 90"}, {}},
        {"$pvnctr,factory,req_ftest,prn,65548,duration_sec,60,avg_int_sec,5,"
         "VN_FACT_TEST_MODE,VN_FACT_TEST_CONT,VN_FACT_TEST_ITEMS,VN_FACT_TEST_WER",
         {"engine StartRequest factoryTest 12 2 1 60 5", "processor create req_ftest -> 2"},
         {}},
        {"$pvnctr,req_gps_data", {"engine StartRequest queryGpsData 63"}, {}},
        {"$pvnctr,req_gps_data,5", {"engine StartRequest queryGpsData 5"}, {}},
        {"$pvnctr,pwm,on", {"engine EnablePowerSave 1"}, {}},
        {"$pvnctr,pwm,off", {"engine EnablePowerSave 0"}, {}},
        {"$pvnctr,pwm,maybe", {}, {}},
        {"$pvnctr,pps,1,-5,200", {"engine SetPpsSettings 1 -5 200"}, {}},
        {"$pvnctr,pps,0,5,100", {"engine SetPpsSettings 0 5 100"}, {}},
        {"$pvnctr,pps,2,5,100", {}, {}},
        {"$pvnctr,pps,1,5", {}, {}},
        {"$pvnctr,cpu,low", {"engine SetCpuUsage 0"}, {}},
        {"$pvnctr,cpu,normal", {"engine SetCpuUsage 10"}, {}},
        {"$pvnctr,cpu,medium", {"engine SetCpuUsage 1"}, {}},
        {"$pvnctr,cpu,medium7", {"engine SetCpuUsage 7"}, {}},
        {"$pvnctr,cpu,medium10", {"engine SetCpuUsage 10"}, {}},
        {"$pvnctr,cpu,medium0", {"engine SetCpuUsage 1"}, {}},
        {"$pvnctr,cpu,mediumish", {"engine SetCpuUsage 1"}, {}},
        {"$pvnctr,cpu,fast", {}, {}},
    };
    // A pwm value other than on or off, a pps flag other than 0 or 1, a pps with fewer than three
    // values and an unknown cpu level all leave the engine untouched.
    for (const EffectCase& c : cases)
    {
        SCOPED_TRACE(c.sentence);
        std::size_t before = made.all.size();
        EXPECT_EQ(c.effect, effect(c.sentence));
        // Only a case that made a request checks its calls, then releases it so the next case
        // starts with nothing held.
        if (made.all.size() > before)
        {
            EXPECT_EQ(c.calls, made.last().calls);
            made.last().sendRelease();
        }
    }
    // None of the accepted sentences, the ignored parameters included, writes a log line.
    EXPECT_TRUE(vnl.lines().empty());
}

TEST_F(CommandInterpreterTest, TheAssistanceQueryAndItsListener)
{
    EXPECT_EQ((std::vector<std::string>{"engine StartRequest queryRqdAsst",
                                        "processor create req_brm -> 0"}),
              effect("$pvnctr,req_aid,req_brm"));
}

// Each startup sentence builds the mask anew from its own flags: the second gives 0x8 rather than
// adding to 0x51, and a sentence without flags still sets the mask, to zero.
TEST_F(CommandInterpreterTest, StartupSendsItsMaskAlsoWhenItIsZero)
{
    say("$pvnctr,startup,ignore_pos,true,ignore_osc,true,ignore_nav,TRUE,ignore_rom_alm,true,"
        "ignore_time");
    EXPECT_EQ(0x51u, context.nvIgnoreMask);
    say("$pvnctr,startup,ignore_ram_alm,true");
    EXPECT_EQ(0x8u, context.nvIgnoreMask);
    say("$pvnctr,startup");
    EXPECT_EQ(0u, context.nvIgnoreMask);
    EXPECT_EQ(0u, context.nvIgnoreMask2);
    EXPECT_FALSE(context.nvIgnoreFlag);
}

TEST_F(CommandInterpreterTest, StopByListenerNameOrAll)
{
    say("$pvnctr,req_pos,req_pos");
    say("$pvnctr,req_pos_single,req_pos_single");
    EXPECT_EQ((std::vector<std::string>{"engine StopRequest periodic 1000", "processor release 0"}),
              effect("$pvnctr,stop,req_pos"));
    // Stopping a name that has no listener sends nothing to the engine and logs "req not found".
    EXPECT_TRUE(effect("$pvnctr,stop,req_brm").empty());
    EXPECT_TRUE(vnl.has(L"IRM: req not found\n"));
    // A stop with no name does nothing, not even a stop of every request.
    EXPECT_TRUE(effect("$pvnctr,stop").empty());
    // Only the single-shot request is still running here, so stopping all releases processor 1.
    EXPECT_EQ((std::vector<std::string>{"engine StopAllRequests", "processor release 1"}),
              effect("$pvnctr,stop,all"));
    EXPECT_EQ(nullptr, findListener(context, "req_pos_single"));
}

TEST_F(CommandInterpreterTest, QuitAndUnknownCommands)
{
    say("$pvnctr,hello");
    EXPECT_EQ(std::vector<std::wstring>{L"IRM: Unknown cmd\n"}, vnl.lines());
    EXPECT_TRUE(context.keepRunning);
    say("$pvnctr,quit");
    // Because the HAL never started, quitting only clears keepRunning; there is nothing to stop
    // first.
    EXPECT_FALSE(context.keepRunning); // the HAL never started: the loop ends at once
}

TEST_F(CommandInterpreterTest, ListenerRequestsNeedANameAndAFreeListener)
{
    // A listener request without a name makes no request and no processor.
    EXPECT_TRUE(effect("$pvnctr,req_pos").empty());
    EXPECT_TRUE(vnl.has(L"IRM: req name missing\n"));
    say("$pvnctr,req_pos,a");
    say("$pvnctr,req_pos,b");
    say("$pvnctr,req_pos,c");
    // After a, b and c, no free listener is left for d, so nothing is made and d is never
    // recorded.
    EXPECT_TRUE(effect("$pvnctr,req_pos,d").empty());
    EXPECT_EQ(nullptr, findListener(context, "d"));
}

TEST_F(CommandInterpreterTest, ABadNumberIsReportedAndPassedOver)
{
    // The rejected value is logged and passed over, and the period falls back to 1000.
    EXPECT_EQ((std::vector<std::string>{"engine StartRequest periodic 1000",
                                        "processor create req_pos -> 0"}),
              effect("$pvnctr,req_pos,req_pos,period,2s"));
    EXPECT_TRUE(vnl.has(L"IRM: bad value period 2s\n"));
}

bool fixedTime(VnGpsTime& time)
{
    time = {2449, 131714789, 12, 300, kSystemClockUncUs};
    return true;
}
bool noTime(VnGpsTime&)
{
    return false;
}

TEST_F(CommandInterpreterTest, ALatchedSyncinPulseGetsTheHostsTime)
{
    context.readGpsTime = &fixedTime;
    say("$pvnctr,req_arm_syncin,timeout,30");
    FakeRequest& r = made.last();
    journal.clear();
    // A received pulse with the host time available hands that time to the engine.
    r.syncinPulse(&r, VN_SYNCIN_STAT_RCVD_PULSE, 12.5);
    EXPECT_EQ(std::vector<std::string>{"engine SetGpsTime"}, journal);
    context.readGpsTime = &noTime;
    journal.clear();
    // When the host time cannot be read, nothing reaches the engine and only the log line tells of
    // it.
    r.syncinPulse(&r, VN_SYNCIN_STAT_RCVD_PULSE, 13.5);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(vnl.has(L"OnSyncInLatched::NTP Failed maybe NTP Server not Ready!\n"));
}

TEST(SystemGpsTime, UtcFileTimeToGpsWeekAndTime)
{
    VnGpsTime time = {};
    // 2026-12-14 12:34:56.7890123 UTC
    ASSERT_TRUE(gpsTimeFromFileTime(134417252967890123ull, time));
    EXPECT_EQ(2449, time.week);
    EXPECT_EQ(131714789u, time.ms);
    EXPECT_EQ(12, time.us);
    EXPECT_EQ(300, time.ns);
    EXPECT_EQ(kSystemClockUncUs, time.unc);
    // A file time of zero comes before the GPS epoch, so there is no week to give.
    EXPECT_FALSE(gpsTimeFromFileTime(0, time)); // before the GPS epoch
    EXPECT_TRUE(systemGpsTime(time));
    // The live clock is only checked for a plausible week, since its value changes from run to
    // run.
    EXPECT_GT(time.week, 2400);
}

} // namespace
