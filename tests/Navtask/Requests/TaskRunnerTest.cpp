// The task runner playing parsed jobs, one tick at a time, against the fake engine: the preset
// first request, one request per tick, repeats, a job that is not in the file, running out of
// listeners, NV settings and assistance, and the wait for the engine to stop.

#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/JobConfig/JobParser.h"
#include "Navtask/Requests/TaskRunner.h"

#include <gtest/gtest.h>

namespace
{

using namespace RequestFakes;

// Fixture that parses one job into the shared context and then steps the runner; context, engine,
// journal and made are not declared here and come with RequestFixture or its fakes.
class TaskRunnerTest : public RequestFixture
{
public:
    // Builds a fresh runner and parses xml for jobName; status is the parser status the test
    // expects, 0 for a clean parse, and a mismatch ends only this helper, not the test.
    void load(const std::string& xml, const char* jobName = "j", int status = 0)
    {
        text = xml;
        context.taskRunner = createTaskRunner();
        resetParser(context, -1);
        context.jobText = text;
        context.jobName = jobName;
        parseJobText(context);
        ASSERT_EQ(status, context.jobParser.status);
        // Clearing the journal after parsing means each check counts only the calls the ticks
        // make.
        journal.clear();
    }

    void tick()
    {
        // A no-event record, so the tick is a plain step of the task script.
        NAVTASKRL_EVENT none = {VNCTEV_NONE, nullptr, 0};
        runTaskScript(context.taskRunner, engine, &none);
    }

    // The journal entries of started requests, oldest first.
    std::vector<std::string> starts() const { return journalStarting("engine StartRequest"); }

    // The engine finishes the running requests and stops.
    void engineStops()
    {
        engine->StopAllRequests();
        // Drops the entry the stop call has just added, so the journal keeps only what the runner
        // itself did.
        journal.pop_back();
        // With halStarted back at 0, the runner sees the engine as stopped and may go on to the
        // next run.
        context.halStarted = 0;
    }

    std::string text;
};

// Wraps tasks in a document whose single job has the id "j" that load looks for by default;
// jobAttributes needs its own leading space, as " repeat=\"2\"".
std::string job(const std::string& tasks, const char* jobAttributes = "")
{
    return std::string("<vngps><job id=\"j\"") + jobAttributes + ">" + tasks + "</job></vngps>";
}

TEST_F(TaskRunnerTest, ATaskWithoutRequestsStartsItsPresetPeriodicRequest)
{
    load(job("<task id=\"t\"></task>"));
    tick();
    EXPECT_EQ(std::vector<std::string>{"engine StartRequest periodic 1000"}, starts());
    // The preset request gets the widest stop criteria: the largest 32-bit and 16-bit values.
    EXPECT_EQ(std::vector<std::string>{"SetStopCriteria 4294967295 4294967295 65535 65535"},
              made.last().calls);
    EXPECT_EQ(RUNNER_WAIT_ENGINE, context.taskRunner->state);
}

TEST_F(TaskRunnerTest, TwoRequestsOfATaskStartOnConsecutiveTicks)
{
    load(job("<task id=\"t\"><req_pos period=\"2000\"/><req_cntin/></task>"));
    // The engine is marked as started, so the third tick below finds it busy and starts nothing.
    context.halStarted = 1;
    tick();
    EXPECT_EQ(std::vector<std::string>{"engine StartRequest periodic 2000"}, starts());
    tick();
    EXPECT_EQ(2u, starts().size());
    EXPECT_EQ("engine StartRequest queryCntin", starts().back());
    JobTask& task = context.taskRunner->tasks[0];
    // Each request goes into the next task slot, in order.
    EXPECT_EQ(&context.taskSlots[0], task.slots[0]);
    EXPECT_EQ(&context.taskSlots[1], task.slots[1]);
    tick(); // waits while the engine runs
    EXPECT_EQ(2u, starts().size());
    EXPECT_TRUE(context.keepRunning);
}

TEST_F(TaskRunnerTest, JobRepeatTwoTimesTaskRepeatThree)
{
    VnlCapture vnl;
    load(job("<task id=\"t\" repeat=\"3\"><req_pos/></task>", " repeat=\"2\""));
    // Up to 20 ticks, ending early once the runner quits; after every tick that left requests
    // running, the engine is made to stop so the runner can move on.
    for (int i = 0; i < 20 && context.keepRunning; ++i)
    {
        tick();
        if (!engine->running.empty())
        {
            engineStops();
        }
    }
    // 2 job runs times 3 task runs gives 6 starts, one request each.
    EXPECT_EQ(6u, starts().size());
    EXPECT_FALSE(context.keepRunning); // quit, with the HAL stopped: at once
    EXPECT_EQ(RUNNER_QUIT, context.taskRunner->state);
    std::vector<std::wstring> expected;
    for (int job = 0; job < 2; ++job)
    {
        for (int task = 1; task <= 3; ++task)
        {
            // One line per task run, numbered within the task's three repeats and starting over
            // for the second job run.
            expected.push_back(L"---TASK---<j-t>---TASK---|" + std::to_wstring(task) + L" of 3|\n");
        }
    }
    EXPECT_EQ(expected, vnl.lines());
}

TEST_F(TaskRunnerTest, AJobNotInTheFileMakesOneEmptyPassAndQuitsOnTheNextTick)
{
    // Nothing in the file is named "other", so the parser reports status 13 instead of 0.
    load(job("<task id=\"t\"><req_pos/></task>"), "other", 13); // the job is skipped
    tick();
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(context.keepRunning);
    tick();
    EXPECT_FALSE(context.keepRunning);
    EXPECT_TRUE(starts().empty());
}

TEST_F(TaskRunnerTest, AFourthListenerRequestEndsTheJob)
{
    load(job("<task id=\"t\"><req_pos/><req_pos/><req_pos/><req_pos/></task>"));
    context.halStarted = 1;
    for (int i = 0; i < 3; ++i)
    {
        tick();
    }
    EXPECT_EQ(3u, starts().size());
    tick();
    // The fourth request puts the runner in RUNNER_QUIT at once, without starting it.
    EXPECT_EQ(RUNNER_QUIT, context.taskRunner->state);
    EXPECT_EQ(3u, starts().size());
    // With the engine started, the quit needs one more tick, which stops all requests and leaves
    // the quit pending.
    tick();
    EXPECT_TRUE(context.quitPending);
    EXPECT_FALSE(journalStarting("engine StopAllRequests").empty());
}

TEST_F(TaskRunnerTest, NvSettingsAndAssistanceReachTheEngineBeforeTheRequest)
{
    load(job("<task id=\"t\"><startup ignore_pos=\"true\" ignore_nav=\"true\" rtc_error_ms=\"250\""
             " pos_error=\"true\"/>"
             "<asst><pos Lat=\"35.5\" Lon=\"139.5\" Alt=\"40\" HorAcc=\"500\"/></asst>"
             "<asst><freq offst_ppb=\"-120\" unc_ppb=\"300\"/></asst><req_pos/></task>"));
    tick();
    EXPECT_EQ(0x3u, context.nvIgnoreMask);
    EXPECT_EQ(250u, context.nvIgnoreMask2);
    EXPECT_TRUE(context.nvIgnoreFlag);
    // Every engine call in order: the position and frequency assistance both come before the
    // request start.
    EXPECT_EQ((std::vector<std::string>{"engine SetAsstPos", "engine RefFreqStatus",
                                        "engine StartRequest periodic 1000"}),
              journalStarting("engine"));
}

TEST_F(TaskRunnerTest, TheNextTaskWaitsUntilTheEngineHasStopped)
{
    load(job("<task id=\"a\"><req_pos/></task><task id=\"b\"><req_cntin/></task>"));
    context.halStarted = 1;
    tick();
    // Task b is not started while task a's request keeps the engine running, however many ticks
    // pass.
    for (int i = 0; i < 3; ++i)
    {
        tick();
    }
    EXPECT_EQ(1u, starts().size());
    engineStops();
    tick();
    EXPECT_EQ("engine StartRequest queryCntin", starts().back());
}

TEST_F(TaskRunnerTest, AnIdleRunnerDoesNothing)
{
    load(job("<task id=\"t\"><req_pos/></task>"));
    // The state is forced by hand; an idle runner makes no engine call and writes nothing to the
    // journal.
    context.taskRunner->state = RUNNER_IDLE;
    tick();
    EXPECT_TRUE(journal.empty());
}

} // namespace
