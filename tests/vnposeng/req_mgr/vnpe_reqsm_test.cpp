// Request state machine: the accept rules, activation, the walk through its states with a
// recording measurement engine, the watchdogs, the user-wait and NV timers, the
// required-assistance report, the CNTIN result and the rebuild.
#include "ReqSmFixture.h"

#include <algorithm>
#include <functional>

#include "vnposeng/api/vnpe_host_records.h"

using namespace VnTest;

namespace
{
// Logged when any request, including a second factory test, arrives while a factory test is
// pending. Cases 2 and 3 below expect exactly this text.
const char kAlready[] =
    "VnReqSm: VN_REQ_FACTORY_TEST already started, do not accept other requests!\n";
// Logged when a CNTIN query is refused. The fixture sets m_refPresent to 0, so by default the freq
// plan holds no CNTIN.
const char kIncompatible[] =
    "VnReqSm: VN_REQ_QUERY_CNTIN incompatible because CNTIN is not specified in the freq plan!\n";

// Global so that the plain function callback can reach it. The fixture constructor clears it, so
// reports never leak from one test into the next.
std::vector<VnPeRqdAsstData> g_reports;
// Stores a copy of each record, so later assertions read the vector and never depend on the
// pointer that was handed in.
void OnAsstRequest(VnEngine*, const VnPeRqdAsstData* r)
{
    g_reports.push_back(*r);
}

class VnReqSmTest : public ReqSmTest
{
public:
    // Every configuration value expected in the tests comes from here. For example, 1999.6e-9
    // becomes 2000 ppb and 100.4e-9 becomes 100 ppb in SetRefClockParams.
    VnReqSmTest()
    {
        logger.enableAll();
        g_reports.clear();
        settings.m_oscHz = 16368000;
        settings.m_oscUnc = 1999.6e-9; // 2000 ppb after rounding
        settings.m_refHz = 10000000;
        settings.m_refUnc = 100.4e-9; // 100 ppb
        // Zero keeps CNTIN out of the freq plan. As a result, a CNTIN query is refused, and the
        // configuration sends eight chip calls with no SetCntInClockParams.
        settings.m_refPresent = 0;
        settings.m_cntinParam = 7;
        settings.m_hlvnWildBase = 11;
        settings.m_hlvnClockDiv = 2;
        settings.m_hlvnRefHz = 33;
        settings.m_rfType = 1;
        settings.m_rfAttDb = 12;
        settings.m_padNum = 3;
        settings.m_features.Clear();
    }
    // Idle -> wait4me with one periodic request, then processing.
    void toProcessing(char name = 'P')
    {
        // Starting the request wakes the chip and enters wait4me, and MeIsOn activates the
        // request. The final take() drops the journal, so callers compare only what they do next.
        sm().StartRequest(periodic(name));
        sm().MeIsOn();
        // A failing ASSERT here returns only from this helper. The calling test goes on, although
        // the failure is still recorded.
        ASSERT_TRUE(inState(&VnReqSm::Processing));
        take();
    }
};

// Each case gets a fresh machine and setup. The refused request must then produce exactly a
// status, a release and a free, in that order. Status 3 marks the full pending list, and status 2
// marks every rule refusal.
TEST_F(VnReqSmTest, RefusedRequestsEndWithStatusLogReleaseAndFree)
{
    struct Case
    {
        const char* what;
        std::function<void(VnReqSmTest&)> setup;
        std::function<VnRequest*(VnReqSmTest&)> make;
        u32 status;
        const char* line; // null: no refusal line
    };
    const Case cases[] = {
        {"factory test behind a pending request",
         [](VnReqSmTest& t) { t.sm().StartRequest(t.periodic('A')); },
         [](VnReqSmTest& t) { return t.factoryTest('X', 5); }, 2, nullptr},
        {"any request behind a pending factory test",
         [](VnReqSmTest& t) { t.sm().StartRequest(t.factoryTest('F', 5)); },
         [](VnReqSmTest& t) { return t.periodic('X'); }, 2, kAlready},
        {"second factory test", [](VnReqSmTest& t) { t.sm().StartRequest(t.factoryTest('F', 5)); },
         [](VnReqSmTest& t) { return t.factoryTest('X', 6); }, 2, kAlready},
        {"CNTIN query without CNTIN", [](VnReqSmTest&) {},
         [](VnReqSmTest& t) { return t.queryCntin('X'); }, 2, kIncompatible},
        {"factory test PRN 0", [](VnReqSmTest&) {},
         [](VnReqSmTest& t) { return t.factoryTest('X', 0); }, 2,
         "VnReqSm: VN_REQ_FACTORY_TEST PRN 0 out of range\n"},
        {"factory test PRN 52", [](VnReqSmTest&) {},
         [](VnReqSmTest& t) { return t.factoryTest('X', 52); }, 2,
         "VnReqSm: VN_REQ_FACTORY_TEST PRN 52 out of range\n"},
        {"sixth pending request",
         [](VnReqSmTest& t)
         {
             // Requests 'A' to 'E' make five pending requests, so 'X' is the sixth and is refused
             // with status 3 rather than 2.
             for (char c = 'A'; c < 'F'; ++c)
             {
                 t.sm().StartRequest(t.periodic(c));
             }
         },
         [](VnReqSmTest& t) { return t.periodic('X'); }, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Replaces the machine and releases whatever the previous case left pending. Each case
        // therefore starts from an empty pending list.
        build();
        c.setup(*this);
        // Drops the setup's status, configuration and TurnAsicOn lines, so only the refusal itself
        // is compared.
        take();
        host.clearLog();
        VnRequest* r = c.make(*this);
        // The kind is read before StartRequest because the refusal frees the request ("free X").
        // After that call, r can no longer be dereferenced.
        const u32 kind = VnRequestImpl::From(r)->m_kind;
        sm().StartRequest(r);
        EXPECT_EQ(take(), Journal({"status X " + std::to_string(c.status), "release X", "free X"}));
        if (c.line)
        {
            EXPECT_TRUE(logHas(c.line));
        }
        else
        {
            // Cases with no refusal line of their own must not borrow the factory-test text, which
            // tells the two refusal paths apart.
            EXPECT_FALSE(logHas("already started"));
        }
        // Beyond any specific line, every refusal also logs the generic pend-list error with the
        // request's kind name.
        EXPECT_TRUE(
            logHas(std::string("VnReqSm: add pend req ") + VnRequest::KindName(kind) + " err\n"));
    }
}

// The chip is configured in full before TurnAsicOn. The numbers trace back to the fixture:
// 16368000 Hz, 2000 ppb and 100 ppb, then wild base 11, divider 2 and 33.
TEST_F(VnReqSmTest, AcceptedRequestLogsOkAndWakesTheChipWithTheConfigurationFirst)
{
    sm().StartRequest(periodic('A'));
    EXPECT_EQ(take(), Journal({"status A 0", "me SetRefClockParams(16368000,2000,100)",
                               "me SetHlvnRFSettings(11,2,33)", "me SetRfType(1)", "me SetRfDb(12)",
                               "me SetPadNum(3)", "me EnableQuarnMode(0)", "me TurnAsicOn"}));
    EXPECT_TRUE(logHas("VnReqSm: add pend req VN_REQ_PERIODIC ok\n"));
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));
}

// With CNTIN in the plan, one extra call is slotted in after SetPadNum. Feature 2 switches quarn
// mode on.
TEST_F(VnReqSmTest, ConfigurationWithCntinInThePlanAndQuarnMode)
{
    settings.m_refPresent = 1;
    settings.m_features.Add(2);
    sm().StartRequest(periodic('A'));
    Journal j = take();
    // Nine entries: the eight of the plain configuration plus SetCntInClockParams(10000000 Hz, 100
    // ppb, parameter 7).
    ASSERT_EQ(j.size(), 9u);
    EXPECT_EQ(j[6], "me SetCntInClockParams(10000000,100,7)");
    EXPECT_EQ(j[7], "me EnableQuarnMode(1)");
}

// Three requests wait in the pending list until the chip is on. MeIsOn moves all of them to active
// and empties the list.
TEST_F(VnReqSmTest, PendingRequestsAreActivatedNewestFirstWithTheReportDue)
{
    sm().StartRequest(periodic('A'));
    sm().StartRequest(singleShot('B', 30, 70000));
    sm().StartRequest(periodic('C'));
    take();
    host.clearLog();
    sm().MeIsOn();
    std::vector<std::string> order;
    for (const std::string& line : host.logTexts())
    {
        if (line.find("add actv req") != std::string::npos)
        {
            // Cutting from the marker drops each log line's prefix. Since A and C log the same
            // text, the single shot in the middle is what shows the order C, B, A.
            order.push_back(line.substr(line.find("add actv req")));
        }
    }
    EXPECT_EQ(order, std::vector<std::string>({"add actv req VN_REQ_PERIODIC ok\n",
                                               "add actv req VN_REQ_SINGLE_SHOT ok\n",
                                               "add actv req VN_REQ_PERIODIC ok\n"}));
    EXPECT_TRUE(sm().Inputs().flags[0] & VnReqSm::kRqdAsstDue);
    EXPECT_EQ(sm().Inputs().pendingCount, 0);
    // The stand-in bag leads with the first slot taken: C, 50 m, unlimited.
    EXPECT_EQ(take(), Journal({"filter parms 50 0 0"}));
    EXPECT_TRUE(inState(&VnReqSm::Processing));
}

TEST_F(VnReqSmTest, CommonParametersOfALimitedSingleShotSaturateTheAccuracy)
{
    // The request is started at 1000 ms and activated at 3500 ms, so 2.5 s of its 30 s have
    // already gone.
    host.setTimeMs(1000);
    sm().StartRequest(singleShot('S', 30, 70000));
    host.setTimeMs(3500);
    sm().MeIsOn();
    // 27.5 s left -> 27; 70000 m saturates at 65535.
    EXPECT_EQ(sm().CommonReqParms().m_sAccuracyMaskM, 65535);
    EXPECT_EQ(sm().CommonReqParms().m_sRespTimeSec, 27);
    EXPECT_EQ(sm().CommonReqParms().m_singleShot, 1);
}

TEST_F(VnReqSmTest, LeadingMeasurementSingleShotIsASingleShotForTheFilter)
{
    // Capture-less lambdas convert to the plain function pointer types that the factory takes.
    VnReqStatusFunc status = [](VnRequest*, u32) {};
    VnReqMeasFunc meas = [](VnRequest*, const VnMeasReport*) {};
    sm().StartRequest(named(VnRequest::CreateMeasSingleShot(
                                30, 50, status, meas, &FakeHost::memAlloc, &FakeHost::memFree),
                            'M'));
    sm().MeIsOn();
    // A leading meas single shot fills the common parameters as a single shot, passing its own
    // accuracy of 50 m through.
    EXPECT_EQ(sm().CommonReqParms().m_singleShot, 1);
    EXPECT_EQ(sm().CommonReqParms().m_sAccuracyMaskM, 50);
}

TEST_F(VnReqSmTest, WalkFromIdleThroughProcessingAndStandbyBackToIdle)
{
    // A zero period keeps the NV timer off during processing. The single write checked later
    // therefore comes from the move to standby.
    settings.m_nvWritePeriodMs = 0;
    runAt(100000);
    // The later log line shows how the anchor moves: chip ms 5000 → 65000 is 60000 ms on, so the
    // third figure goes from 100000 to 160000.
    stores.m_time.SetCurentAsicLms(5000, 2000, 100000, 2000000);
    sm().StartRequest(periodic('P'));
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));
    runAt(104000);
    sm().MeIsOn();
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    take();
    // One measurement a second, 35 times, keeps the 10 s measurement watchdog fed, so processing
    // never gives the chip up.
    for (u32 t = 105000; t < 140000; t += 1000)
    {
        runAt(t);
        sm().NewMeas(1);
    }
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    EXPECT_EQ(chipDead, 0u);
    take(); // the epochs' own steps are the epoch tests' business
    // The request is released at once, but the state stays processing until the next measurement
    // epoch.
    sm().StopAllRequests();
    EXPECT_EQ(take(), Journal({"release P", "free P"}));
    // The restart flag is set only on reaching idle, not at the stop.
    EXPECT_FALSE(sm().IsRestartRequested());
    stores.m_time.SetCurentAsicLms(65000);
    host.clearLog();
    // The first epoch after the stop finds nothing active and sends the chip to standby.
    sm().NewMeas(1);
    EXPECT_TRUE(inState(&VnReqSm::Standby));
    EXPECT_EQ(take(), Journal({"me AsicToStandby"}));
    // The time is anchored again at the current chip ms, whatever the old anchor's uncertainty.
    EXPECT_TRUE(logHas("SetCurentAsicLms([65000, 2000, 160000 "));
    EXPECT_TRUE(logHas("]) OK\n"));
    EXPECT_EQ(nv.writes, 1);
    sm().MeIsOff(); // posted: still standby until the pump runs
    EXPECT_TRUE(inState(&VnReqSm::Standby));
    // Pumping runs the posted MeIsOff. Only then does the machine reach idle and ask for a
    // restart.
    runAt(141000);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_TRUE(sm().IsRestartRequested());
    EXPECT_EQ(chipDead, 0u);
}

// Each way the chip is given up ends in idle with the chip-dead flag and the restart flag set and
// every request released.
TEST_F(VnReqSmTest, WatchdogAndChipDeathPaths)
{
    // Each case reaches a state, then ends it by a watchdog or a chip-dead verdict. All five are
    // expected to count one chip death.
    struct Case
    {
        const char* what;
        std::function<void(VnReqSmTest&)> reach;
        std::function<void(VnReqSmTest&)> kill;
        u32 chipDead;
    };
    const Case cases[] = {
        {"no start within 5 s", [](VnReqSmTest& t) { t.sm().StartRequest(t.periodic('P')); },
         [](VnReqSmTest& t)
         {
             // The request arrives at 10000. The chip is still awaited at 15000 and given up at
             // 15001, so the limit is strictly more than 5000 ms.
             t.runAt(15000);
             EXPECT_TRUE(t.inState(&VnReqSm::Wait4Me));
             t.runAt(15001);
         },
         1},
        {"chip dead while starting", [](VnReqSmTest& t) { t.sm().StartRequest(t.periodic('P')); },
         [](VnReqSmTest& t) { t.sm().AsicDead(); }, 1},
        {"no measurement within 10 s", [](VnReqSmTest& t) { t.toProcessing(); },
         [](VnReqSmTest& t)
         {
             // Processing begins at 10000 with no measurement afterwards. It survives at 20000 and
             // ends at 20001, which is 10 s.
             t.runAt(20000);
             EXPECT_TRUE(t.inState(&VnReqSm::Processing));
             t.runAt(20001);
         },
         1},
        {"chip dead while processing", [](VnReqSmTest& t) { t.toProcessing(); },
         [](VnReqSmTest& t) { t.sm().AsicDead(); }, 1},
        {"no stop within 5 s",
         [](VnReqSmTest& t)
         {
             // The stop plus one epoch reaches standby at 10000. Standby's own 5 s watchdog then
             // fires at 15001.
             t.toProcessing();
             t.sm().StopAllRequests();
             t.sm().NewMeas(1);
             t.sm().AsicDead(); // ignored in standby
             EXPECT_TRUE(t.inState(&VnReqSm::Standby));
         },
         [](VnReqSmTest& t) { t.runAt(15001); }, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Reset per case because the fixture's counter would otherwise add up across the rebuilt
        // machines.
        chipDead = 0;
        build();
        runAt(10000);
        c.reach(*this);
        take();
        c.kill(*this);
        runAt(host.timeMs() + 1); // the self-posted stop-all runs in idle
        EXPECT_TRUE(inState(&VnReqSm::Idle));
        EXPECT_EQ(chipDead, c.chipDead);
        EXPECT_TRUE(sm().IsRestartRequested());
        EXPECT_EQ(sm().Inputs().pendingCount, 0);
        EXPECT_FALSE(sm().Bag().HasActivity());
        Journal j = take();
        // In this case P was released during reach(), and take() already discarded those lines.
        if (std::string(c.what) != "no stop within 5 s")
        {
            EXPECT_EQ(j, Journal({"release P", "free P"}));
        }
    }
    // Idle ignores the verdict.
    chipDead = 0;
    build();
    // In idle there is no chip to give up, so neither the counter nor the restart flag moves.
    sm().AsicDead();
    EXPECT_EQ(chipDead, 0u);
    EXPECT_FALSE(sm().IsRestartRequested());
}

TEST_F(VnReqSmTest, WithoutAMeasurementEngineTheWatchdogDeclaresTheChipDead)
{
    // Built without a measurement engine. Only the status appears, and the wait4me watchdog still
    // runs from 1000 and fires at 6001.
    build(false);
    runAt(1000);
    sm().StartRequest(periodic('P'));
    EXPECT_EQ(take(), Journal({"status P 0"}));
    runAt(6001);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_EQ(chipDead, 1u);
    EXPECT_EQ(take(), Journal({"release P", "free P"}));
}

// Inputs alone, with no request, wake the chip and start the user wait. Processing lasts from 1000
// until 17000, which is 16 s, despite regular measurements.
TEST_F(VnReqSmTest, AssistanceAloneKeepsTheChipOnForSixteenSeconds)
{
    runAt(1000);
    sm().RaiseInputs(0x002);
    Journal j = take();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back(), "me TurnAsicOn");
    EXPECT_TRUE(sm().IsUserWaitRunning());
    runAt(2000);
    sm().MeIsOn();
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    // Measurements every second keep the measurement watchdog fed, so only the user wait can end
    // processing.
    for (u32 t = 3000; t <= 17000; t += 1000)
    {
        runAt(t);
        sm().NewMeas(1);
    }
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    runAt(17001);
    EXPECT_TRUE(inState(&VnReqSm::Standby));
}

// Removing the only pending request also removes the raised inputs and the user wait. The chip,
// once on, then has nothing to serve.
TEST_F(VnReqSmTest, ChipOnWithNothingToDoGoesStraightToStandby)
{
    VnRequest* r = periodic('A');
    sm().StartRequest(r);
    sm().RaiseInputs(0x002);
    sm().StopRequest(r); // the last pending request: the inputs go with it
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));
    EXPECT_FALSE(sm().IsUserWaitRunning());
    sm().MeIsOn();
    EXPECT_TRUE(inState(&VnReqSm::Standby));
}

// With the reference present, the query is accepted. On activation it asks for a measurement,
// whose journal line reads "freq 2".
TEST_F(VnReqSmTest, CntinQueryArmsTheUserWaitAndStartsAMeasurement)
{
    settings.m_refPresent = 1;
    sm().StartRequest(queryCntin('Q'));
    EXPECT_TRUE(sm().IsUserWaitRunning()); // armed by the accept rule, disarmed by wait4me
    take();
    sm().MeIsOn();
    Journal j = take();
    EXPECT_NE(std::find(j.begin(), j.end(), "freq 2"), j.end());
    EXPECT_TRUE(logHas("CNTIN is in frq plan ("));
}

// With a zero period, the timer is never armed, and 58 epochs write nothing.
TEST_F(VnReqSmTest, NvWriteTimerFollowsThePeriod)
{
    settings.m_nvWritePeriodMs = 0;
    runAt(1000);
    toProcessing();
    EXPECT_FALSE(sm().IsNvTimerArmed());
    for (u32 t = 2000; t < 60000; t += 1000)
    {
        runAt(t);
        sm().NewMeas(1);
    }
    EXPECT_EQ(nv.writes, 0);

    // The second half uses a fresh machine with a 5000 ms period. Its times start at 100000, past
    // the first half's clock.
    settings.m_nvWritePeriodMs = 5000;
    build();
    runAt(100000);
    toProcessing();
    for (u32 t = 101000; t <= 121000; t += 1000)
    {
        runAt(t);
        sm().NewMeas(1);
    }
    EXPECT_EQ(nv.writes, 4); // one per 5-s period after processing began at 100000
}

TEST_F(VnReqSmTest, StoppingAPendingRequestKeepsTheOthersInOrder)
{
    sm().StartRequest(periodic('A'));
    sm().StartRequest(periodic('B'));
    sm().StartRequest(periodic('C'));
    VnRequest* d = periodic('D');
    sm().StartRequest(d);
    take();
    // D is the newest pending request. Only D is released, and A, B and C stay pending in their
    // order.
    sm().StopRequest(d);
    EXPECT_EQ(take(), Journal({"release D", "free D"}));
    host.clearLog();
    sm().MeIsOn();
    take();
    // Newest first: C, B, A took slots 0, 1, 2.
    build(); // releases all three in slot order
    EXPECT_EQ(take(),
              Journal({"release C", "free C", "release B", "free B", "release A", "free A"}));
}

TEST_F(VnReqSmTest, StoppingTheLastPendingRequestDropsTheInputs)
{
    VnRequest* a = periodic('A');
    sm().StartRequest(a);
    // Raised while A is pending, the bit is dropped when A, the last pending request, is stopped.
    sm().RaiseInputs(0x004);
    sm().StopRequest(a);
    EXPECT_EQ(sm().Inputs().flags[0], 0u);
    EXPECT_EQ(sm().Inputs().pendingCount, 0);
}

// Standby: requests that arrive there wait in the pending list for the rebuilt machine. A stop
// releases only its target, a stop-all every pending one; none is released twice or lost.
class ReqSmStandby : public VnReqSmTest
{
public:
    // Reaches standby by a stop-all and an epoch, then starts A and B there. Both wait pending for
    // a later machine.
    ReqSmStandby()
    {
        settings.m_nvWritePeriodMs = 0;
        toProcessing();
        sm().StopAllRequests();
        sm().NewMeas(1);
        EXPECT_TRUE(inState(&VnReqSm::Standby));
        a = periodic('A');
        b = periodic('B');
        sm().StartRequest(a);
        sm().StartRequest(b);
        take();
    }
    // The old machine ends as the engine loop ends it; the new one takes what was carried.
    Journal rebuild()
    {
        // Moving the pending list and inputs out before build() keeps the old machine's teardown
        // from releasing them. The rebuild test below shows that build releases nothing after
        // TakeInputs.
        VnPeReqSmInputs carried;
        sm().TakeInputs(carried);
        build();
        sm().RestoreInputs(carried);
        // RestoreInputs wakes the chip on the new machine, and MeIsOn then activates what was
        // carried.
        sm().MeIsOn();
        return take();
    }

    VnRequest* a = nullptr;
    VnRequest* b = nullptr;
};

TEST_F(ReqSmStandby, AStopReleasesItsTargetOnceAndTheOtherIsServedAfterTheRebuild)
{
    // Only B is released. A stays pending, and the machine stays in standby.
    sm().StopRequest(b);
    EXPECT_EQ(take(), Journal({"release B", "free B"}));
    EXPECT_TRUE(inState(&VnReqSm::Standby));
    sm().StopRequest(b); // no longer pending: nothing more
    EXPECT_EQ(take(), Journal());
    sm().MeIsOff();
    runAt(200000);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_TRUE(sm().IsRestartRequested());
    // Only A was carried, so the new machine wakes the chip once and serves A without releasing
    // it.
    const Journal woken = rebuild();
    EXPECT_EQ(std::count(woken.begin(), woken.end(), "me TurnAsicOn"), 1);
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    EXPECT_TRUE(sm().Bag().HasActivity());
    for (const std::string& line : woken)
    {
        EXPECT_EQ(line.find("release"), std::string::npos) << line;
    }
    sm().StopAllRequests();
    EXPECT_EQ(take(), Journal({"release A", "free A"}));
}

TEST_F(ReqSmStandby, AStopAllReleasesEveryPendingRequestOnceAndNothingIsCarried)
{
    // The raised inputs must also be dropped by the stop-all, as the flags check shows.
    sm().RaiseInputs(0x004);
    take();
    sm().StopAllRequests();
    // Newest first: B was started after A.
    EXPECT_EQ(take(), Journal({"release B", "free B", "release A", "free A"}));
    EXPECT_EQ(sm().Inputs().pendingCount, 0);
    EXPECT_EQ(sm().Inputs().flags[0], 0u);
    sm().StopAllRequests(); // again: nothing left to release
    sm().StopRequest(a);
    EXPECT_EQ(take(), Journal());
    sm().MeIsOff();
    runAt(200000);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    VnPeReqSmInputs carried;
    sm().TakeInputs(carried);
    build();
    sm().RestoreInputs(carried);
    // A full hour of pumping with an empty carry must not wake the chip or touch any request.
    runUntil(3600000);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_EQ(take(), Journal());
}

// The report is due after activation and is sent at the first epoch. At 10000 ms the 60 s single
// shot has 50 s left.
TEST_F(VnReqSmTest, RequiredAssistanceReportGoesToTheHostOncePerActivation)
{
    callbacks.SetAsstRequestFunc(&OnAsstRequest);
    host.setTimeMs(0);
    sm().StartRequest(singleShot('S', 60, 50));
    sm().MeIsOn();
    EXPECT_TRUE(g_reports.empty()); // due at the next epoch
    host.setTimeMs(10000);
    sm().NewMeas(1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].accuracyM, 50u);
    EXPECT_EQ(g_reports[0].remainingS, 50);
    EXPECT_EQ(g_reports[0].zero, 0);
    EXPECT_FALSE(sm().Inputs().flags[0] & VnReqSm::kRqdAsstDue);
    // The due flag was cleared with the first report, so the second epoch sends nothing.
    sm().NewMeas(1);
    EXPECT_EQ(g_reports.size(), 1u);
}

// The first report is taken with no stored aiding. Starting Q while processing activates it at
// once and makes a new report due.
TEST_F(VnReqSmTest, RequiredAssistanceClearsTheRangeAidingBitWhenAidingExists)
{
    callbacks.SetAsstRequestFunc(&OnAsstRequest);
    sm().StartRequest(periodic('P'));
    sm().MeIsOn();
    sm().NewMeas(1);
    ASSERT_EQ(g_reports.size(), 1u);
    const u32 without = g_reports[0].flags;

    // Stores one aiding entry. The second report should then differ from the first only in bit 0.
    ASSERT_TRUE(stores.m_rangeAid.AddFixedEntry(7));
    sm().StartRequest(periodic('Q'));
    sm().NewMeas(1);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[1].flags, without & ~1u);
    EXPECT_TRUE(without & 1u); // nothing stored: every kind is wanted
}

// Without an assistance callback, nothing reaches the host, yet the due flag is still cleared at
// the epoch.
TEST_F(VnReqSmTest, NoReportWithoutCallbackOrQuery)
{
    sm().StartRequest(periodic('P'));
    sm().MeIsOn();
    sm().NewMeas(1);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_FALSE(sm().Inputs().flags[0] & VnReqSm::kRqdAsstDue);
}

// Offsets beyond 10000 ppb in either direction are handed on as NOK. Otherwise the reported
// uncertainty minus 1 ppb must be at most the current one: 50 → 49 is rejected against 48 and
// taken against 49.
TEST_F(VnReqSmTest, SetCntinMeasUpdatesTheOscillatorOnlyWithABetterUncertainty)
{
    struct Case
    {
        u32 status;
        f64 offset;
        f64 unc;     // reported, ppb
        f64 current; // the oscillator's, ppb
        u32 handed;
        bool taken;
    };
    const Case cases[] = {
        {VN_CNTIN_OK, 2e-5, 50, 100, VN_CNTIN_NOK, false},
        {VN_CNTIN_OK, -2e-5, 50, 100, VN_CNTIN_NOK, false},
        {VN_CNTIN_OK, 1e-6, 50, 48, VN_CNTIN_OK, false},
        {VN_CNTIN_OK, 1e-6, 50, 49, VN_CNTIN_OK, true},
        {VN_CNTIN_OK, 1e-6, 16, 15, VN_CNTIN_OK, true},
        {VN_CNTIN_OK, 1e-6, 31, 30, VN_CNTIN_OK, true},
        {VN_CNTIN_OK, 1e-6, 61, 60, VN_CNTIN_OK, true},
        {VN_CNTIN_OK, -5e-6, 61, 60, VN_CNTIN_OK, true},
        {VN_CNTIN_NO_INPUT, 1e-6, 10, 100, VN_CNTIN_NO_INPUT, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.status << " " << c.offset << " " << c.unc << " " << c.current);
        VnPeOscMgr& osc = stores.m_asst.m_osc;
        // Resets the oscillator to offset 0 with the case's current uncertainty. The machine and
        // stores are reused across cases, so without this each case would start from the previous
        // one's result.
        ASSERT_TRUE(osc.SetOscOff(0.0, c.current * 1e-9));
        sm().SetCntinMeas(c.status, c.offset, c.unc);
        std::string handed;
        // The log is not cleared between cases, so the last matching line belongs to the current
        // case.
        for (const std::string& line : host.logTexts())
        {
            if (line.find("CNTIN:SetCntinMeas(") != std::string::npos)
            {
                handed = line;
            }
        }
        const std::string name = c.handed == VN_CNTIN_OK    ? "(VN_CNTIN_OK,"
                                 : c.handed == VN_CNTIN_NOK ? "(VN_CNTIN_NOK,"
                                                            : "(VN_CNTIN_NO_INPUT,";
        EXPECT_NE(handed.find(name), std::string::npos) << handed;
        if (c.taken)
        {
            // Taken uncertainty is reported minus 1, rounded: 16 gives 15 and 61 gives 60.
            EXPECT_EQ(osc.GetUncPpb(), static_cast<u16>(c.unc - 1.0 + 0.5));
            // An offset of 1e-6 becomes 1000 ppb and -5e-6 becomes -5000 ppb, within 1 ppb.
            EXPECT_NEAR(osc.GetOffsetPpb(), c.offset * 1e9, 1.0);
        }
        else
        {
            EXPECT_EQ(osc.GetUncPpb(), static_cast<u16>(c.current));
            EXPECT_EQ(osc.GetOffsetPpb(), 0);
        }
    }
    // These lines come from the first case (2e-5 is 20000 ppb) and the third (49 against 48).
    EXPECT_TRUE(logHas("VnReqSm::SetCntinMeas(1, 20000.000000 PPB, 50.000000 PPB)\n"));
    EXPECT_TRUE(logHas("Freq out of range (|20000.000000| > 10000PPB)\n"));
    EXPECT_TRUE(logHas("uncertainty not better(49.000000 > 48.000000)\n"));
}

// Two pending requests and raised inputs are moved out before the rebuild. The new machine wakes
// the chip for them and clears the 0x1FF bits once they are active.
TEST_F(VnReqSmTest, RebuiltMachineServesCarriedRequests)
{
    sm().StartRequest(periodic('A'));
    sm().StartRequest(periodic('B'));
    sm().RaiseInputs(0x020);
    VnPeReqSmInputs carried;
    sm().TakeInputs(carried);
    take();
    build();
    EXPECT_EQ(take(), Journal()); // the old machine released nothing
    sm().RestoreInputs(carried);
    EXPECT_EQ(take().back(), "me TurnAsicOn");
    sm().MeIsOn();
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    EXPECT_TRUE(sm().Bag().HasActivity());
    EXPECT_EQ(sm().Inputs().flags[0] & 0x1FF, 0u);
}

// With nothing carried, the new machine must never wake the chip or journal anything.
TEST_F(VnReqSmTest, RebuiltMachineWithNothingCarriedStaysIdleForAnHour)
{
    VnPeReqSmInputs carried;
    sm().TakeInputs(carried);
    build();
    sm().RestoreInputs(carried);
    runUntil(3600000);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_EQ(take(), Journal());
}

// Inputs carried without any request still wake the chip and start the user wait, as in the
// assistance-only test.
TEST_F(VnReqSmTest, CarriedInputsAloneWakeTheChipAsAssistance)
{
    sm().RaiseInputs(0x040);
    VnPeReqSmInputs carried;
    sm().TakeInputs(carried);
    build();
    take();
    sm().RestoreInputs(carried);
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));
    EXPECT_TRUE(sm().IsUserWaitRunning());
}

// The first machine is destroyed while A and B are active. The second is destroyed while C and D
// are only pending. Afterwards the allocator must hold as many blocks as at the start.
TEST_F(VnReqSmTest, DestructionWithPendingAndActiveRequestsLeavesNoAllocation)
{
    const std::size_t before = host.liveBlocks();
    sm().StartRequest(periodic('A'));
    sm().MeIsOn();
    // Arriving while processing, B is activated without waiting for the pending list.
    sm().StartRequest(periodic('B')); // activated at once
    sm().MeIsOff();
    pair.reset();
    // Built directly rather than by build(), so the pending-only teardown is observed on its own.
    pair.reset(new ReqSmPair({&pump, &settings, &stores.m_time, &stores.m_asst, &filter,
                              &stores.m_rangeAid, &stores.m_msmt, &nv, nullptr, &callbacks,
                              &chipDead, &fixStatus, &reads, nullptr},
                             &pump, &callbacks));
    // Pending only: wait4me.
    pair->sm.StartRequest(periodic('C'));
    pair->sm.StartRequest(periodic('D'));
    pair.reset();
    EXPECT_EQ(host.liveBlocks(), before);
    Journal j = take();
    // Four frees in all across the two teardowns.
    EXPECT_EQ(std::count(j.begin(), j.end(), "free A") + std::count(j.begin(), j.end(), "free B") +
                  std::count(j.begin(), j.end(), "free C") +
                  std::count(j.begin(), j.end(), "free D"),
              4);
}

// In processing, a syncin query is activated at once and arms the input. A second one is accepted
// (status 0), then refused at activation (status 4), released and freed.
TEST_F(VnReqSmTest, SyncinActivationArmsTheInputAndASecondOneIsRefusedByTheBag)
{
    toProcessing();
    sm().StartRequest(querySyncin('S'));
    EXPECT_EQ(take(), Journal({"status S 0", "me armSYNCIN(1)", "filter parms 50 0 0"}));
    sm().StartRequest(querySyncin('T'));
    EXPECT_EQ(take(),
              Journal({"status T 0", "status T 4", "release T", "free T", "filter parms 50 0 0"}));
    EXPECT_TRUE(logHas("VnReqSm: add actv req VN_REQ_QUERY_SYNCIN err\n"));
}

// The oscillator is given 300 ppb. Starting the factory test for PRN 12 must aim the chip at that
// PRN, lock the oscillator and store a range aiding entry for 12.
TEST_F(VnReqSmTest, FactoryTestAimsTheChipAtItsSatellite)
{
    ASSERT_TRUE(stores.m_asst.m_osc.SetOscOff(0.0, 300e-9));
    sm().StartRequest(factoryTest('F', 12));
    take();
    sm().MeIsOn();
    Journal j = take();
    EXPECT_NE(std::find(j.begin(), j.end(), "me SetSignalAiding(1,12,14)"), j.end());
    EXPECT_TRUE(stores.m_asst.m_osc.IsLocked());
    EXPECT_NE(stores.m_rangeAid.GetEntry(12), nullptr);
}
} // namespace

namespace
{
// Driven through the engine-facing interface. The run from 1000 to 1040 gives 40 ms, and each read
// result maps to a pass or fail verdict.
TEST_F(VnReqSmTest, EngineFiguresReachThePerformanceMonitor)
{
    VnPeReqSmIf& asIf = sm();
    asIf.PumpStarted(1000);
    asIf.PumpEnded(1040);
    asIf.NoteRtcValid(true);
    asIf.NoteNvRead(false);
    asIf.NoteXeoRead(true);
    const VnPePfmReport& r = sm().Pfm().Report();
    EXPECT_EQ(r.longestRunMs, 40u);
    EXPECT_EQ(r.rtcVerdict, static_cast<u32>(VNPE_PFM_PASS));
    EXPECT_EQ(r.stoVerdict, static_cast<u32>(VNPE_PFM_FAIL));
    EXPECT_EQ(r.xeoVerdict, static_cast<u32>(VNPE_PFM_PASS));
}
} // namespace
