// Request listeners over the fake engine and a HAL with recording NMEA processors: one processor
// per accepted request, freed with the release, listeners given back when no engine request
// came of them, and the output routed by kind.

#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/Requests/RequestListeners.h"
#include "Navtask/Requests/TaskRunner.h"
#include "Navtask/Nmea/NmeaTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace RequestFakes;

// A plain global so the free function installed as context.runBenchmarks can count its calls; the
// test that uses it resets it to zero first.
int benchmarkRuns = 0;
void countBenchmarks(HostContext&)
{
    ++benchmarkRuns;
}

class RequestListenersTest : public RequestFixture
{
public:
    // Keeps only the journal entries the recording HAL and its processors wrote, in the order they
    // happened.
    std::vector<std::string> processorLines() const { return journalStarting("processor"); }
    // A listener counts as free when its name is empty, so this counts the empty names;
    // allocListener refuses an empty name, so a taken listener is never counted here.
    int freeListeners() const
    {
        int count = 0;
        for (const RequestListener& l : context.listeners)
        {
            // The comparison adds 1 for a free listener and 0 for a taken one.
            count += l.name[0] == '\0';
        }
        return count;
    }
};

TEST_F(RequestListenersTest, OneProcessorOverAcceptanceThenARefusalThenTheRelease)
{
    TaskSlot* slot = startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_PERIODIC));
    ASSERT_NE(nullptr, slot);
    FakeRequest& r = made.last();
    // The engine accepted at once, so the processor was made on acceptance; this later refusal
    // drops the slot's request, but the processor lives on until the release.
    r.sendStatus(VN_REQ_STATUS_NO_ROOM);
    EXPECT_EQ(nullptr, slot->request);
    r.sendRelease();
    EXPECT_EQ((std::vector<std::string>{"processor create req_brm -> 0", "processor release 0"}),
              processorLines());
    EXPECT_TRUE(hal->processors.empty());
    EXPECT_EQ(kRequestListeners, freeListeners());
}

TEST_F(RequestListenersTest, ARefusedRequestMakesNoProcessorAndGivesItsListenerBack)
{
    // Without acceptance no processor is made, so the refusal and release must still free the
    // listener on their own.
    engine->acceptOnStart = false;
    startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_PERIODIC));
    made.last().sendStatus(VN_REQ_STATUS_NO_ROOM);
    made.last().sendRelease();
    EXPECT_TRUE(processorLines().empty());
    EXPECT_EQ(kRequestListeners, freeListeners());
}

TEST_F(RequestListenersTest, ListenersOfRequestsThatNeverReachedTheEngineAreFreed)
{
    // More failed starts than there are listeners: each gives its listener back.
    for (int i = 0; i < kRequestListeners + 1; ++i)
    {
        // Kind NONE makes no engine request; a slot still comes back, and the one extra round past
        // kRequestListeners only passes if every earlier start gave its listener back.
        EXPECT_NE(nullptr, startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_NONE)));
    }
    // Each factory now answers status 3 with no request, yet a slot still comes back and the
    // listener must be freed.
    made.failing = true;
    EXPECT_NE(nullptr, startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_PERIODIC)));
    EXPECT_EQ(kRequestListeners, freeListeners());

    // Three benchmark runs in a row, then a request still finds its listener.
    made.failing = false;
    benchmarkRuns = 0;
    // Benchmarks go through this hook instead of the engine, so the three runs below add no
    // StartRequest to the journal.
    context.runBenchmarks = &countBenchmarks;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NE(nullptr, startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_BENCHMARKS)));
    }
    EXPECT_EQ(3, benchmarkRuns);
    EXPECT_NE(nullptr, startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_PERIODIC)));
    // The journal was never cleared, so the one StartRequest is the periodic start just above; the
    // NONE, failed and benchmark starts never reached the engine.
    EXPECT_EQ(1u, journalStarting("engine StartRequest").size());
    // The accepted periodic request is the only one still holding a listener.
    EXPECT_EQ(kRequestListeners - 1, freeListeners());
}

TEST_F(RequestListenersTest, NoSlotGivesTheListenerBack)
{
    // While the context is stopping no slot is handed out, so the listener taken for the start
    // must be given back.
    context.stopping = true;
    EXPECT_EQ(nullptr, startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_PERIODIC)));
    EXPECT_EQ(kRequestListeners, freeListeners());
}

TEST_F(RequestListenersTest, NmeaAndFixesReachTheProcessorFixesOnlyForFixKinds)
{
    VN_FIX_STATUS fix = {};
    fix.latitude = 35.6;
    for (std::uint32_t kind :
         {REQ_KIND_PERIODIC, REQ_KIND_SINGLE_SHOT, REQ_KIND_MEAS_PERIODIC, REQ_KIND_FACTORY_TEST})
    {
        SCOPED_TRACE(kind);
        // Cleared on each round so that processorLines sees only this kind's create, output and
        // release.
        journal.clear();
        startTaskRunnerRequest(engine, commandDefaults(kind));
        FakeRequest& r = made.last();
        r.sendNmea("$GPGGA,1*00\r\n");
        r.sendFix(fix);
        if (kind == REQ_KIND_FACTORY_TEST)
        {
            // The factory test's result callback is played with no data; the expected lines show
            // that nothing of it reaches the processor.
            r.factTest(&r, nullptr); // goes nowhere
        }
        r.sendRelease();
        std::vector<std::string> lines = processorLines();
        // Kinds 1 and 2 (periodic and single shot) journal create, nmea, fix and release, which is
        // 4 lines; the measurement and factory test kinds get no fix line, which leaves 3.
        ASSERT_EQ(kind <= REQ_KIND_SINGLE_SHOT ? 4u : 3u, lines.size());
        // Takes the id from the last word of "processor create <type> -> <id>"; for example
        // "processor create req_brm -> 0" gives "0".
        const std::string id = lines[0].substr(lines[0].rfind(' ') + 1);
        EXPECT_EQ("processor " + id + " nmea $GPGGA,1*00\r\n", lines[1]);
        if (kind <= REQ_KIND_SINGLE_SHOT)
        {
            EXPECT_EQ("processor " + id + " fix 35", lines[2]);
        }
        EXPECT_EQ("processor release " + id, lines.back());
    }
}

TEST_F(RequestListenersTest, AProcessorThatCannotBeMadeDropsTheOutput)
{
    VnlCapture vnl;
    // Create now answers NO_NMEA_PROCESSOR, which the journal shows as "-> none"; no processor
    // means no output lines and no release line.
    hal->makeNothing = true;
    startTaskRunnerRequest(engine, commandDefaults(REQ_KIND_PERIODIC));
    FakeRequest& r = made.last();
    r.sendNmea("$GPRMC");
    r.sendFix(VN_FIX_STATUS{});
    r.sendRelease();
    EXPECT_EQ(std::vector<std::string>{"processor create req_brm -> none"}, processorLines());
    EXPECT_TRUE(vnl.has(L"Request listener could not be created\n"));
    EXPECT_EQ(kRequestListeners, freeListeners());
}

TEST_F(RequestListenersTest, AnUnknownProcessorIdIsLoggedAndSwallowed)
{
    // No processor was made with id 77, so each of the two calls writes one log line and nothing
    // reaches a processor.
    VnTest::NavtaskLogCapture log;
    nmeaProcessorNmea(*hal, 77, "$GPGSA", 6);
    nmeaProcessorFix(*hal, 77, VN_FIX_STATUS{});
    EXPECT_EQ(2u, log.lines().size());
    EXPECT_TRUE(processorLines().empty());
}

TEST_F(RequestListenersTest, NamesAreCutToFifteenCharactersAndFoundExactly)
{
    RequestListener* a = allocListener(context, "req_pos_single_and_more");
    ASSERT_NE(nullptr, a);
    // Fifteen characters are kept: "req_pos_single_and_more" becomes "req_pos_single_".
    EXPECT_STREQ("req_pos_single_", a->name);
    EXPECT_EQ(kNoProcessor, a->processorId);
    RequestListener* b = allocListener(context, "req_pos");
    EXPECT_NE(nullptr, allocListener(context, "req_pos"));
    EXPECT_EQ(nullptr, allocListener(context, "req_ftest"));
    // A lookup matches whole names only and returns the first listener with that name; the prefix
    // "req_po" and the empty name find nothing.
    EXPECT_EQ(b, findListener(context, "req_pos"));
    EXPECT_EQ(nullptr, findListener(context, "req_po"));
    EXPECT_EQ(nullptr, findListener(context, ""));
    EXPECT_EQ(nullptr, allocListener(context, ""));
    // Empties every name, which frees every listener.
    clearListeners(context);
    EXPECT_EQ(kRequestListeners, freeListeners());
}

} // namespace
