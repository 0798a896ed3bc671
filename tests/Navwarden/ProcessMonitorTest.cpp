// The process monitor on its own thread, with the GPS driver's device faked and the broadcasts
// recorded: the device watch, the ephemeris-collection nudge, restarts of real stub children.

#include "Navwarden/ProcessMonitor.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "support/wine/DebugOutputCapture.h"
#include "support/wine/FailureOf.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navwarden/PendingDeviceFake.h"
#include "tests/Navwarden/PostRecorder.h"
#include "tests/Navwarden/StubFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

using namespace Vantrel::Navwarden;
using Vantrel::Navtask::Hal::DEVICE_CLOSED;
using Vantrel::Navtask::Hal::DEVICE_OPENED;
using Vantrel::Navtask::Hal::IOCTL_ALLOW_COM_OPEN;
using Vantrel::Navtask::Hal::IOCTL_CREATE_SENSOR_CHILD;
using Vantrel::Navtask::Hal::IOCTL_WAIT_COM_OPEN_CLOSE;

const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";
// Generous bound for anything the monitor's thread does in response.
constexpr DWORD settleMs = 5000;
// Pause that would let a wrongly made post show.
constexpr DWORD quietMs = 400;

// Polls every 10 ms until test holds or timeoutMs has passed. test is checked before the clock, so
// a condition that already holds returns true even with a zero timeout.
template <typename Test> bool eventually(Test test, DWORD timeoutMs = settleMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!test())
    {
        if (GetTickCount64() >= end)
        {
            return false;
        }
        Sleep(10);
    }
    return true;
}

class ProcessMonitorTest : public testing::Test
{
protected:
    // Ends the monitor and its thread before gtest destroys the fixture's members, which the
    // monitor's thread may still be using.
    void TearDown() override { monitor.reset(); }

    // With broadcast, each post is recorded and also sent to every top-level window.
    void start(bool filterDriver, bool sensorDriver = false, bool broadcast = false)
    {
        ServiceSwitches switches;
        switches.filterDriver = filterDriver;
        switches.sensorDriver = sensorDriver;
        MessagePoster poster = recorder.poster();
        if (broadcast)
        {
            // The broadcast poster wraps the recorder's, so every post is still recorded before it
            // goes out to the windows.
            poster = [this](UINT message)
            {
                recorder.poster()(message);
                broadcastMessage(message);
            };
        }
        monitor.reset(new ProcessMonitor(children, switches, poster));
        // Waits for the preProcessFunc trace, so each test starts after the monitor's thread has
        // logged it.
        ASSERT_TRUE(eventually([&] { return debug.contains(L"preProcessFunc\n"); }));
    }

    void setPeriod(DWORD type, const void* data, std::size_t bytes)
    {
        machine.set(navtaskKey, L"CollectEphemerisPeriodMinute", type, data, bytes);
    }

    UINT id(ProcessMonitor::Message message) const { return monitor->messageId(message); }

    bool waitForRequests(DWORD code, int count)
    {
        return eventually([&] { return device.requestsOf(code) >= count; });
    }

    // Drives the device through an open: it completes the watch with DEVICE_OPENED, then the allow
    // request, then waits for the two start-periodic posts that follow.
    void openDevice()
    {
        ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
        ASSERT_TRUE(device.complete(IOCTL_WAIT_COM_OPEN_CLOSE, DEVICE_OPENED));
        ASSERT_TRUE(waitForRequests(IOCTL_ALLOW_COM_OPEN, 1));
        ASSERT_TRUE(device.complete(IOCTL_ALLOW_COM_OPEN, 0));
        ASSERT_TRUE(recorder.waitForCount(2, settleMs));
    }

    // Declared before monitor, so all of these outlive it. The monitor uses the children, the
    // fake's installed calls and the recorder's poster.
    VnTest::MachineKeyOverride machine{L"ProcessMonitorTest"};
    VnTest::DebugOutputCapture debug;
    VnTest::PendingDeviceFake device;
    VnTest::PostRecorder recorder;
    ChildProcesses children;
    std::unique_ptr<ProcessMonitor> monitor;
};

TEST_F(ProcessMonitorTest, OpenIsAllowedThenStartPeriodicIsPostedTwice100msApart)
{
    machine.createKey(navtaskKey);
    start(true);
    // The device is opened for overlapped I/O. The watch request is overlapped and has a 4-byte
    // output for the open/close result.
    EXPECT_EQ(device.openedName(), L"\\\\.\\GPS1");
    EXPECT_TRUE(device.openedFlags() & FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    EXPECT_TRUE(device.requests()[0].overlapped);
    EXPECT_EQ(device.requests()[0].outBytes, 4u);

    ASSERT_TRUE(device.complete(IOCTL_WAIT_COM_OPEN_CLOSE, DEVICE_OPENED));
    ASSERT_TRUE(waitForRequests(IOCTL_ALLOW_COM_OPEN, 1));
    // The watch is issued again right after an open, while the allow request is still pending.
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 2)); // the watch goes on
    EXPECT_TRUE(device.isPending(IOCTL_ALLOW_COM_OPEN));
    EXPECT_TRUE(recorder.posts().empty()) << "nothing before the driver allowed the open";

    ASSERT_TRUE(device.complete(IOCTL_ALLOW_COM_OPEN, 0));
    ASSERT_TRUE(recorder.waitForCount(2, settleMs));
    const auto posts = recorder.posts();
    EXPECT_EQ(posts[0].message, id(ProcessMonitor::startPeriodicRequest));
    EXPECT_EQ(posts[1].message, id(ProcessMonitor::startPeriodicRequest));
    // The two posts are about 100 ms apart: 95 ms allows timer slack, and 1000 ms rules out a much
    // later second post.
    EXPECT_GE(posts[1].atMs - posts[0].atMs, 95.0);
    EXPECT_LT(posts[1].atMs - posts[0].atMs, 1000.0);
    EXPECT_TRUE(
        debug.contains(L"DEVICE_OPENED\nProcessMonitor::makePendingIoctl: 0x1b00e4pending\n"));
    EXPECT_TRUE(debug.contains(L"allow Completed\n"));
    // A quiet pause shows that no third post follows.
    Sleep(quietMs);
    EXPECT_EQ(recorder.posts().size(), 2u);
}

// navtaskRuns puts an unsignalled event in the control task's slot. stopPosts is how many
// stop-periodic posts are expected after a close.
struct CloseCase
{
    const char* name;
    bool navtaskRuns;
    std::size_t stopPosts;
};

class DeviceClose : public ProcessMonitorTest, public testing::WithParamInterface<CloseCase>
{
};

TEST_P(DeviceClose, PostsStopPeriodicOnceOnlyWhileTheControlTaskRuns)
{
    if (GetParam().navtaskRuns)
    { // an unsignalled handle stands for a running control task
        children.process(ChildProcesses::navtask).hProcess =
            CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    start(true);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    ASSERT_TRUE(device.complete(IOCTL_WAIT_COM_OPEN_CLOSE, DEVICE_CLOSED));
    // The watch also goes on after a close.
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 2));
    EXPECT_TRUE(debug.contains(L"DEVICE_CLOSED\n"));
    Sleep(quietMs);
    EXPECT_EQ(recorder.messages(),
              std::vector<UINT>(GetParam().stopPosts, id(ProcessMonitor::stopPeriodicRequest)));
    EXPECT_EQ(debug.contains(L"Stopping Periodic Request\n"), GetParam().navtaskRuns);
}

INSTANTIATE_TEST_SUITE_P(ProcessMonitor, DeviceClose,
                         testing::Values(CloseCase{"NavtaskRunning", true, 1},
                                         CloseCase{"NavtaskNotRunning", false, 0}),
                         [](const testing::TestParamInfo<CloseCase>& info)
                         { return info.param.name; });

TEST_F(ProcessMonitorTest, AnIncompleteOpenCloseCompletionEndsTheWatch)
{
    start(true);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    // Only the event is set, so the result query reports incomplete. The monitor traces this and
    // sends no further watch request.
    ASSERT_TRUE(device.signalIncomplete(IOCTL_WAIT_COM_OPEN_CLOSE));
    ASSERT_TRUE(
        eventually([&] { return debug.contains(L"OpencloseCompleted not fully completed\n"); }));
    Sleep(quietMs);
    EXPECT_EQ(device.requestsOf(IOCTL_WAIT_COM_OPEN_CLOSE), 1);
    EXPECT_TRUE(recorder.posts().empty());
}

TEST_F(ProcessMonitorTest, AnUnknownOpenCloseResultEndsTheWatch)
{
    start(true);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    // A result the test treats as unknown: no allow request follows, the watch is not renewed and
    // nothing is posted.
    ASSERT_TRUE(device.complete(IOCTL_WAIT_COM_OPEN_CLOSE, 7));
    Sleep(quietMs);
    EXPECT_EQ(device.requestsOf(IOCTL_WAIT_COM_OPEN_CLOSE), 1);
    EXPECT_EQ(device.requestsOf(IOCTL_ALLOW_COM_OPEN), 0);
    EXPECT_TRUE(recorder.posts().empty());
}

TEST_F(ProcessMonitorTest, AnIncompleteAllowPostsNothingAndTheWatchGoesOn)
{
    start(true);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    ASSERT_TRUE(device.complete(IOCTL_WAIT_COM_OPEN_CLOSE, DEVICE_OPENED));
    ASSERT_TRUE(waitForRequests(IOCTL_ALLOW_COM_OPEN, 1));
    // Unlike an incomplete watch, an incomplete allow leaves the watch pending and posts nothing.
    ASSERT_TRUE(device.signalIncomplete(IOCTL_ALLOW_COM_OPEN));
    ASSERT_TRUE(
        eventually([&] { return debug.contains(L"onAllowCompleted not fully completed\n"); }));
    Sleep(quietMs);
    EXPECT_TRUE(recorder.posts().empty());
    EXPECT_TRUE(device.isPending(IOCTL_WAIT_COM_OPEN_CLOSE));
}

// requests is the number of sensor-child requests expected; trace is the line that should follow,
// or null when none is checked.
struct SensorCase
{
    const char* name;
    bool sensorDriver;
    bool fails;
    int requests;
    const wchar_t* trace;
};

class SensorChild : public ProcessMonitorTest, public testing::WithParamInterface<SensorCase>
{
};

TEST_P(SensorChild, IsRequestedWithoutBuffersWhenSwitchedOn)
{
    device.sensorChildFails = GetParam().fails;
    start(true, GetParam().sensorDriver);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    ASSERT_TRUE(eventually(
        [&] { return device.requestsOf(IOCTL_CREATE_SENSOR_CHILD) >= GetParam().requests; }));
    EXPECT_EQ(device.requestsOf(IOCTL_CREATE_SENSOR_CHILD), GetParam().requests);
    // The sensor-child request carries neither an input nor an output buffer.
    for (const auto& request : device.requests())
    {
        if (request.code == IOCTL_CREATE_SENSOR_CHILD)
        {
            EXPECT_EQ(request.inBytes, 0u);
            EXPECT_EQ(request.outBytes, 0u);
        }
    }
    if (GetParam().trace != nullptr)
    {
        EXPECT_TRUE(eventually([&] { return debug.contains(GetParam().trace); }));
    }
}

// The failure trace ends in the error code the fake sets (ERROR_GEN_FAILURE). With the switch off,
// no request is made and no trace is checked.
INSTANTIATE_TEST_SUITE_P(ProcessMonitor, SensorChild,
                         testing::Values(SensorCase{"Off", false, false, 0, nullptr},
                                         SensorCase{"Created", true, false, 1,
                                                    L"IOCTL_CREATE_SENSOR_CHILD successful\n"},
                                         SensorCase{"Failed", true, true, 1,
                                                    L"IOCTL_CREATE_SENSOR_CHILD failed: 31\n"}),
                         [](const testing::TestParamInfo<SensorCase>& info)
                         { return info.param.name; });

// Without the filter-driver switch the open is never called, so the recorded name stays empty and
// no request is logged.
TEST_F(ProcessMonitorTest, WithoutTheFilterDriverNoDeviceIsOpened)
{
    start(false);
    EXPECT_EQ(device.openedName(), L"");
    EXPECT_TRUE(device.requests().empty());
}

// periodMs is the value collectEphemerisPeriodMs should report; postsAtStart is the number of
// collect posts expected soon after start.
struct PeriodCase
{
    const char* name;
    DWORD type; // REG_NONE: no value
    DWORD value;
    std::uint32_t periodMs;
    std::size_t postsAtStart;
};

class CollectEphemerisPeriod : public ProcessMonitorTest,
                               public testing::WithParamInterface<PeriodCase>
{
};

TEST_P(CollectEphemerisPeriod, SetsTheNudgeOnlyForADword)
{
    machine.createKey(navtaskKey);
    if (GetParam().type != REG_NONE)
    {
        // The same 4-byte value is stored with the row's type, so only the type separates the
        // DWORD rows from the binary one.
        setPeriod(GetParam().type, &GetParam().value, sizeof GetParam().value);
    }
    start(false);
    if (GetParam().postsAtStart != 0)
    {
        ASSERT_TRUE(recorder.waitForCount(GetParam().postsAtStart, settleMs));
    }
    Sleep(quietMs);
    EXPECT_EQ(recorder.messages(),
              std::vector<UINT>(GetParam().postsAtStart,
                                id(ProcessMonitor::startCollectEphemerisRequest)));
    EXPECT_EQ(monitor->collectEphemerisPeriodMs(), GetParam().periodMs);
    const auto posts = recorder.posts();
    // Collect posts at start are at least about 300 ms apart; 295 ms allows timer slack.
    for (std::size_t i = 1; i < posts.size(); ++i)
    {
        EXPECT_GE(posts[i].atMs - posts[i - 1].atMs, 295.0);
    }
}

// 0 minutes gives 110 * 60000 = 6,600,000 ms, and 2 gives 2 * 60000 = 120000 ms. 0xFFFFFFFF
// minutes is held at 0xFFFFFFFE ms. The absent and binary rows give 0 and no posts.
INSTANTIATE_TEST_SUITE_P(
    ProcessMonitor, CollectEphemerisPeriod,
    testing::Values(PeriodCase{"Absent", REG_NONE, 0, 0, 0},
                    PeriodCase{"ZeroMeans110Minutes", REG_DWORD, 0, 110 * 60000, 3},
                    PeriodCase{"TwoMinutes", REG_DWORD, 2, 120000, 3},
                    PeriodCase{"BinaryIsNotAPeriod", REG_BINARY, 2, 0, 0},
                    PeriodCase{"BeyondTheWaitIsCapped", REG_DWORD, 0xFFFFFFFF, 0xFFFFFFFE, 3}),
    [](const testing::TestParamInfo<PeriodCase>& info) { return info.param.name; });

// With the settings key missing, the read fails, the failure is traced and nothing is posted.
TEST_F(ProcessMonitorTest, WithoutTheSettingsKeyThereIsNoNudge)
{
    start(false);
    Sleep(quietMs);
    EXPECT_TRUE(recorder.posts().empty());
    EXPECT_TRUE(debug.contains(L"Key HKLM\\Software\\Vantrel\\Navtask read failed: 2\n"));
}

TEST_F(ProcessMonitorTest, DestructionPostsCloseOnceAndCancelsTheDeviceRequest)
{
    start(true);
    ASSERT_TRUE(waitForRequests(IOCTL_WAIT_COM_OPEN_CLOSE, 1));
    // The id is read first because the monitor is gone after reset. Destruction is expected to
    // post closeRequest exactly once and to cancel the one pending watch request.
    const UINT close = id(ProcessMonitor::closeRequest);
    monitor.reset();
    EXPECT_EQ(recorder.messages(), std::vector<UINT>{close});
    EXPECT_EQ(device.cancels(), 1);
}

TEST_F(ProcessMonitorTest, AMissingDeviceFailsTheConstructor)
{
    device.missing = true;
    ServiceSwitches switches;
    switches.filterDriver = true;
    // failureOf returns the failure text produced when the device open in the constructor fails;
    // no post is made before that.
    EXPECT_EQ(
        VnTest::failureOf([&] { ProcessMonitor(children, switches, recorder.poster()); }),
        "\nExpression 'driver.Open( DRIVER_NAME, GENERIC_READ | GENERIC_WRITE, "
        "FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, "
        "FILE_ATTRIBUTE_NORMAL|FILE_FLAG_OVERLAPPED)' failed in '.\\ProcessMonitor', line: 49");
    EXPECT_TRUE(recorder.posts().empty());
}

TEST_F(ProcessMonitorTest, AChildThatCannotBeAskedForItsExitCodeIsDropped)
{
    // A signalled event in place of a process handle: the exit code cannot be read.
    children.process(ChildProcesses::orbfetch).hProcess =
        CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The failed exit-code read is traced and the handle is cleared. The three posts then come,
    // and the quiet pause shows the handle is not waited on again.
    start(false);
    ASSERT_TRUE(recorder.waitForCount(3, settleMs));
    EXPECT_TRUE(debug.contains(L"ProcessMonitor::GetExitCodeProcess failed: 0x6"));
    Sleep(quietMs);
    EXPECT_EQ(recorder.posts().size(), 3u) << "the handle is no longer waited on";
    EXPECT_EQ(children.process(ChildProcesses::orbfetch).hProcess, nullptr);
}

// Real children: the stub copied in as Orbfetch.exe and Navtask.exe.
class ProcessMonitorChildren : public ProcessMonitorTest
{
protected:
    // Starts both children from the stub and waits until each has made exactly one window, so the
    // monitor watches running children from its start.
    void SetUp() override
    {
        children.buildChildCommandLines(stubs.modulePath());
        for (int index = 0; index < ChildProcesses::childCount; ++index)
        {
            ASSERT_TRUE(children.StartProcess(index))
                << "child " << index << " did not start; its trace (with the error code): "
                << ::testing::PrintToString(debug.snapshot());
        }
        for (const wchar_t* program : {L"Orbfetch.exe", L"Navtask.exe"})
        {
            ASSERT_TRUE(stubs.waitFor(
                program,
                [](const std::vector<std::string>& lines)
                { return VnTest::countOf(lines, "window") == 1; },
                settleMs));
        }
    }

    void TearDown() override
    {
        // The monitor goes first, so it cannot start a child again while the children are being
        // terminated below.
        monitor.reset();
        for (int index = 0; index < ChildProcesses::childCount; ++index)
        {
            if (children.process(index).hProcess != nullptr)
            {
                TerminateProcess(children.process(index).hProcess, 0);
            }
        }
    }

    // The stub logs its start on its own time.
    bool waitForStarts(const wchar_t* program, std::size_t count)
    {
        return stubs.waitFor(
            program,
            [&](const std::vector<std::string>&) { return stubs.starts(program).size() >= count; },
            settleMs);
    }

    void killNavtask()
    {
        // Ends the current control task child through its stored handle, so the monitor sees it
        // die.
        ASSERT_TRUE(TerminateProcess(children.process(ChildProcesses::navtask).hProcess, 9));
    }

    VnTest::StubFolder stubs;
};

TEST_F(ProcessMonitorChildren, ADeadChildIsRestartedThenEphemerisCollectionIsAsked)
{
    start(false);
    // The first process ID, later compared with the stub's first logged start.
    const DWORD first = children.process(ChildProcesses::navtask).dwProcessId;
    killNavtask();
    // A restart brings three collect-ephemeris posts, and only the dead child is started again.
    ASSERT_TRUE(recorder.waitForCount(3, settleMs));
    const UINT collect = id(ProcessMonitor::startCollectEphemerisRequest);
    EXPECT_EQ(recorder.messages(), std::vector<UINT>(3, collect));
    EXPECT_TRUE(debug.contains(L"ProcessMonitor::onProcessDied\n"));
    EXPECT_TRUE(debug.contains(L"Restarted process 1\n"));
    ASSERT_TRUE(waitForStarts(L"Navtask.exe", 2));
    const auto starts = stubs.starts(L"Navtask.exe");
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], first);
    EXPECT_EQ(stubs.starts(L"Orbfetch.exe").size(), 1u) << "a running child is left alone";

    // The restarted child is watched like the first.
    recorder.clear();
    // The recorder was cleared above, so the next three posts come from this second restart alone.
    killNavtask();
    ASSERT_TRUE(recorder.waitForCount(3, settleMs));
    EXPECT_TRUE(waitForStarts(L"Navtask.exe", 3));
}

TEST_F(ProcessMonitorChildren, ARestartedControlTaskResumesTheOpenDevicesRequestFirst)
{
    start(true);
    openDevice();
    recorder.clear();
    killNavtask();
    // After an open, the restarted control task gets two start-periodic posts, then three collect
    // posts.
    ASSERT_TRUE(recorder.waitForCount(5, settleMs));
    const UINT periodic = id(ProcessMonitor::startPeriodicRequest);
    const UINT collect = id(ProcessMonitor::startCollectEphemerisRequest);
    EXPECT_EQ(recorder.messages(),
              (std::vector<UINT>{periodic, periodic, collect, collect, collect}));
}

TEST_F(ProcessMonitorChildren, AChildWhoseProgramIsGoneForAWhileIsStartedOnceItIsBack)
{
    // As during an update: the program is replaced while the control task runs.
    const std::wstring program = stubs.path() + L"Navtask.exe";
    const std::wstring away = program + L".away";
    start(false);
    // With the program moved away, the restart fails but the three posts still come, and the
    // handle is left null.
    ASSERT_TRUE(MoveFileW(program.c_str(), away.c_str()));
    killNavtask();
    ASSERT_TRUE(recorder.waitForCount(3, settleMs));
    EXPECT_TRUE(debug.contains(L"Failed to start program"));
    EXPECT_EQ(children.process(ChildProcesses::navtask).hProcess, nullptr);
    // A retry within startRetryMs fails too, so there is still only one logged start.
    Sleep(ProcessMonitor::startRetryMs + quietMs); // a retry that fails too
    EXPECT_EQ(stubs.starts(L"Navtask.exe").size(), 1u);

    ASSERT_TRUE(MoveFileW(away.c_str(), program.c_str()));
    ASSERT_TRUE(waitForStarts(L"Navtask.exe", 2)) << "tried again within its retry pause";
    EXPECT_TRUE(debug.contains(L"Restarted process 1\n"));
    // The new control task is asked to collect ephemeris, as after any restart.
    ASSERT_TRUE(recorder.waitForCount(6, settleMs));
    EXPECT_EQ(recorder.messages(),
              std::vector<UINT>(6, id(ProcessMonitor::startCollectEphemerisRequest)));
    // Once the child is running, no later retry starts it a second time.
    Sleep(ProcessMonitor::startRetryMs + quietMs);
    EXPECT_EQ(stubs.starts(L"Navtask.exe").size(), 2u) << "a running child is not started again";
}

TEST_F(ProcessMonitorChildren, AChildWhoseProgramIsGoneIsStartedAgainBesideACrashLoop)
{
    // Handles closed below the monitor's own, as in a process that has run a while: a restarted
    // child's handle then sorts before the monitor's retry timer in the wait.
    std::vector<HANDLE> closedLater(32);
    for (HANDLE& handle : closedLater)
    {
        handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    start(false);
    // These are closed only after the monitor has made its own handles, which frees lower handle
    // values for the restarted children.
    for (const HANDLE handle : closedLater)
    {
        CloseHandle(handle);
    }
    // Orbfetch now ends as soon as it starts (its settings missing): restarted at once, forever.
    stubs.mark(L"Orbfetch.exe", L"exitcode", "1");
    // With the exitcode mark, each new Orbfetch ends at once, so the monitor keeps starting it;
    // three starts show the loop is running.
    ASSERT_TRUE(TerminateProcess(children.process(ChildProcesses::orbfetch).hProcess, 1));
    ASSERT_TRUE(waitForStarts(L"Orbfetch.exe", 3));

    const std::wstring program = stubs.path() + L"Navtask.exe";
    const std::wstring away = program + L".away";
    ASSERT_TRUE(MoveFileW(program.c_str(), away.c_str()));
    killNavtask();
    ASSERT_TRUE(eventually([&] { return debug.contains(L"Failed to start program"); }));
    Sleep(ProcessMonitor::startRetryMs + quietMs);
    ASSERT_TRUE(MoveFileW(away.c_str(), program.c_str()));
    // Starts are counted here, so one more later shows the crash loop still runs alongside the
    // retry.
    const std::size_t orbfetchStarts = stubs.starts(L"Orbfetch.exe").size();
    EXPECT_TRUE(waitForStarts(L"Navtask.exe", 2)) << "the retry was never served";
    EXPECT_TRUE(debug.contains(L"ProcessMonitor::onStartRetry\n"));
    EXPECT_TRUE(waitForStarts(L"Orbfetch.exe", orbfetchStarts + 1)) << "the crash loop goes on";
}

TEST_F(ProcessMonitorChildren, ARestartedControlTaskGetsItsRequestsOnceItsWindowExists)
{
    // Its start-up makes the command window late, as the control task's does.
    stubs.mark(L"Navtask.exe", L"windowdelay", "1500");
    // Broadcast is on, so the stub child receives the posts as real messages and logs them.
    start(true, false, true);
    openDevice();
    killNavtask();
    ASSERT_TRUE(waitForStarts(L"Navtask.exe", 2));
    const std::string periodic = "message Vantrel.Navtask.Start.Periodic";
    const std::string collect = "message Vantrel.Navtask.Start.CollectEphemeris";
    ASSERT_TRUE(stubs.waitFor(
        L"Navtask.exe",
        [&](const std::vector<std::string>& lines)
        {
            // Finds the last "start " line so that only messages logged by the restarted child are
            // counted: 2 periodic and 3 collect.
            const auto last =
                std::find_if(lines.rbegin(), lines.rend(),
                             [](const std::string& l) { return l.compare(0, 6, "start ") == 0; });
            // last.base() - 1 is the forward position of that start line itself, so the slice
            // begins with it.
            const std::vector<std::string> since(last.base() - 1, lines.end());
            return VnTest::countOf(since, periodic) == 2 && VnTest::countOf(since, collect) == 3;
        },
        3 * settleMs))
        << "the restarted control task got every post";
}

TEST_F(ProcessMonitorChildren, AChildEndingWithTheStillActiveCodeIsRestartedAllTheSame)
{
    // 259 is the code the test name calls still-active. This kill and every later run of the stub
    // end with it, and each end must still bring a new start.
    stubs.mark(L"Orbfetch.exe", L"exitcode", "259");
    ASSERT_TRUE(TerminateProcess(children.process(ChildProcesses::orbfetch).hProcess, 259));
    start(false);
    ASSERT_TRUE(stubs.waitFor(
        L"Orbfetch.exe", [](const std::vector<std::string>& lines) { return lines.size() >= 5; },
        3 * settleMs))
        << "each end of the child brings a new start";
}

} // namespace
