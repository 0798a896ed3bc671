// The run-mode request manager with its real hidden window over the fake engine, factories and
// HAL: the run-mode number and its bit table, the one-second timer, the periodic request's start
// and stop, ephemeris collection, and the NMEA processor made on acceptance and released.

#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/Requests/RunmodeArp.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <typeinfo>

namespace
{

using namespace RequestFakes;
using Vantrel::Navtask::Hal::Generic::kRunModeTimerId;
using Vantrel::Navtask::Hal::Generic::RunmodeArp;
using Vantrel::Navtask::Hal::Generic::runModeNumber;

TEST(RunModeNumber, FollowsTheKeyAndMustBeExactlyOneSixteenBitNumber)
{
    // Without the "/run_mode=" key the number is 0; the key may come after other text, as in "job
    // /run_mode=5".
    EXPECT_EQ(0, runModeNumber(L""));
    EXPECT_EQ(0, runModeNumber(L"/mode=1"));
    EXPECT_EQ(1, runModeNumber(L"/run_mode=1"));
    EXPECT_EQ(65, runModeNumber(L"/run_mode=65"));
    EXPECT_EQ(5, runModeNumber(L"job /run_mode=5"));
    EXPECT_EQ(65535, runModeNumber(L"/run_mode=65535"));
    for (const wchar_t* bad : {L"/run_mode=", L"/run_mode=1 job", L"/run_mode=-1",
                               L"/run_mode=65536", L"/run_mode=x", L"/run_mode=0x1"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(bad)));
        // The whole rest after the key must be a decimal number from 0 to 65535; an empty value,
        // trailing text, a sign, hex or overflow throws. boost::bad_lexical_cast derives from
        // std::bad_cast.
        EXPECT_THROW(runModeNumber(bad), std::bad_cast);
    }
}

class RunmodeArpTest : public RequestFixture
{
public:
    void SetUp() override
    {
        RequestFixture::SetUp();
        instance = RunmodeArpCreate();
        ASSERT_NE(nullptr, instance);
        // Each test starts with a started instance over the fixture's fake engine.
        RunmodeArpStart(instance, engine);
    }
    void TearDown() override
    {
        // The instance is destroyed with the engine before the fixture's own TearDown runs, the
        // reverse of SetUp's order.
        RunmodeArpDestroy(instance, engine);
        RequestFixture::TearDown();
    }
    RunmodeArp& arp() { return *static_cast<RunmodeArp*>(instance); }

    void command(std::uint32_t code)
    {
        // The event carries a pointer to the code, so the code must stay alive until
        // RunmodeArpEvents returns, which it does here.
        NAVTASKRL_EVENT event = {VNCTEV_RUN_MODE, &code, 0};
        RunmodeArpEvents(instance, engine, &event);
    }
    std::vector<std::string> effect(std::uint32_t code)
    {
        journal.clear();
        command(code);
        std::vector<std::string> lines;
        for (const std::string& line : journal)
        {
            // rfind with position 0 checks only the front of the line, so this keeps lines that
            // begin with "engine" or "processor".
            if (line.rfind("engine", 0) == 0 || line.rfind("processor", 0) == 0)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Whether the one-second timer was armed; disarms it.
    bool timerArmed() { return KillTimer(arp().m_hWnd, kRunModeTimerId) != FALSE; }

    void* instance = nullptr;
};

TEST_F(RunmodeArpTest, TheRunModeBitTable)
{
    struct Case
    {
        const wchar_t* argument;
        bool periodic;
        bool timer;
        const char* error; // null: none; "cast": the number is not one
    };
    // The bits seen here: 1 gives the periodic request and the timer, 2 gives the timer alone, and
    // 3 gives both. 4 alone and any set bit from 8 up throw, while 5 throws nothing and starts
    // nothing.
    const Case cases[] = {
        {L"", false, false, nullptr},
        {L"/run_mode=0", false, false, nullptr},
        {L"/run_mode=1", true, true, nullptr},
        {L"/run_mode=2", false, true, nullptr},
        {L"/run_mode=3", true, true, nullptr},
        {L"/run_mode=5", false, false, nullptr},
        {L"/run_mode=65", true, true, nullptr}, // bit 6 does not count
        {L"/run_mode=4", false, false, "single-shot snr test mode not yet supported"},
        {L"/run_mode=8", false, false, "unsupported run mode"},
        {L"/run_mode=48", false, false, "unsupported run mode"},
        {L"/run_mode=1 job", false, false, "cast"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.argument)));
        context.runModeArgument = c.argument;
        std::size_t before = made.all.size();
        // A null error means the command must finish without throwing.
        if (!c.error)
        {
            command(RUN_MODE_EVALUATE);
        }
        else if (std::string(c.error) == "cast")
        {
            EXPECT_THROW(command(RUN_MODE_EVALUATE), std::bad_cast);
        }
        else
        {
            try
            {
                command(RUN_MODE_EVALUATE);
                ADD_FAILURE() << "no error";
            }
            catch (const std::runtime_error& e)
            {
                // The text of the error must match exactly, not just begin the same way.
                EXPECT_STREQ(c.error, e.what());
            }
        }
        // A periodic start adds exactly one made request; other cases, including those that throw,
        // make none.
        EXPECT_EQ(c.periodic ? before + 1 : before, made.all.size());
        if (c.periodic)
        {
            EXPECT_EQ("periodic 1000", made.last().made);
            // The periodic request is stopped so that the next case's start is not ignored as a
            // repeat.
            command(RUN_MODE_STOP_PERIODIC);
        }
        // Checking the timer also kills it, so every case begins with no timer armed.
        EXPECT_EQ(c.timer, timerArmed());
    }
}

TEST_F(RunmodeArpTest, TheTimerWakesTheThreadOnceASecond)
{
    context.runModeArgument = L"/run_mode=2";
    command(RUN_MODE_EVALUATE);
    MSG message = {};
    DWORD start = GetTickCount();
    bool ticked = false;
    // Waits in steps of up to 200 ms for a timer message, for 3 seconds at most. The unsigned
    // subtraction stays right even when GetTickCount wraps around.
    while (!ticked && GetTickCount() - start < 3000)
    {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_TIMER);
        while (PeekMessageW(&message, arp().m_hWnd, WM_TIMER, WM_TIMER, PM_REMOVE))
        {
            // Other timer messages are still dispatched, but only the run-mode timer's id counts
            // as a tick.
            ticked = ticked || message.wParam == kRunModeTimerId;
            DispatchMessageW(&message);
        }
    }
    EXPECT_TRUE(ticked);
    // The first tick must come close to a second after arming; 900 ms leaves room for timer
    // coarseness.
    EXPECT_GE(GetTickCount() - start, 900u);
}

TEST_F(RunmodeArpTest, StartPeriodicOnceUntilReleasedThenAgain)
{
    // The processor named req_pos is made when the request is accepted, and the fake engine
    // accepts from inside StartRequest.
    EXPECT_EQ((std::vector<std::string>{"engine StartRequest periodic 1000",
                                        "processor create req_pos -> 0"}),
              effect(RUN_MODE_START_PERIODIC));
    EXPECT_TRUE(arp().periodicActive);
    EXPECT_EQ(0u, arp().processorId);
    // A second start while the request is active reaches neither the engine nor the HAL.
    EXPECT_TRUE(effect(RUN_MODE_START_PERIODIC).empty());
    EXPECT_EQ(1u, made.all.size());

    // Output goes to the processor.
    FakeRequest& r = made.last();
    r.sendNmea("$GPGGA");
    VN_FIX_STATUS fix = {};
    fix.latitude = 35.2;
    r.sendFix(fix);
    EXPECT_EQ((std::vector<std::string>{"processor 0 nmea $GPGGA", "processor 0 fix 35"}),
              journalStarting("processor"));

    EXPECT_EQ((std::vector<std::string>{"engine StopRequest periodic 1000", "processor release 0"}),
              effect(RUN_MODE_STOP_PERIODIC));
    EXPECT_FALSE(arp().periodicActive);
    EXPECT_EQ(IHalManager::NO_NMEA_PROCESSOR, arp().processorId);
    EXPECT_TRUE(effect(RUN_MODE_STOP_PERIODIC).empty());
    // The fake HAL counts ids upward, so the new processor gets 1 and not 0.
    EXPECT_EQ((std::vector<std::string>{"engine StartRequest periodic 1000",
                                        "processor create req_pos -> 1"}),
              effect(RUN_MODE_START_PERIODIC));
}

TEST_F(RunmodeArpTest, StartPeriodicIsIgnoredWhileTheStartedRequestAwaitsAcceptance)
{
    engine->acceptOnStart = false;
    command(RUN_MODE_START_PERIODIC);
    // The second start is ignored while the first request still awaits acceptance, even though
    // periodicActive is still false.
    command(RUN_MODE_START_PERIODIC);
    EXPECT_EQ(1u, made.all.size());
    EXPECT_FALSE(arp().periodicActive);
    EXPECT_TRUE(effect(RUN_MODE_STOP_PERIODIC).empty()); // not accepted: nothing to stop
    // Refused and released: a new start goes through.
    made.last().sendStatus(VN_REQ_STATUS_REJECTED);
    made.last().sendRelease();
    // The refused request has been released, so this start makes a second request; a refused
    // request never gets a processor.
    command(RUN_MODE_START_PERIODIC);
    EXPECT_EQ(2u, made.all.size());
    EXPECT_TRUE(journalStarting("processor").empty());
}

TEST_F(RunmodeArpTest, CollectEphemerisStopAllAndOtherCodes)
{
    EXPECT_EQ(std::vector<std::string>{"engine StartRequest collectEph"},
              effect(RUN_MODE_COLLECT_EPHEMERIS));
    // Ephemeris collection is not made once only: each command starts another request.
    EXPECT_EQ(std::vector<std::string>{"engine StartRequest collectEph"},
              effect(RUN_MODE_COLLECT_EPHEMERIS));
    command(RUN_MODE_START_PERIODIC);
    EXPECT_EQ((std::vector<std::string>{"engine StopAllRequests", "processor release 0"}),
              effect(RUN_MODE_STOP_ALL));
    EXPECT_FALSE(arp().periodicActive);
    // Code 9 is not a run-mode command and has no effect on the engine or the HAL.
    EXPECT_TRUE(effect(9).empty());
    journal.clear();
    std::uint32_t code = RUN_MODE_START_PERIODIC;
    NAVTASKRL_EVENT event = {VNCTEV_RUN_MODE, &code, 0};
    // A null instance is checked before anything else happens, so the journal stays empty.
    RunmodeArpEvents(nullptr, engine, &event); // no instance: ignored
    EXPECT_TRUE(journal.empty());
}

TEST_F(RunmodeArpTest, AProcessorThatCannotBeMadeDropsTheOutput)
{
    hal->makeNothing = true;
    command(RUN_MODE_START_PERIODIC);
    // processorId stays at NO_NMEA_PROCESSOR, so the NMEA below goes nowhere and the stop releases
    // nothing.
    EXPECT_EQ(IHalManager::NO_NMEA_PROCESSOR, arp().processorId);
    made.last().sendNmea("$GPRMC");
    command(RUN_MODE_STOP_PERIODIC);
    EXPECT_EQ(std::vector<std::string>{"processor create req_pos -> none"},
              journalStarting("processor"));
}

TEST_F(RunmodeArpTest, TheArgumentIsStoredWide)
{
    setRunModeArgument(context, "/run_mode=1");
    EXPECT_EQ(L"/run_mode=1", context.runModeArgument);
    // A null argument is stored as an empty string.
    setRunModeArgument(context, nullptr);
    EXPECT_EQ(L"", context.runModeArgument);
}

} // namespace
