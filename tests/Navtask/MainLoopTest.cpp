// The main loop against a recording engine and a scripted HAL: passes, dispatch order, quit and
// the engine's stops, failures in every place, and the teardown.

#include "Navtask/MainLoopFakes.h"
#include "Navtask/Nmea/NmeaTestSupport.h"

#include "Navtask/Hal/HalException.h"
#include "Navtask/HalControl.h"
#include "Navtask/VnlException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <fstream>

namespace
{

using namespace LoopFakes;

// Components record into the fixture's journal; a control text asks to quit.
Journal* componentJournal = nullptr;
// The one runner instance every test shares; createRunner hands out its address and runnerAttach
// stores it in the context, which the context-building test compares against context.taskRunner.
TaskRunner componentRunner;

// Journals "<who> <event code>" so a test can read the order in which the engine-side dispatch
// reached each component, e.g. "runmode 16" after a timeout in the dispatch test.
void noteComponent(const char* who, VnEngine*, const NAVTASKRL_EVENT* e)
{
    componentJournal->push_back(std::string(who) + " " + std::to_string(e->code));
}

// The runner row's create hook: its return value becomes the instance handed back to runnerEvents
// and runnerAttach, and its journal line must come before "engine Create" in the context-building
// order.
void* createRunner()
{
    componentJournal->push_back("runner create");
    return &componentRunner;
}
void runnerEvents(void*, VnEngine* engine, const NAVTASKRL_EVENT* e)
{
    noteComponent("runner", engine, e);
}
// Points the context's taskRunner at whatever createRunner returned, so the context-building test
// can check that the attach hook received the created instance.
void runnerAttach(void* instance, HostContext& context)
{
    context.taskRunner = static_cast<TaskRunner*>(instance);
}

// Journals only; the context-building test expects this start after every engine callback is
// installed and before the run-mode start, following table order.
void interpreterStart(void*, VnEngine*)
{
    componentJournal->push_back("interpreter start");
}
// Every event routed to the interpreter, whatever the control text says, asks the loop to quit;
// this is how the scripted "quit" texts end a run.
void interpreterEvents(void*, VnEngine* engine, const NAVTASKRL_EVENT* e)
{
    noteComponent("interpreter", engine, e);
    requestQuit(engine);
}

// Journals the component stop so teardown order can be checked: "runmode stop" must come before
// "engine Destroy", and it must still appear after an engine assertion.
void runModeStop(void*, VnEngine*)
{
    componentJournal->push_back("runmode stop");
}
// Receives the extra attributes of the job's hal element as name=value pairs; the extra-values and
// hooks tests look for "runmode value lookahead=7".
void runModeSetValue(void*, const char* name, const char* value)
{
    componentJournal->push_back(std::string("runmode value ") + name + "=" + value);
}
void runModeStart(void*, VnEngine*)
{
    componentJournal->push_back("runmode start");
}
// Journals every event, then fails on the run-mode code only; the "component" case of the failure
// test relies on this throw to produce LOOP_FAILURE and the HAL write error text.
void runModeEvents(void*, VnEngine* engine, const NAVTASKRL_EVENT* e)
{
    noteComponent("runmode", engine, e);
    if (e->code == VNCTEV_RUN_MODE)
    {
        throw Hal::HalException(Hal::HAL_ERROR_WRITE, 0);
    }
}

// Table rows are addressed by position: the hooks test edits the third row, and context building
// must report a componentCount of 3. Masks decide routing: only the run-mode row carries the
// engine-event bit, so the assistance callback reaches only it.
const std::vector<HostComponent> kComponents = {
    {&createRunner, nullptr, nullptr, nullptr, VNCTEV_NONE, &runnerEvents, &runnerAttach, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, &interpreterStart, VNCTEV_CONTROL_TEXT, &interpreterEvents, nullptr,
     nullptr, nullptr},
    {nullptr, &runModeStop, &runModeSetValue, &runModeStart,
     VNCTEV_RUN_MODE | VNCTEV_TIMEOUT | VNCTEV_ENGINE_EVENT, &runModeEvents, nullptr, nullptr,
     nullptr},
};

// Hooks that only record, for where the loop calls them.
void attachNoted(void*, HostContext&)
{
    componentJournal->push_back("attach");
}
// Journals whether the loop passed an engine; the hooks test expects "reset" with an engine
// exactly once, after the engine's callbacks are installed and before any component start.
void resetNoted(void*, VnEngine* engine)
{
    componentJournal->push_back(engine ? "reset" : "reset without engine");
}
// Journals each argument text in the order received; the hooks test expects the job's extra value
// name before the start argument.
void argumentNoted(void*, HostContext&, const char* text)
{
    componentJournal->push_back(std::string("argument ") + text);
}

// Sleep seam for the loop, so its pauses cost no real time under test.
void noSleep(std::uint32_t) {}

class MainLoopTest : public ::testing::Test
{
public:
    // Several tests call this again to get a fresh HAL for each case. The two static journal
    // pointers must point at this fixture's journal before any engine or component call, and the
    // engine script is reset so one case's reactions never reach the next engine.
    void SetUp() override
    {
        componentJournal = &journal;
        FakeEngine::journal = &journal;
        FakeEngine::script = EngineScript();
        // The HAL lives in pending until makeHal moves it out; a second makeHal call in the same
        // setup returns an empty pointer, because the moved-from unique_ptr is null.
        pending.reset(new FakeHal(journal));
        // A raw pointer kept for scripting after the loop owns the HAL; once the journal shows
        // "hal deleted" it must no longer be used.
        hal = pending.get();
        parts.makeHal = [this] { return std::unique_ptr<IHalManager>(std::move(pending)); };
        parts.createEngine = &FakeEngine::Create;
        // A copy of the table, so a test can edit its own rows, as the hooks test does, without
        // changing kComponents.
        parts.components = kComponents;
        parts.sleepMs = &noSleep;
    }

    // Runs the whole loop with no extra text and no start arguments and returns its result code
    // (LOOP_QUIT, LOOP_NO_CONTEXT, LOOP_ENGINE_ABORT or LOOP_FAILURE).
    std::uint32_t run(const char* job = "")
    {
        return runMainLoop(context, parts, job, "", 0, nullptr);
    }

    // Only builds the context, so a test can drive waits and dispatch by hand; the engine is kept
    // for TearDown.
    VnEngine* build(const char* job = "")
    {
        engine = createMainContext(context, parts, job, "", 0, nullptr);
        return engine;
    }

    // Destroys only what a test left behind: tests that destroy the context themselves null the
    // engine, and a failed build leaves halSettings null, so nothing is destroyed twice.
    void TearDown() override
    {
        if (engine && context.halSettings)
        {
            destroyMainContext(context, engine);
        }
    }

    bool journalHas(const std::string& line) const
    {
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
    // Keeps journal order. compare(0, n, prefix) == 0 matches only lines that begin with the
    // prefix; a line shorter than the prefix never matches.
    std::vector<std::string> journalStarting(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : journal)
        {
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Index of the first matching line; a missing line yields journal.size(), so an ordering check
    // against a missing line could still pass unless its presence is asserted first.
    std::ptrdiff_t indexOf(const std::string& line) const
    {
        return std::find(journal.begin(), journal.end(), line) - journal.begin();
    }

    Journal journal;
    std::unique_ptr<FakeHal> pending;
    FakeHal* hal = nullptr;
    MainLoopParts parts;
    HostContext context;
    VnEngine* engine = nullptr;
};

// Traces the slicing: 160 goes in one call, 161 splits into 160 + 1, and 400 into 160 + 160 + 80.
// The timing sample still records the whole length once.
TEST_F(MainLoopTest, ReceivedBytesReachTheEngineInSlicesOf160)
{
    const struct
    {
        std::uint16_t length;
        std::vector<std::string> calls;
    } cases[] = {
        {160, {"engine RxAsicData 160"}},
        {161, {"engine RxAsicData 160", "engine RxAsicData 1"}},
        {400, {"engine RxAsicData 160", "engine RxAsicData 160", "engine RxAsicData 80"}},
    };
    ASSERT_NE(build(), nullptr);
    // One 400-byte buffer serves every case; each case passes only its own length.
    std::vector<std::uint8_t> bytes(400);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        // Cleared per case so slices from the previous length are not counted.
        journal.clear();
        dispatchHostEvent(engine, {VNCTEV_CHIPSET_DATA, bytes.data(), c.length});
        EXPECT_EQ(journalStarting("engine RxAsicData"), c.calls);
        EXPECT_TRUE(journalHas("hal timing 4 " + std::to_string(c.length)));
    }
}

TEST_F(MainLoopTest, QueuedChipBytesGoOutInOneWriteBeforeTheNextWait)
{
    // Two writes of 3 and 2 bytes from inside TimerExpired must leave the loop as a single 5-byte
    // chip write.
    FakeEngine::script.onTimer = [](VnEngine* e)
    {
        const u8 bytes[] = {1, 2, 3, 4, 5};
        static_cast<FakeEngine*>(e)->chipWrite(e, bytes, 3);
        static_cast<FakeEngine*>(e)->chipWrite(e, bytes + 3, 2);
    };
    // Reports the stop with reason 0 as soon as requests are stopped, so the quit finishes without
    // a further wait.
    FakeEngine::script.onStopAll = [](VnEngine* e) { static_cast<FakeEngine*>(e)->stopped(e, 0); };
    // The timeout loads the engine and starts the HAL, which provides the chipset that receives
    // the write; the control text then quits.
    hal->script = {event(VNCTEV_TIMEOUT), event(VNCTEV_CONTROL_TEXT, "quit", 4)};
    EXPECT_EQ(run(), LOOP_QUIT);
    // Written before the control text was waited for, and once.
    EXPECT_EQ(journalStarting("chip write"), std::vector<std::string>{"chip write 5"});
    EXPECT_LT(indexOf("chip write 5"), indexOf("hal wait 250"));
    // The first wait takes 100 ms; the next what the engine's wake-up call gave.
    EXPECT_EQ(journalStarting("hal wait"),
              (std::vector<std::string>{"hal wait 100", "hal wait 250"}));
}

// Bytes queued while the HAL is not started stay in asicTransmitBuffer; once a chipset exists, the
// next flush sends them in one write and empties the buffer.
TEST_F(MainLoopTest, ChipBytesWaitForAChipset)
{
    ASSERT_NE(build(), nullptr);
    const u8 bytes[] = {7, 8};
    GpsHalAsicWrite(engine, bytes, 2);
    NAVTASKRL_EVENT e = {};
    // One scripted event per waitAndFlush, so the script is never used up.
    hal->script = {event(VNCTEV_NONE), event(VNCTEV_NONE)};
    waitAndFlush(context, e, 100); // not started: no chipset
    EXPECT_EQ(context.asicTransmitBuffer.size(), 2u);
    // Started by hand; haveChipset defaults to true, so the HAL now provides a chipset.
    hal->start();
    waitAndFlush(context, e, 100);
    EXPECT_TRUE(context.asicTransmitBuffer.empty());
    ASSERT_EQ(hal->chipset->writes.size(), 1u);
    EXPECT_EQ(hal->chipset->writes[0], (std::vector<std::uint8_t>{7, 8}));
}

// A timeout reaches the engine first; that first call loads it, which runs configure and starts
// the HAL, and only then do the components see the event.
TEST_F(MainLoopTest, EventsReachTheEngineFirstThenTheComponentsByMaskInTableOrder)
{
    ASSERT_NE(build(), nullptr);
    journal.clear();
    dispatchHostEvent(engine, {VNCTEV_TIMEOUT, nullptr, 0});
    Journal seen;
    std::copy_if(journal.begin(), journal.end(), std::back_inserter(seen),
                 [](const std::string& line) { return line.compare(0, 9, "settings ") != 0; });
    EXPECT_EQ(seen, (Journal{"engine TimerExpired", "hal start", "hal timing 16 0", "runmode 16",
                             "runner 1"}));

    journal.clear();
    dispatchHostEvent(engine, {VNCTEV_NONE, nullptr, 0});
    EXPECT_EQ(journal, (Journal{"runner 1", "runner 1"})); // the wait's and the synthetic tick

    journal.clear();
    VnPeRqdAsstData record = {};
    // The engine's assistance request becomes an event routed by mask; in kComponents only the
    // run-mode row takes it.
    static_cast<FakeEngine*>(engine)->asst(engine, &record);
    EXPECT_EQ(journal, (Journal{"runmode 1024"}));
}

TEST_F(MainLoopTest, TheAssistanceEventCarriesTheRecord)
{
    NAVTASKRL_EVENT copy = {};
    // Static because the handler below captures nothing and so can sit where the table's plain
    // function addresses go; the static pointer tells it where to copy the event.
    static NAVTASKRL_EVENT* out;
    out = &copy;
    parts.components = {{nullptr, nullptr, nullptr, nullptr, VNCTEV_ENGINE_EVENT,
                         [](void*, VnEngine*, const NAVTASKRL_EVENT* e) { *out = *e; }, nullptr,
                         nullptr, nullptr}};
    ASSERT_NE(build(), nullptr);
    VnPeRqdAsstData record = {};
    static_cast<FakeEngine*>(engine)->asst(engine, &record);
    EXPECT_EQ(copy.code, 0x400u);
    EXPECT_EQ(copy.data, &record);
    EXPECT_EQ(copy.length, 288);
}

TEST_F(MainLoopTest, ContextBuildingInstallsTheCallbacksInOrder)
{
    // Each pass rebuilds the fixture with SetUp, so the journal and the HAL start fresh for both
    // log settings.
    for (bool logEnabled : {false, true})
    {
        SCOPED_TRACE(logEnabled);
        SetUp();
        journal.clear();
        std::string job = std::string("<vngps><hal cLogEnabled=\"") +
                          (logEnabled ? "true" : "false") + "\" extra=\"7\"/></vngps>";
        ASSERT_NE(build(job.c_str()), nullptr);
        // The log callback goes in either way: the lines are kept for an abnormal stop.
        Journal expected = {"runner create", "engine Create", "engine SetHostData",
                            "engine SetTimeUsCallBack", "engine SetLogCallBack"};
        for (const char* line : {"engine SetFreqUpdateCallBack", "engine SetAsstRequestCallBack",
                                 "engine SetWakeupCallBack", "interpreter start", "runmode start"})
        {
            expected.push_back(line);
        }
        Journal seen;
        for (const std::string& line : journal)
        {
            // The job's extra attribute yields "runmode value" lines; they are dropped so only the
            // callback order is compared.
            if (line.compare(0, 14, "runmode value ") != 0)
            {
                seen.push_back(line);
            }
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(context.componentCount, 3);
        EXPECT_EQ(context.taskRunner, &componentRunner);
        EXPECT_EQ(static_cast<FakeEngine*>(engine)->hostData, &context);
        // Destroyed here and the engine nulled, so TearDown does not destroy the same context
        // again.
        destroyMainContext(context, engine);
        engine = nullptr;
    }
}

TEST_F(MainLoopTest, ExtraHalValuesGoToTheComponentsThatTakeValues)
{
    // Only lookahead is checked as a value passed to the component; acPortName is not looked for.
    ASSERT_NE(build("<vngps><hal acPortName=\"COM3\" lookahead=\"7\"/></vngps>"), nullptr);
    EXPECT_TRUE(journalHas("runmode value lookahead=7"));
}

TEST_F(MainLoopTest, HooksJoinBeforeTheJobResetOnTheEngineAndTakeEveryArgument)
{
    parts.components[2].attach = &attachNoted;
    parts.components[2].reset = &resetNoted;
    parts.components[2].takeArgument = &argumentNoted;
    const StartArgument argument = {"/run_mode=1", nullptr};
    // The one start argument is passed with a count of 1.
    engine = createMainContext(context, parts, "<vngps><hal lookahead=\"7\"/></vngps>", "", 1,
                               &argument);
    ASSERT_NE(engine, nullptr);
    // The job's values reach a joined component; the reset comes with the engine's callbacks
    // in place and before any start.
    const std::vector<std::string> order = {"attach",
                                            "runmode value lookahead=7",
                                            "argument lookahead",
                                            "argument /run_mode=1",
                                            "engine Create",
                                            "engine SetWakeupCallBack",
                                            "reset",
                                            "interpreter start"};
    // Starts at 1 so each line is compared with the one before it; presence is asserted first
    // because indexOf of a missing line would give the journal's size.
    for (std::size_t i = 1; i < order.size(); ++i)
    {
        SCOPED_TRACE(order[i]);
        ASSERT_TRUE(journalHas(order[i]));
        EXPECT_LT(indexOf(order[i - 1]), indexOf(order[i]));
    }
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "reset"), 1);
}

// First half: makeHal returns no HAL, so no engine is ever created. Second half: a fresh setup
// with failing engine creation still deletes the HAL last and clears halSettings, which makes
// TearDown skip destruction.
TEST_F(MainLoopTest, NoHalWindowOrNoEngineGivesTwo)
{
    parts.makeHal = [] { return std::unique_ptr<IHalManager>(); };
    EXPECT_EQ(run(), LOOP_NO_CONTEXT);
    EXPECT_FALSE(journalHas("engine Create"));

    SetUp();
    journal.clear();
    parts.createEngine = &FakeEngine::CreateFails;
    EXPECT_EQ(run(), LOOP_NO_CONTEXT);
    EXPECT_EQ(journal.back(), "hal deleted");
    EXPECT_EQ(context.halSettings, nullptr);
}

// A quit before the HAL started requires no request stop, and the loop does not wait again, so the
// one-event script is never exhausted.
TEST_F(MainLoopTest, QuitBeforeTheHalStartedEndsAfterThePass)
{
    hal->script = {event(VNCTEV_CONTROL_TEXT, "quit", 4)};
    EXPECT_EQ(run(), LOOP_QUIT);
    EXPECT_FALSE(journalHas("engine StopAllRequests"));
    EXPECT_FALSE(journalHas("hal script used up"));
    // Teardown: components, then the engine, then the HAL.
    EXPECT_LT(indexOf("runmode stop"), indexOf("engine Destroy"));
    EXPECT_EQ(journal.back(), "hal deleted");
}

// onStopAll does nothing, so after the quit the loop remains in its stopping state until the
// engine's late stop call below.
TEST_F(MainLoopTest, QuitWhileTheHalRunsStopsTheRequestsAndWaitsForTheEngine)
{
    FakeEngine::script.onStopAll = [](VnEngine*) {}; // the engine stops later
    hal->script = {event(VNCTEV_TIMEOUT), event(VNCTEV_CONTROL_TEXT, "quit", 4), event(VNCTEV_NONE),
                   event(VNCTEV_RUN_MODE, nullptr, 0)};
    ASSERT_NE(build(), nullptr);
    NAVTASKRL_EVENT e = {};
    // One loop pass by hand: wait and flush with the engine's current timeout, then dispatch what
    // arrived.
    auto pass = [&]
    {
        waitAndFlush(context, e, context.timeoutMs);
        return dispatchHostEvent(engine, e);
    };
    EXPECT_FALSE(pass()); // loads the engine, starts the HAL
    EXPECT_FALSE(pass()); // quit
    EXPECT_TRUE(journalHas("engine StopAllRequests"));
    EXPECT_TRUE(context.stopping);
    journal.clear();
    // While stopping, an empty event gives only the wait (250 ms, the wake-up value) and no runner
    // tick.
    EXPECT_FALSE(pass()); // no idle tick while stopping
    EXPECT_EQ(journal, Journal{"hal wait 250"});
    // Reason 0 with a quit pending ends the loop and stops the HAL; in the stop-reasons test the
    // same reason without a quit keeps the loop running.
    static_cast<FakeEngine*>(engine)->stopped(engine, 0);
    EXPECT_FALSE(context.keepRunning);
    EXPECT_TRUE(journalHas("hal stop"));
    EXPECT_EQ(context.halStarted, 0u);
}

// An abnormal stop names its reason in words and, with the engine's own log off, shows its last
// lines (the newest kept ones) on the navtask channel.
TEST_F(MainLoopTest, AnAbnormalStopLogsItsReasonAndTheEnginesLastLines)
{
    VnTest::NavtaskLogCapture log;
    ASSERT_NE(build("<vngps><hal cLogEnabled=\"false\"/></vngps>"), nullptr);
    dispatchHostEvent(engine, {VNCTEV_TIMEOUT, nullptr, 0});
    FakeEngine* fake = static_cast<FakeEngine*>(engine);
    ASSERT_NE(fake->log, nullptr);
    for (std::size_t i = 0; i < EngineLines::kKept + 2; ++i)
    {
        fake->log(engine, ("engine line " + std::to_string(i) + "\n").c_str());
    }
    fake->stopped(engine, 1);
    const std::vector<std::wstring> lines = log.lines();
    auto at = std::find(lines.begin(), lines.end(),
                        L"Engine stopped, reason 1: abnormal stop, the chip did not come up or "
                        L"stopped answering\n");
    ASSERT_NE(at, lines.end());
    ASSERT_GE(lines.end() - at, static_cast<long>(EngineLines::kKept + 2));
    EXPECT_EQ(at[1], L"The engine's last 20 log lines before the stop:\n");
    EXPECT_EQ(at[2], L"  engine line 2\n"); // the two oldest made room
    EXPECT_EQ(at[EngineLines::kKept + 1], L"  engine line 21\n");
    // Destroying the context returns the loop result that the abnormal stop set.
    EXPECT_EQ(destroyMainContext(context, engine), 1u);
    engine = nullptr;
}

TEST_F(MainLoopTest, EngineStopReasons)
{
    // 0 without a quit: the HAL stops, the loop goes on.
    ASSERT_NE(build(), nullptr);
    dispatchHostEvent(engine, {VNCTEV_TIMEOUT, nullptr, 0});
    ASSERT_EQ(context.halStarted, 1u);
    static_cast<FakeEngine*>(engine)->stopped(engine, 0);
    EXPECT_TRUE(context.keepRunning);
    EXPECT_TRUE(journalHas("hal stop"));
    EXPECT_EQ(context.halStarted, 0u);
    // 1: the chip died; the loop ends with 1.
    static_cast<FakeEngine*>(engine)->stopped(engine, 1);
    EXPECT_FALSE(context.keepRunning);
    EXPECT_TRUE(context.stopping);
    EXPECT_EQ(context.result, LOOP_ENGINE_ABORT);
    EXPECT_EQ(destroyMainContext(context, engine), 1u);
    engine = nullptr;
}

// Reason 2 raised inside TimerExpired: the loop logs the assertion, stops the HAL and components
// and deletes the HAL, yet makes no further engine call, so Destroy never appears and TimerExpired
// stays the last engine line.
TEST_F(MainLoopTest, AnEngineAssertionEndsTheLoopWithoutAnotherEngineCall)
{
    VnTest::NavtaskLogCapture log;
    FakeEngine::script.onTimer = [](VnEngine* e) { static_cast<FakeEngine*>(e)->stopped(e, 2); };
    hal->script = {event(VNCTEV_TIMEOUT)};
    EXPECT_EQ(run(), LOOP_NO_CONTEXT);
    EXPECT_FALSE(journalHas("engine Destroy"));
    EXPECT_EQ(journalStarting("engine ").back(), "engine TimerExpired");
    EXPECT_TRUE(journalHas("hal stop"));
    EXPECT_TRUE(journalHas("runmode stop"));
    EXPECT_EQ(journal.back(), "hal deleted");
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"GpsHalAssert\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Vnl assert: VnlException\n"), lines.end());
}

// Every failure ends with LOOP_FAILURE, still destroys the engine and deletes the HAL last, and
// logs its text; an empty text in a case means the HalException's own message.
TEST_F(MainLoopTest, FailuresEndTheTaskInOrderWithTheirTexts)
{
    const struct
    {
        const char* name;
        boost::function<void(MainLoopTest&)> arrange;
        std::wstring text;
    } cases[] = {
        {"wait",
         [](MainLoopTest& t)
         { t.hal->script = {throwing([] { throw Hal::HalException(Hal::HAL_ERROR_COMM, 0); })}; },
         L""},
        {"engine",
         [](MainLoopTest& t)
         {
             FakeEngine::script.onTimer = [](VnEngine*) { throw std::runtime_error("odd"); };
             t.hal->script = {event(VNCTEV_TIMEOUT)};
         },
         L"Aborting navtask: odd\n"},
        {"not a standard exception",
         [](MainLoopTest& t)
         {
             FakeEngine::script.onTimer = [](VnEngine*) { throw 7; };
             t.hal->script = {event(VNCTEV_TIMEOUT)};
         },
         L"Some really unexpected problem occurred, aborting navtask\n"},
        {"component", [](MainLoopTest& t) { t.hal->script = {event(VNCTEV_RUN_MODE)}; }, L""},
    };
    // The expected log line is the exception's narrow message copied char by char into a wide
    // string, plus the newline each captured line ends with.
    const std::wstring halText = []
    {
        std::string t = Hal::HalException(Hal::HAL_ERROR_COMM, 0).what();
        return std::wstring(t.begin(), t.end()) + L"\n";
    }();
    const std::wstring writeText = []
    {
        std::string t = Hal::HalException(Hal::HAL_ERROR_WRITE, 0).what();
        return std::wstring(t.begin(), t.end()) + L"\n";
    }();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        journal.clear();
        VnTest::NavtaskLogCapture log;
        c.arrange(*this);
        EXPECT_EQ(run(), LOOP_FAILURE);
        std::wstring text =
            c.text.empty() ? (std::string(c.name) == "wait" ? halText : writeText) : c.text;
        auto lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end());
        // The failure ends the loop before another wait, so the script is never exhausted.
        EXPECT_FALSE(journalHas("hal script used up"));
        EXPECT_TRUE(journalHas("engine Destroy"));
        EXPECT_EQ(journal.back(), "hal deleted");
    }
}

TEST_F(MainLoopTest, ConfigureFollowsTheJobValues)
{
    ASSERT_NE(build(), nullptr);
    RecordingSettings settings(journal);
    journal.clear();
    // With default job values, configure makes four settings calls and the far-start call, then
    // starts the HAL and records it as started.
    EXPECT_EQ(GpsHalConfigure(engine, &settings), HAL_STARTED);
    EXPECT_EQ(journal, (Journal{"settings SetRfType 2", "settings SetFreqPlan 8",
                                "settings SetLogPriMask 7", "settings SetLogFacMask 0",
                                "settings SetFarStartSettings 1 10800 180 45 2", "hal start"}));
    EXPECT_EQ(context.halStarted, 1u);

    JobConfig& job = context.jobConfig;
    job.rfAtt = 9;
    job.padNum = 3;
    job.hlvnRFwildBase = 5;
    job.hlvnRFclkDiv = 2;
    job.hlvnRFclkRefHz = 26000000;
    job.enableLowPower = FEATURE_FALSE;
    job.enableStitching = FEATURE_TRUE;
    job.enableQuarnMode = FEATURE_FALSE;
    job.nvmemWritePeriodMs = 60000;
    job.ppsEnable = true;
    job.ppsOffsetMs = -3;
    job.farStartEnabled = FEATURE_FALSE;
    journal.clear();
    // Every line this run adds to the default list comes from a job field set above; the far-start
    // call keeps its other four values and changes only its first.
    GpsHalConfigure(engine, &settings);
    EXPECT_EQ(
        journal,
        (Journal{"settings SetRfType 2", "settings SetFreqPlan 8", "settings SetRfAtt 9",
                 "settings SetPadNum 3", "settings SetLogPriMask 7", "settings SetLogFacMask 0",
                 "settings SetHlvnRFSettings 5 2 26000000", "engine EnablePowerSave 0",
                 "settings SetFeature1 1", "settings SetFeature4 0",
                 "settings SetNvWritePeriod 60000", "engine SetPpsSettings 1 -3 100",
                 "settings SetFarStartSettings 0 10800 180 45 2", "hal start"}));
    // One of the three HLVN values missing: none is passed.
    job.hlvnRFclkDiv = 0;
    journal.clear();
    GpsHalConfigure(engine, &settings);
    EXPECT_TRUE(journalStarting("settings SetHlvn").empty());
}

// Each period rewrites the whole NV file; a short one is raised to 10 s and said so, 0 stays off.
TEST_F(MainLoopTest, TheNvWritePeriodIsBoundedBelow)
{
    ASSERT_NE(build(), nullptr);
    RecordingSettings settings(journal);
    const struct
    {
        std::uint32_t jobMs;
        const char* passed; // nullptr: none
        bool warned;
    } cases[] = {
        {0, nullptr, false},
        {1, "settings SetNvWritePeriod 10000", true},
        {9999, "settings SetNvWritePeriod 10000", true},
        {10000, "settings SetNvWritePeriod 10000", false},
        {300000, "settings SetNvWritePeriod 300000", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.jobMs);
        // A fresh capture per case, so an earlier case's warning is not counted.
        VnTest::NavtaskLogCapture log;
        context.jobConfig.nvmemWritePeriodMs = c.jobMs;
        journal.clear();
        GpsHalConfigure(engine, &settings);
        Journal passed = journalStarting("settings SetNvWritePeriod");
        EXPECT_EQ(passed, c.passed ? Journal{c.passed} : Journal{});
        bool warned = false;
        for (const std::wstring& line : log.lines())
        {
            warned = warned || line.find(L"nvmem-write-period-ms") != std::wstring::npos;
        }
        EXPECT_EQ(warned, c.warned);
    }
}

TEST_F(MainLoopTest, StartHalResults)
{
    ASSERT_NE(build(), nullptr);
    VnTest::NavtaskLogCapture log;
    // With no onStart hook the start succeeds; the next two starts throw a standard exception,
    // whose text is logged, and then a non-standard value.
    EXPECT_EQ(startHal(context), HAL_STARTED);
    hal->onStart = [] { throw std::runtime_error("no port"); };
    EXPECT_EQ(startHal(context), HAL_START_STD_FAILURE);
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{L"no port\n"});
    hal->onStart = [] { throw 5; };
    EXPECT_EQ(startHal(context), HAL_START_OTHER_FAILURE);
    // A configure that cannot start the HAL leaves halStarted clear; the engine's abnormal
    // stop then ends the loop with 1.
    RecordingSettings settings(journal);
    // onStart still throws 5, so configure reports the failure and halStarted stays 0.
    EXPECT_EQ(GpsHalConfigure(engine, &settings), HAL_START_OTHER_FAILURE);
    EXPECT_EQ(context.halStarted, 0u);
}

// Stopping never throws, but what it cannot do is said: the bytes it could not write to the chip
// and a HAL that failed to stop.
TEST_F(MainLoopTest, StopHalSaysWhatItDrops)
{
    ASSERT_NE(build(), nullptr);
    ASSERT_EQ(startHal(context), HAL_STARTED);
    VnTest::NavtaskLogCapture log;
    // Failing writes make the three queued bytes undeliverable; the buffer is still emptied, the
    // HAL still stopped, and the dropped count logged.
    hal->chipset->failWrites = true;
    context.asicTransmitBuffer.assign(3, 0xA5);
    stopHal(context);
    EXPECT_TRUE(context.asicTransmitBuffer.empty());
    EXPECT_TRUE(journalHas("hal stop"));
    EXPECT_EQ(
        log.lines(),
        std::vector<std::wstring>{
            L"HAL stop: the last bytes could not be written, 3 bytes for the chip dropped\n"});

    // A throwing stop is caught inside stopHal and reported as a HAL that did not stop cleanly.
    hal->onStop = [] { throw 5; };
    stopHal(context);
    EXPECT_EQ(log.lines().back(), L"HAL stop: the HAL did not stop cleanly\n");
}

TEST_F(MainLoopTest, AHalThatWillNotStartEndsTheLoopWithOne)
{
    // The first timeout's configure cannot start the HAL, so the engine's abnormal stop ends the
    // loop with LOOP_ENGINE_ABORT before another wait.
    hal->onStart = [] { throw std::runtime_error("no port"); };
    hal->script = {event(VNCTEV_TIMEOUT)};
    EXPECT_EQ(run(), LOOP_ENGINE_ABORT);
    EXPECT_FALSE(journalHas("hal script used up"));
}

TEST_F(MainLoopTest, NvIgnoreSettingsAndFrequencyCodes)
{
    ASSERT_NE(build(), nullptr);
    // With this buffer the test expects nvIgnoreMask 4, nvIgnoreMask2 0 and the flag set; a 3-byte
    // call changes nothing.
    const std::uint8_t data[12] = {0x04, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(handleControlCode(engine, VNCTRL_NV_IGNORE, data, 12));
    EXPECT_EQ(context.nvIgnoreMask, 4u);
    EXPECT_EQ(context.nvIgnoreMask2, 0u);
    EXPECT_TRUE(context.nvIgnoreFlag);
    handleControlCode(engine, VNCTRL_NV_IGNORE, data, 3); // too short: nothing changes
    EXPECT_EQ(context.nvIgnoreMask, 4u);

    for (u32 code : {2u, 4u, 5u})
    {
        EXPECT_EQ(GpsHalFreqUpdate(engine, code), 0);
    }
    // The forced frequency code fails as an engine assertion and marks the context as asserted.
    EXPECT_THROW(GpsHalFreqUpdate(engine, VN_FREQ_FORCE), VnlException);
    EXPECT_TRUE(context.engineAsserted);
}

TEST(HostClock, TheMicrosecondClockWraps)
{
    // The microsecond clock works modulo 2^32: 4294967 ms is 4294967000 µs and still fits, while
    // 4294968000 − 4294967296 wraps to 704.
    EXPECT_EQ(microsecondsFromMs(4294967u), 4294967000u);
    EXPECT_EQ(microsecondsFromMs(4294968u), 704u);
}

} // namespace
