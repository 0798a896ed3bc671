// Engine interface and lifecycle: loading, calls on an unloaded engine, timer requests, PPS
// settings and tear-down without leaks.
#include "EngineHost.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"

using namespace VnTest;

namespace
{
// Fixture over the shared engine host that adds two shortcuts: the engine seen as its standard
// implementation, and the request event log, whose entries read as "status:<id>:<code>",
// "release:<id>" or "timer:<id>".
class VnEngineTest : public EngineHostTest
{
protected:
    // The static_cast is only valid while the fixture's engine really is a VnEngineImplStd; the
    // tests rely on that to reach IsLoaded and GetPosEng.
    VnEngineImplStd* impl() { return static_cast<VnEngineImplStd*>(engine); }
    // Returns a copy, so a vector taken here is a snapshot and is not changed when the tests later
    // clear ReqLog::events.
    std::vector<std::string> reqEvents() const { return ReqLog::events; }
};

TEST_F(VnEngineTest, FirstStartRequestLoadsAndArmsOneWakeup)
{
    RecordingMembers& members = recording();
    host.setTimeMs(5000);
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000)));

    EXPECT_TRUE(impl()->IsLoaded());
    EXPECT_EQ(calls.configureCalls, 1);
    // Settings dump and record first, then the instance, then the end of loading.
    const size_t dump = logPos("VN_RF_TYPE(1) VN_FREQ_PLAN(0) - 10000,2000,100,-,10000,TCXO, 0 dB");
    const size_t record = logPos("@^@st");
    const size_t created = logPos("Created VnPosEng");
    const size_t finished = logPos("VnEngineImplStd::Finished loading components");
    const size_t started = logPos("StartRequest VN_REQ_PERIODIC(");
    // Only the first two texts must be found. The later three are checked through the ordering
    // alone, and a missing text yields npos, which compares greater than any found position.
    ASSERT_NE(dump, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    EXPECT_LT(dump, record);
    EXPECT_LT(record, created);
    EXPECT_LT(created, finished);
    EXPECT_LT(finished, started);
    // One line for the request: its dump ends it, no empty line follows.
    for (const std::string& line : host.logTexts())
    {
        // Each log text is compared from just after its first space. If a line has no space, find
        // gives npos and npos + 1 wraps to 0, so the whole line is compared.
        EXPECT_NE(line.substr(line.find(' ') + 1), "\n") << "an empty log line";
    }
    EXPECT_TRUE(members.called("build"));
    // The measurement engine is created in the very next member call after build, with nothing
    // recorded in between.
    EXPECT_EQ(members.indexOf("build") + 1, members.indexOf("CreateMeasEng"));
    ASSERT_EQ(host.wakeups().size(), 1u);
    // Loading with one periodic request arms a single wake-up at the same 100000000 ms value that
    // every idle case in these tests expects.
    EXPECT_EQ(host.wakeups()[0].ms, 100000000u);
    // Status code 0 on request 1 is acceptance, and there is no release because the loaded engine
    // keeps the request.
    EXPECT_EQ(reqEvents(), std::vector<std::string>({"status:1:0"}));
}

TEST_F(VnEngineTest, ConfigureFailureStopsWithReasonOneAndStaysUnloaded)
{
    // A non-zero configure result makes loading fail. The test expects the host to get stop reason
    // 1 and the request to be given back.
    calls.configureResult = 1;
    VnRequest* r = makePeriodic(1000, 7);
    EXPECT_FALSE(engine->StartRequest(r));

    EXPECT_FALSE(impl()->IsLoaded());
    EXPECT_EQ(host.stopReasons(), std::vector<u32>({1u}));
    // Released without a status, and the settings given back.
    EXPECT_EQ(reqEvents(), std::vector<std::string>({"release:7"}));
    // liveBlocks counts host allocations still outstanding, so 1 means everything the failed load
    // allocated was freed again.
    EXPECT_EQ(host.liveBlocks(), 1u); // only the engine object
    ASSERT_EQ(host.wakeups().size(), 1u);
    EXPECT_EQ(host.wakeups()[0].ms, 100000000u);

    // The next loading call tries again.
    calls.configureResult = 0;
    // A loading call other than StartRequest retries configure. The count goes from 1 to 2, and
    // the call is still logged with its five arguments.
    VnAsstPos pos = {48.1, 11.5, 520, 50, 80};
    EXPECT_TRUE(engine->SetAsstPos(pos));
    EXPECT_EQ(calls.configureCalls, 2);
    EXPECT_TRUE(host.logged("VnEngine::SetAsstPos(48.1, 11.5, 520, 50, 80)\n"));
}

// Each of the seven calls arms exactly one idle wake-up with flag 0, and none of them loads the
// engine or writes to the chip. SetSensorData with no records is the only call here that answers
// false.
TEST_F(VnEngineTest, NonLoadingCallsOnUnloadedEngineArmIdleWakeupAndAnswerFalse)
{
    VnRefFreqStatus freq = {10, 5, 0, 1, 0};
    const u8 bytes[3] = {1, 2, 3};
    engine->TimerExpired();
    engine->RxAsicData(bytes, 3);
    engine->RefFreqStatus(freq); // status 1 does not load
    engine->EnablePowerSave(1);
    EXPECT_FALSE(engine->SetSensorData(0, nullptr));
    EXPECT_TRUE(engine->StopAllRequests());
    EXPECT_TRUE(engine->SetPpsSettings(0, 0, 0));

    EXPECT_EQ(calls.configureCalls, 0);
    ASSERT_EQ(host.wakeups().size(), 7u);
    for (const auto& w : host.wakeups())
    {
        EXPECT_EQ(w.ms, 100000000u);
        EXPECT_EQ(w.flag, 0);
    }
    EXPECT_TRUE(host.chipWrites().empty());
}

// Unlike the other calls on an unloaded engine, SetCpuUsage arms no wake-up and logs nothing. The
// stored value 0 still appears on the position engine once a request loads it.
TEST_F(VnEngineTest, SetCpuUsageOnUnloadedEngineCallsNoHostFunctionButIsAppliedAtLoad)
{
    recording();
    engine->SetCpuUsage(0);
    EXPECT_TRUE(host.wakeups().empty());
    EXPECT_TRUE(host.logTexts().empty());

    engine->StartRequest(makePeriodic(1000));
    EXPECT_EQ(impl()->GetPosEng()->GetCpuUsage(), 0u);
}

// Settings given before the first load are kept and forwarded to the request machine while it is
// being built, with the PPS arguments unchanged.
TEST_F(VnEngineTest, StoredPowerSaveAndPpsAreAppliedAtLoad)
{
    RecordingMembers& members = recording();
    engine->EnablePowerSave(1);
    EXPECT_TRUE(engine->SetPpsSettings(1, -250, 1000));
    engine->StartRequest(makePeriodic(1000));
    EXPECT_TRUE(members.called("reqSm.SetPpsAiding:1:-250:1000"));
    EXPECT_TRUE(members.called("reqSm.EnablePowerSave:1"));
}

// One input row for SetPpsSettings together with the answer it must give.
struct PpsCase
{
    u8 enable;
    i32 offset;
    u32 width;
    bool accepted;
};

class VnEnginePpsTest : public VnEngineTest, public ::testing::WithParamInterface<PpsCase>
{
};

// The engine is loaded and holds the valid setting (1, 100, 200) first, and the recorded calls are
// cleared, so only the case's own call can show up.
TEST_P(VnEnginePpsTest, RangeChecksChangeNothingOnRefusal)
{
    RecordingMembers& members = recording();
    engine->StartRequest(makePeriodic(1000));
    ASSERT_TRUE(engine->SetPpsSettings(1, 100, 200));
    members.calls.clear();

    const PpsCase c = GetParam();
    EXPECT_EQ(engine->SetPpsSettings(c.enable, c.offset, c.width), c.accepted);
    if (!c.accepted)
    {
        EXPECT_TRUE(members.calls.empty());
        // A refused setting must not reach any member, and must not leave a log line that begins
        // with the call and its offset.
        EXPECT_FALSE(host.logged("VnEngine::SetPpsSettings(T " + std::to_string(c.offset)));
        return;
    }
    // With enable 0 the request machine gets zeros for offset and width, whatever the caller
    // passed.
    const std::string expected = c.enable ? "reqSm.SetPpsAiding:1:" + std::to_string(c.offset) +
                                                ":" + std::to_string(c.width)
                                          : std::string("reqSm.SetPpsAiding:0:0:0");
    EXPECT_TRUE(members.called(expected)) << expected;
}

// Offsets up to ±500000 and widths up to 500000000 are accepted, and one more in either limit is
// refused. With enable 0 even 900000 and 900000000 are accepted, because they are replaced by
// zeros.
INSTANTIATE_TEST_SUITE_P(
    Pps, VnEnginePpsTest,
    ::testing::Values(PpsCase{1, 500001, 10, false}, PpsCase{1, -500001, 10, false},
                      PpsCase{1, 0, 500000001u, false}, PpsCase{1, 500000, 500000000u, true},
                      PpsCase{1, -500000, 0, true}, PpsCase{0, 900000, 900000000u, true}));

// The period 100000001 ms is one past 100000000. The request gets status 2 and is then released,
// leaving only the engine block.
TEST_F(VnEngineTest, TimerRequestPeriodTooLongIsRejectedWithStatusTwo)
{
    EXPECT_FALSE(engine->StartRequest(makeTimer(100000001u, 1)));
    EXPECT_EQ(reqEvents(), std::vector<std::string>({"status:1:2", "release:1"}));
    EXPECT_EQ(host.liveBlocks(), 1u);
    EXPECT_EQ(calls.configureCalls, 0); // timer requests never load
}

// Five timers with periods of 1000 to 5000 ms are accepted. The sixth gets status 3 and is
// released, so its 100-ms period never becomes the nearest deadline.
TEST_F(VnEngineTest, SixthTimerRequestGetsStatusThree)
{
    for (int i = 1; i <= 5; ++i)
    {
        EXPECT_TRUE(engine->StartRequest(makeTimer(1000u * i, i)));
    }
    EXPECT_FALSE(engine->StartRequest(makeTimer(100, 6)));
    EXPECT_EQ(reqEvents().back(), "release:6");
    EXPECT_EQ(reqEvents()[reqEvents().size() - 2], "status:6:3");
    // The wake-up follows the nearest deadline.
    EXPECT_EQ(host.wakeups().back().ms, 1000u);
}

TEST_F(VnEngineTest, TimerFiresAtItsDeadlineNotBefore)
{
    // 0xFFFFFF00 is 256 ms before the 32-bit clock wraps, so the 500-ms deadline falls at 244 ms
    // after the wrap. The comparison must handle the wrap or the timer would fire at once.
    host.setTimeMs(0xFFFFFF00u); // the deadline lies past the clock's wrap
    ASSERT_TRUE(engine->StartRequest(makeTimer(500, 3)));
    ReqLog::events.clear();

    host.advanceMs(499);
    engine->TimerExpired();
    EXPECT_TRUE(reqEvents().empty());
    // After 499 of 500 ms, 1 ms remains, and that is the new wake-up.
    EXPECT_EQ(host.wakeups().back().ms, 1u);

    host.advanceMs(1);
    engine->TimerExpired();
    // At the deadline the timer callback runs and the request is released, in that order. With no
    // timer left, the wake-up returns to the idle value.
    EXPECT_EQ(reqEvents(), std::vector<std::string>({"timer:3", "release:3"}));
    EXPECT_EQ(host.liveBlocks(), 1u);
    EXPECT_EQ(host.wakeups().back().ms, 100000000u);

    engine->TimerExpired(); // fires once
    EXPECT_EQ(reqEvents().size(), 2u);
}

// The 100-ms timer is 150 ms overdue when the loop runs. The wake-up is clamped to 0 rather than
// going negative, and the next expiry clears the request machine's wake flag.
TEST_F(VnEngineTest, OverdueTimerMakesWakeupZero)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makeTimer(100, 1)));
    host.advanceMs(250);
    engine->StartRequest(makePeriodic(1000, 2)); // loads and runs the loop
    EXPECT_EQ(host.wakeups().back().ms, 0u);
    engine->TimerExpired();
    EXPECT_TRUE(members.called("reqSm.ClearWakeFlag"));
    EXPECT_EQ(host.wakeups().back().ms, 100000000u);
}

// Timer requests are held by the engine itself, so stopping one frees it directly and the request
// machine's StopRequest is never called.
TEST_F(VnEngineTest, StopRequestOfTimerFreesItWithoutForwarding)
{
    RecordingMembers& members = recording();
    engine->StartRequest(makePeriodic(1000, 1));
    VnRequest* timer = makeTimer(1000, 2);
    ASSERT_TRUE(engine->StartRequest(timer));
    EXPECT_TRUE(engine->StopRequest(timer));
    EXPECT_EQ(reqEvents().back(), "release:2");
    EXPECT_FALSE(members.called("reqSm.StopRequest"));
}

TEST_F(VnEngineTest, DestroyWithRequestsInFlightLeavesNoLiveBlock)
{
    engine->StartRequest(makeTimer(1000, 1));
    engine->StartRequest(makePeriodic(1000, 2));
    engine->StartRequest(makePeriodic(2000, 3));
    // More than five live blocks shows that the loaded instance's allocations are outstanding
    // before destruction.
    EXPECT_GT(host.liveBlocks(), 5u);

    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.unknownFrees(), 0u);
    // The host's stopped callback with reason 0 is the last host event of the tear-down.
    EXPECT_EQ(HostFns::calls->events.back(), "stopped:0");
    // Every request was released exactly once.
    int releases = 0;
    for (const auto& e : ReqLog::events)
    {
        // 8 is the length of "release:", so this counts the entries that start with that prefix.
        // The expected 3 matches the three requests started above.
        releases += e.compare(0, 8, "release:") == 0;
    }
    EXPECT_EQ(releases, 3);
    EXPECT_EQ(VnLog::Get(), nullptr);
}

// Destroying an engine that never loaded still releases its timer requests, and calls no host
// function because nothing was started.
TEST_F(VnEngineTest, DestroyOfUnloadedEngineReleasesTimerRequests)
{
    engine->StartRequest(makeTimer(1000, 4));
    destroy();
    EXPECT_EQ(ReqLog::events.back(), "release:4");
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_TRUE(calls.events.empty()); // never loaded, so never stopped
}

// The fixture's engine is destroyed first, so the only allocation left to fail is the new Create's
// own engine object, and Create answers nullptr.
TEST_F(VnEngineTest, CreateReturnsNullWhenTheEngineCannotBeAllocated)
{
    destroy();
    host.failAllocation(1);
    EXPECT_EQ(VnEngine::Create(&HostFns::configure, &HostFns::stopped, &HostFns::timeMs,
                               &HostFns::chipWrite, &HostFns::nvRead, &HostFns::nvWrite,
                               &HostFns::xeoRead, &FakeHost::memAlloc, &FakeHost::memFree),
              nullptr);
}

TEST_F(VnEngineTest, ComponentAllocationFailureLeavesEngineUnloadedWithoutLeaks)
{
    // Loading fails partway, and the blocks allocated before the failure, the logger included, are
    // freed again.
    host.failAllocation(3); // settings, logger, then the pump fails
    EXPECT_FALSE(engine->StartRequest(makePeriodic(1000, 1)));
    EXPECT_FALSE(impl()->IsLoaded());
    EXPECT_EQ(host.liveBlocks(), 1u);
    EXPECT_EQ(VnLog::Get(), nullptr);
    EXPECT_EQ(ReqLog::events.back(), "release:1");
}

// Setting members.restart makes the loop run by the next call rebuild the instance. The host sees
// a stop with reason 0 and then a new configure.
TEST_F(VnEngineTest, RestartRebuildStopsAndLoadsAgainWithPendingRequest)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    calls.events.clear();
    ReqLog::events.clear();
    // The next loop rebuilds: the pending requests carry over to the new machine.
    members.restart = true;
    EXPECT_TRUE(engine->StartRequest(makePeriodic(2000, 2)));
    members.restart = false;
    EXPECT_EQ(calls.events, std::vector<std::string>({"stopped:0", "configure"}));
    EXPECT_TRUE(impl()->IsLoaded());
    // Accepted once by the old machine and once more by the rebuilt one; none released.
    EXPECT_EQ(ReqLog::events, std::vector<std::string>({"status:2:0", "status:1:0", "status:2:0"}));
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST_F(VnEngineTest, UnknownFrequencyPlanFromTheHostReachesTheEngineStoppedCallback)
{
    // An out-of-range plan from configure raises the settings assertion. The host then gets
    // configure followed by stop reason 2.
    calls.freqPlan = 39; // one past the table
    const VnAsstPos pos = {48.1, 11.5, 520, 50, 80};
    EXPECT_VN_ASSERT(engine->SetAsstPos(pos));
    EXPECT_EQ(calls.events, std::vector<std::string>({"configure", "stopped:2"}));
    EXPECT_THAT(host.logText(), ::testing::HasSubstr("Assertion failed in vnpe_settings:"));
    // The host abandons the engine: destroying it gives back what the load had built.
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(VnLog::Get(), nullptr);
}

TEST_F(VnEngineTest, LoadingCallFromInsideConfigureDoesNotLoadTwice)
{
    // The hook calls StartRequest while configure is running. The nested call must answer false
    // and release its request rather than starting a second load.
    calls.duringConfigure = [this](VnEngine* e)
    {
        // The hook is cleared before the nested call, so it can run at most once.
        calls.duringConfigure = nullptr;
        EXPECT_FALSE(e->StartRequest(makePeriodic(1000, 2))); // released, not loaded twice
    };
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    EXPECT_TRUE(impl()->IsLoaded());
    EXPECT_EQ(calls.configureCalls, 1);
    // The nested request's release comes before the outer request's acceptance, because it happens
    // inside configure.
    EXPECT_EQ(reqEvents(), std::vector<std::string>({"release:2", "status:1:0"}));
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// A StartRequest made from the stopped callback during Destroy is refused and released. No second
// configure happens, and no block or logger survives.
TEST_F(VnEngineTest, ReloadFromTheStoppedCallbackDuringDestroyIsRefused)
{
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    calls.duringStopped = [this](VnEngine* e, u32)
    { EXPECT_FALSE(e->StartRequest(makePeriodic(1000, 3))); };
    destroy();
    EXPECT_EQ(calls.configureCalls, 1);
    EXPECT_EQ(reqEvents().back(), "release:3");
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(VnLog::Get(), nullptr);
}

TEST_F(VnEngineTest, AssertionWhileTheInstanceIsTornDownReachesTheHost)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    // With assertInTear set, tearing down the instance raises an assertion. The host's stopped
    // callback carries it out of Destroy as an exception, not as a terminate.
    members.assertInTear = true;
    // The host's engine-stopped callback throws through the teardown: no terminate.
    EXPECT_VN_ASSERT(engine->Destroy(&FakeHost::memFree));
    // Cleared so the fixture holds no pointer to the engine that was abandoned mid-destroy.
    engine = nullptr; // abandoned, as the host does after an assertion
}

// The host data pointer is stored and returned as given, and setting it arms no wake-up.
TEST_F(VnEngineTest, HostDataIsKeptAndEngineIsPassedToHost)
{
    int data = 0;
    engine->SetHostData(&data);
    EXPECT_EQ(engine->GetHostData(), &data);
    EXPECT_TRUE(host.wakeups().empty());
}
} // namespace

namespace
{
// Each assistance operation of a loaded engine: its log line and the member it reaches.
struct AsstCase
{
    // The name is only used for SCOPED_TRACE.
    const char* name;
    // Performs the operation on the engine and returns its answer.
    std::function<bool(VnEngine*)> call;
    const char* logLine; // empty: the operation logs nothing of its own
    // The recorded member call, with any argument suffix, that must appear exactly once.
    const char* reached;
};

// Aligned to 8 so it can be reinterpreted as the acquisition, fix-status and sensor records that
// the instance forwards without reading.
alignas(8) const u8 kOpaque[64] = {}; // records the instance only passes on

const AsstCase kAsstCases[] = {
    {"time",
     [](VnEngine* e)
     {
         VnAsstTime t = {};
         t.week = 2100;
         t.msOfWeek = 5000;
         t.itemCount = 2;
         // With two items the log line lists their prn indexes in brackets; the next case has no
         // items and leaves the bracket part out.
         t.items[0].prnIndex = 3;
         t.items[1].prnIndex = 7;
         return e->SetAsstTime(t);
     },
     "VnEngine::SetAsstTime(2100, 5000, 2 [ 3 7 ])\n", "reqSm.SetAsstTime"},
    {"time without items",
     [](VnEngine* e)
     {
         VnAsstTime t = {};
         t.week = 2100;
         t.msOfWeek = 5000;
         return e->SetAsstTime(t);
     },
     "VnEngine::SetAsstTime(2100, 5000)\n", "reqSm.SetAsstTime"},
    {"utc time",
     [](VnEngine* e)
     {
         const VnUtcTime utc = {2025, 3, 1, 12, 0, 0, 0, 0, 1000};
         return e->SetUtcTime(utc, 1);
     },
     "", "reqSm.SetGpsTime:2355:1"},
    {"gps time",
     [](VnEngine* e)
     {
         const VnGpsTime t = {2101, 1000, 0, 0, 10};
         return e->SetGpsTime(t, 0);
     },
     "", "reqSm.SetGpsTime:2101:0"},
    {"ephemeris",
     [](VnEngine* e)
     {
         // svIndex 4 is logged as 5 but reaches the request machine as 4, while the almanac's
         // svIndex 4 is logged unchanged.
         VnAsstEph eph = {};
         eph.svIndex = 4;
         eph.toe = 100;
         return e->SetAsstEph(eph);
     },
     "VnEngine::SetAsstEph(5, 100)\n", "reqSm.SetAsstEph:4"},
    {"almanac",
     [](VnEngine* e)
     {
         VnAsstAlm alm = {};
         alm.svIndex = 4;
         alm.toa = 50;
         return e->SetAsstAlm(alm);
     },
     "VnEngine::SetAsstAlm(4, 50)\n", "reqSm.SetAsstAlm"},
    {"ionosphere", [](VnEngine* e) { return e->SetAsstIono(VnAsstIono{}); },
     "VnEngine::SetAsstIono\n", "reqSm.SetAsstIono"},
    {"utc parameters", [](VnEngine* e) { return e->SetAsstUtc(VnAsstUtc{}); },
     "VnEngine::SetAsstUtc\n", "reqSm.SetAsstUtc"},
    {"acquisition",
     [](VnEngine* e) { return e->SetAsstAcq(*reinterpret_cast<const VnAsstAcq*>(kOpaque)); },
     "VnEngine::SetAsstAcq\n", "reqSm.SetAsstAcq"},
    {"fix status",
     [](VnEngine* e) { return e->SetFixStatus(*reinterpret_cast<const VN_FIX_STATUS*>(kOpaque)); },
     "VnEngine::SetFixStatus\n", "reqSm.SetFixStatus"},
    {"sensor data",
     [](VnEngine* e)
     { return e->SetSensorData(2, reinterpret_cast<const VnSensorData*>(kOpaque)); },
     "", "dr.SetSensorData:2"},
};

// For each case the log and member calls are cleared first, so the checks see only that
// operation's first log text and member calls.
TEST_F(VnEngineTest, AssistanceOperationsOfALoadedEngineLogAndReachTheirMember)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    for (const AsstCase& c : kAsstCases)
    {
        SCOPED_TRACE(c.name);
        host.clearLog();
        members.calls.clear();
        EXPECT_TRUE(c.call(engine));
        // An empty logLine has a zero first character, and only the member check runs for it.
        if (*c.logLine)
        {
            ASSERT_FALSE(host.logTexts().empty());
            const std::string& first = host.logTexts().front();
            EXPECT_EQ(first.substr(first.find(' ') + 1), c.logLine);
        }
        EXPECT_EQ(members.count(c.reached), 1) << ::testing::PrintToString(members.calls);
    }
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// With refuseRecords set, each request-machine operation is still forwarded exactly once, and its
// refusal becomes the host's false.
TEST_F(VnEngineTest, ARecordTheRequestMachineRefusesIsTheHostsFalse)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    members.refuseRecords = true;
    for (const AsstCase& c : kAsstCases)
    {
        // rfind with position 0 is a prefix test, so only cases whose target starts with "reqSm."
        // are checked; dead reckoning's sensor case is skipped.
        if (std::string(c.reached).rfind("reqSm.", 0) != 0)
        {
            continue;
        }
        SCOPED_TRACE(c.name);
        members.calls.clear();
        EXPECT_FALSE(c.call(engine));
        EXPECT_EQ(members.count(c.reached), 1);
    }
}
} // namespace

namespace
{
// Counts the entries equal to what, with no prefix matching.
int Count(const std::vector<std::string>& events, const std::string& what)
{
    return static_cast<int>(std::count(events.begin(), events.end(), what));
}

// Request 1 has a 2000-ms period and request 2 a 1000-ms period. The reset rebuilds the instance
// after one NV write; request 1 is released and request 2 is started again with status 0.
TEST_F(VnEngineTest, ResetKeepsThePlainPeriodicRequestAndReleasesTheOthers)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(2000, 1)));
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 2)));
    ReqLog::events.clear();
    calls.events.clear();
    members.reset = true;
    engine->TimerExpired(); // runs the loop: the time manager's reset rebuilds the engine
    EXPECT_EQ(calls.events, std::vector<std::string>({"stopped:0", "configure"}));
    EXPECT_EQ(members.count("nv.WriteNow"), 1);
    // The 1000-ms request lives on in the new instance; the other one ends.
    EXPECT_EQ(ReqLog::events, std::vector<std::string>({"release:1", "status:2:0"}));
    destroy();
    // The kept request is released exactly once, by the final destroy and not also by the reset.
    EXPECT_EQ(Count(ReqLog::events, "release:2"), 1);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.unknownFrees(), 0u);
}

// When the reload after a reset fails, the request that would have carried over is released once
// and the engine stays unloaded.
TEST_F(VnEngineTest, ResetWhoseReloadFailsReleasesTheKeptRequestOnce)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    ReqLog::events.clear();
    members.reset = true;
    calls.configureResult = 1;
    engine->TimerExpired();
    EXPECT_FALSE(impl()->IsLoaded());
    EXPECT_EQ(ReqLog::events, std::vector<std::string>({"release:1"}));
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.unknownFrees(), 0u);
}

// Prns 2 and 5 are put in the held-ephemeris set before the restart.
TEST_F(VnEngineTest, RestartCarriesPendingRequestsAndHeldEphemerides)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    members.ephPrns.Add(2);
    members.ephPrns.Add(5);
    members.calls.clear();
    members.restart = true;
    EXPECT_TRUE(engine->StartRequest(makePeriodic(2000, 2)));
    members.restart = false;
    // Both requests reach the rebuilt machine; the ephemerides the store held go with them.
    EXPECT_EQ(members.count("reqSm.StartRequest"), 3);
    EXPECT_EQ(members.count("reqSm.SetAsstEph:2"), 1);
    EXPECT_EQ(members.count("reqSm.SetAsstEph:5"), 1);
    EXPECT_EQ(members.count("reqSm.SetAsstEph:9"), 0);
    EXPECT_EQ(Count(ReqLog::events, "release:1") + Count(ReqLog::events, "release:2"), 0);
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.unknownFrees(), 0u);
}

// What the run learnt is written before the instance is torn down when the chip died (the host
// then ends its run) or the host destroys a loaded engine (its chip line failed); a restart after
// standby, which wrote it, writes nothing more.
TEST_F(VnEngineTest, ADeadChipOrADestroyedLoadedEngineWritesTheNvFileBeforeTheTearDown)
{
    // Each row gives the first host event expected and how many NV writes must come before the
    // tear-down.
    const struct
    {
        const char* name;
        bool chipDead;
        bool destroyLoaded;
        const char* stop;
        int writes;
    } cases[] = {
        {"restart on a dead chip", true, false, "stopped:1", 1},
        {"restart after standby", false, false, "stopped:0", 0},
        {"destroyed while loaded", false, true, "stopped:0", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingMembers& members = recording();
        ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
        members.calls.clear();
        calls.events.clear();
        if (c.chipDead)
        {
            // Reporting the chip dead makes the following restart stop with reason 1 and write the
            // NV file once.
            members.peIf->AsicDead();
        }
        if (c.destroyLoaded)
        {
            destroy();
        }
        else
        {
            members.restart = true;
            engine->TimerExpired();
            members.restart = false;
        }
        EXPECT_EQ(calls.events.front(), c.stop);
        EXPECT_EQ(members.count("nv.WriteNow"), c.writes);
        if (c.writes > 0)
        {
            // The NV write must be recorded before the tear-down call.
            EXPECT_LT(members.indexOf("nv.WriteNow"), members.indexOf("tear"));
        }
        destroy();
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

// Both requests are pending when the restart's reload fails, and each must be released exactly
// once, with none left for the later destroy.
TEST_F(VnEngineTest, RestartWhoseReloadFailsReleasesEveryPendingRequestOnce)
{
    RecordingMembers& members = recording();
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    ASSERT_TRUE(engine->StartRequest(makePeriodic(2000, 2)));
    calls.configureResult = 1;
    members.restart = true;
    engine->TimerExpired();
    members.restart = false;
    EXPECT_FALSE(impl()->IsLoaded());
    EXPECT_EQ(Count(ReqLog::events, "release:1"), 1);
    EXPECT_EQ(Count(ReqLog::events, "release:2"), 1);
    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.unknownFrees(), 0u);
}
} // namespace
