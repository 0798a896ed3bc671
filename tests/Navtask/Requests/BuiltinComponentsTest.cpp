// The three built-in components as the main loop registers and drives them, over the recording
// engine, the fake factories and a HAL with recording processors: registration, the idle task
// runner, the run-mode argument's sources, and one event of each kind reaching its component.

#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/Manager.h"
#include "Navtask/Requests/RunmodeArp.h"
#include "Navtask/Requests/TaskRunner.h"

#include <gtest/gtest.h>

namespace
{

using namespace RequestFakes;

void noSleep(std::uint32_t) {}

class BuiltinComponentsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        made.all.clear();
        LoopFakes::FakeEngine::journal = &journal;
        LoopFakes::FakeEngine::script = LoopFakes::EngineScript();
        parts.makeHal = [this] { return std::unique_ptr<IHalManager>(new ProcessorHal(journal)); };
        parts.createEngine = &LoopFakes::FakeEngine::Create;
        parts.components = builtinComponents();
        parts.sleepMs = &noSleep;
        parts.requestFactories = &fakeFactories();
    }
    void TearDown() override
    {
        if (engine && context.halSettings)
        {
            destroyMainContext(context, engine);
        }
    }
    void build(const char* job, const char* jobName, int argumentCount = 0,
               const StartArgument* arguments = nullptr)
    {
        engine = createMainContext(context, parts, job, jobName, argumentCount, arguments);
        ASSERT_NE(nullptr, engine);
        journal.clear();
    }
    bool dispatch(std::uint32_t code, const void* data = nullptr, std::uint16_t length = 0)
    {
        NAVTASKRL_EVENT event = {code, data, length};
        return dispatchHostEvent(engine, event);
    }
    std::size_t starts() const
    {
        return std::count(journal.begin(), journal.end(), "engine StartRequest");
    }

    Journal journal;
    HostContext context;
    MainLoopParts parts;
    VnEngine* engine = nullptr;
};

const char kJob[] = "<vngps><hal run_mode=\"/run_mode=1\"/>"
                    "<job id=\"j\"><task id=\"t\"><req_pos/></task></job></vngps>";

TEST_F(BuiltinComponentsTest, RegisteredInOrderTheRunnerIdleWithoutAJobName)
{
    build(kJob, "");
    ASSERT_EQ(3, context.componentCount);
    EXPECT_EQ(VNCTEV_NONE, context.components[0].eventMask);
    EXPECT_EQ(VNCTEV_CONTROL_TEXT, context.components[1].eventMask);
    EXPECT_EQ(VNCTEV_RUN_MODE, context.components[2].eventMask);
    ASSERT_NE(nullptr, context.componentInstances[2]); // the run-mode manager's window
    EXPECT_EQ(context.componentInstances[0], context.taskRunner);
    EXPECT_EQ(RUNNER_IDLE, context.taskRunner->state);
    // The additional "hal" value's name is the argument when the command line gives none.
    EXPECT_EQ(L"run_mode", context.runModeArgument);
    EXPECT_FALSE(dispatch(VNCTEV_NONE));
    EXPECT_EQ(0u, starts());
}

TEST_F(BuiltinComponentsTest, TheStartArgumentWinsAndTheJobRunsOnIdleTicks)
{
    const StartArgument argument = {"/run_mode=2", nullptr};
    build(kJob, "j", 1, &argument);
    EXPECT_EQ(L"/run_mode=2", context.runModeArgument);
    EXPECT_EQ(RUNNER_START_JOB, context.taskRunner->state);
    context.halStarted = 1;              // the engine runs the request
    EXPECT_FALSE(dispatch(VNCTEV_NONE)); // the wait's tick and the synthetic one
    EXPECT_EQ(1u, starts());
    context.halStarted = 0; // the engine has stopped: the job is done
    EXPECT_TRUE(dispatch(VNCTEV_NONE));
    EXPECT_EQ(1u, starts());
}

TEST_F(BuiltinComponentsTest, ANewEngineFindsEveryTaskSlotFree)
{
    // Requests of a former engine, never to be touched again.
    for (TaskSlot& slot : context.taskSlots)
    {
        slot.request = reinterpret_cast<VnRequest*>(&slot);
    }
    build(kJob, "");
    for (const TaskSlot& slot : context.taskSlots)
    {
        EXPECT_EQ(nullptr, slot.request);
    }
}

TEST_F(BuiltinComponentsTest, RunModeCommandsAndControlTextsReachTheirComponents)
{
    build(kJob, "");
    std::uint32_t command = RUN_MODE_START_PERIODIC;
    EXPECT_FALSE(dispatch(VNCTEV_RUN_MODE, &command));
    EXPECT_EQ(1u, starts());
    const std::string quit = "$pvnctr,quit";
    EXPECT_TRUE(dispatch(VNCTEV_CONTROL_TEXT, quit.data(), quit.size())); // HAL never started
}

} // namespace
