// Navwarden.exe under Wine's service control manager: installed from a folder of its own with
// the stub children beside it, driven only by its switches, and judged by its effects (service
// state, the children's logs, the registry, and the broadcasts a desktop window receives).

#include "support/wine/ProgramFolder.h"
#include "tests/Navwarden/StubFolder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using VnTest::countOf;
using VnTest::programFolder;
using VnTest::StubFolder;
using Lines = std::vector<std::string>;

const wchar_t serviceName[] = L"Navwarden";
const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";
const char collect[] = "message Vantrel.Navtask.Start.CollectEphemeris";
const char close[] = "message Vantrel.Navtask.Close";
const char periodic[] = "message Vantrel.Navtask.Start.Periodic";
// Bound for the manager and a fresh process to act.
constexpr DWORD settleMs = 15000;

// A hidden top-level window of the test's own, on the interactive desktop, counting the
// command broadcasts it receives.
class BroadcastObserver
{
public:
    BroadcastObserver()
    {
        collectId = RegisterWindowMessageW(L"Vantrel.Navtask.Start.CollectEphemeris");
        const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = std::thread([this, ready] { run(ready); });
        WaitForSingleObject(ready, settleMs);
        CloseHandle(ready);
    }
    ~BroadcastObserver()
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
    }

    int collects() const { return collectCount; }
    ULONGLONG lastCollectAt() const { return lastCollectTick; }
    bool waitForCollects(int count, DWORD timeoutMs) const
    {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        while (collectCount < count && GetTickCount64() < end)
        {
            Sleep(20);
        }
        return collectCount >= count;
    }

private:
    void run(HANDLE ready)
    {
        threadId = GetCurrentThreadId();
        const HWND window = CreateWindowExW(0, L"STATIC", L"Observer", WS_POPUP, 0, 0, 0, 0,
                                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        {
            if (msg.hwnd == window && msg.message == collectId)
            {
                lastCollectTick = GetTickCount64();
                ++collectCount;
            }
            DispatchMessageW(&msg);
        }
        DestroyWindow(window);
    }

    UINT collectId = 0;
    std::atomic<int> collectCount{0};
    std::atomic<ULONGLONG> lastCollectTick{0};
    std::atomic<DWORD> threadId{0};
    std::thread thread;
};

// The lines after the copy's last start.
Lines sinceLastStart(const Lines& lines)
{
    for (std::size_t i = lines.size(); i-- > 0;)
    {
        if (lines[i].compare(0, 6, "start ") == 0)
        {
            return Lines(lines.begin() + static_cast<long>(i), lines.end());
        }
    }
    return Lines();
}

bool hasLine(const Lines& lines, const std::string& line)
{
    return countOf(lines, line) > 0;
}

class NavwardenService : public testing::Test
{
protected:
    void SetUp() override
    {
        stubs.copyProgram(programFolder() + L"Navwarden.exe", L"Navwarden.exe");
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, navtaskKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (state() != 0) // left by an interrupted run: removed through this copy
        {
            run(L"-u");
            ASSERT_TRUE(waitForState(0)) << "a Navwarden service cannot be removed";
        }
    }

    void TearDown() override
    {
        run(L"-u");
        waitForState(0);
        for (const wchar_t* value : {L"FilterDriver", L"CollectEphemerisPeriodMinute"})
        {
            RegDeleteValueW(key, value);
        }
        RegCloseKey(key);
    }

    void setFilterDriver(BYTE on) { RegSetValueExW(key, L"FilterDriver", 0, REG_BINARY, &on, 1); }
    void setPeriod(DWORD minutes)
    {
        RegSetValueExW(key, L"CollectEphemerisPeriodMinute", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&minutes), sizeof minutes);
    }

    // Runs the copy with a switch and waits for it to end.
    void run(const std::wstring& arguments)
    {
        std::wstring line = L"\"" + stubs.modulePath() + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process));
        EXPECT_EQ(WaitForSingleObject(process.hProcess, settleMs), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // The service's state; 0 when it is not installed.
    DWORD state() const
    {
        const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        const SC_HANDLE service =
            manager ? OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS status = {};
        const bool known = service != nullptr && QueryServiceStatus(service, &status);
        if (service)
        {
            CloseServiceHandle(service);
        }
        if (manager)
        {
            CloseServiceHandle(manager);
        }
        return known ? status.dwCurrentState : 0;
    }

    void control(DWORD code) const
    {
        const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        const SC_HANDLE service =
            manager ? OpenServiceW(manager, serviceName, SERVICE_PAUSE_CONTINUE) : nullptr;
        SERVICE_STATUS status = {};
        EXPECT_TRUE(service != nullptr && ControlService(service, code, &status));
        if (service)
        {
            CloseServiceHandle(service);
        }
        if (manager)
        {
            CloseServiceHandle(manager);
        }
    }

    bool waitForState(DWORD wanted) const
    {
        const ULONGLONG end = GetTickCount64() + settleMs;
        while (state() != wanted && GetTickCount64() < end)
        {
            Sleep(50);
        }
        return state() == wanted;
    }

    bool waitForWindows(const wchar_t* program, int count)
    {
        return stubs.waitFor(
            program, [count](const Lines& lines) { return countOf(lines, "window") >= count; },
            settleMs);
    }

    // Opens the copy's most recent process (its id taken from its log).
    HANDLE lastProcess(const wchar_t* program, DWORD access) const
    {
        const auto ids = stubs.starts(program);
        return ids.empty() ? nullptr : OpenProcess(access, FALSE, ids.back());
    }

    StubFolder stubs;
    HKEY key = nullptr;
};

TEST_F(NavwardenService, RunsRestartsStopsStartsAndRemovesItself)
{
    setPeriod(0);
    BroadcastObserver observer;
    run(L"-i");
    ASSERT_TRUE(waitForState(SERVICE_RUNNING));
    ASSERT_TRUE(waitForWindows(L"Orbfetch.exe", 1));
    ASSERT_TRUE(waitForWindows(L"Navtask.exe", 1));
    EXPECT_TRUE(observer.waitForCollects(3, settleMs)) << "period 0: three nudges at start";

    // A desktop program's broadcast reaches the control task the service started.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"Vantrel.Navtask.Start.Periodic"), 0, 0);
    EXPECT_TRUE(stubs.waitFor(
        L"Navtask.exe", [](const Lines& lines) { return hasLine(lines, periodic); }, settleMs));

    // A killed control task comes back and is asked to collect ephemeris.
    const HANDLE navtask = lastProcess(L"Navtask.exe", PROCESS_TERMINATE | SYNCHRONIZE);
    ASSERT_NE(navtask, nullptr);
    ASSERT_TRUE(TerminateProcess(navtask, 1));
    WaitForSingleObject(navtask, settleMs);
    CloseHandle(navtask);
    ASSERT_TRUE(waitForWindows(L"Navtask.exe", 2));
    EXPECT_TRUE(observer.waitForCollects(6, settleMs));
    // The new one gets all three: the service posts once the new window exists.
    EXPECT_TRUE(stubs.waitFor(
        L"Navtask.exe",
        [](const Lines& lines) { return countOf(sinceLastStart(lines), collect) == 3; }, settleMs));
    EXPECT_EQ(stubs.starts(L"Orbfetch.exe").size(), 1u);

    // Pause and continue change only the reported state.
    control(SERVICE_CONTROL_PAUSE);
    EXPECT_TRUE(waitForState(SERVICE_PAUSED));
    control(SERVICE_CONTROL_CONTINUE);
    EXPECT_TRUE(waitForState(SERVICE_RUNNING));
    EXPECT_EQ(stubs.starts(L"Navtask.exe").size(), 2u);

    // Stop: Close once to the control task, Orbfetch asked to quit.
    const HANDLE orbfetch = lastProcess(L"Orbfetch.exe", SYNCHRONIZE);
    ASSERT_NE(orbfetch, nullptr);
    run(L"-k");
    EXPECT_TRUE(waitForState(SERVICE_STOPPED));
    EXPECT_EQ(WaitForSingleObject(orbfetch, 3000), WAIT_OBJECT_0);
    CloseHandle(orbfetch);
    EXPECT_TRUE(hasLine(sinceLastStart(stubs.events(L"Orbfetch.exe")), "quit"));
    EXPECT_TRUE(stubs.waitFor(
        L"Navtask.exe", [](const Lines& lines) { return hasLine(sinceLastStart(lines), close); },
        settleMs));
    Sleep(500);
    EXPECT_EQ(countOf(sinceLastStart(stubs.events(L"Navtask.exe")), close), 1);

    // Start again.
    run(L"-s");
    EXPECT_TRUE(waitForState(SERVICE_RUNNING));
    EXPECT_TRUE(waitForWindows(L"Orbfetch.exe", 2));
    EXPECT_TRUE(waitForWindows(L"Navtask.exe", 3));

    // Remove: the service and the log file named after the program go.
    const std::wstring log = stubs.path() + L"Navwarden.log";
    const HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    run(L"-u");
    EXPECT_TRUE(waitForState(0));
    EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(stubs.waitFor(
        L"Navtask.exe", [](const Lines& lines) { return hasLine(sinceLastStart(lines), close); },
        settleMs));
}

TEST_F(NavwardenService, WithTheFilterDriverButNoDeviceTheChildrenRunUnwatched)
{
    setFilterDriver(1);
    setPeriod(0);
    BroadcastObserver observer;
    run(L"-i");
    ASSERT_TRUE(waitForState(SERVICE_RUNNING));
    ASSERT_TRUE(waitForWindows(L"Navtask.exe", 1));
    // The failed monitor's clean-up ends Orbfetch (asked to quit, or terminated a second later
    // when it has no message queue yet); the control task runs on.
    ASSERT_TRUE(stubs.waitFor(
        L"Orbfetch.exe", [](const Lines& lines) { return !lines.empty(); }, settleMs));
    const HANDLE orbfetch = lastProcess(L"Orbfetch.exe", SYNCHRONIZE);
    if (orbfetch != nullptr) // already gone otherwise
    {
        EXPECT_EQ(WaitForSingleObject(orbfetch, settleMs), WAIT_OBJECT_0);
        CloseHandle(orbfetch);
    }
    const HANDLE navtask = lastProcess(L"Navtask.exe", PROCESS_TERMINATE | SYNCHRONIZE);
    ASSERT_NE(navtask, nullptr);
    ASSERT_TRUE(TerminateProcess(navtask, 1));
    CloseHandle(navtask);
    Sleep(2000);
    EXPECT_EQ(stubs.starts(L"Navtask.exe").size(), 1u) << "no monitor restarts it";
    EXPECT_EQ(observer.collects(), 0);
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
}

// The lines of each run of the copy, from its start line on.
std::vector<Lines> lives(const Lines& lines)
{
    std::vector<Lines> all;
    for (const std::string& line : lines)
    {
        if (line.compare(0, 6, "start ") == 0)
        {
            all.emplace_back();
        }
        if (!all.empty())
        {
            all.back().push_back(line);
        }
    }
    return all;
}

TEST_F(NavwardenService, EveryRestartOfACrashingControlTaskGetsItsRequest)
{
    // A control task whose start-up makes its window late, and that dies soon after.
    stubs.mark(L"Navtask.exe", L"windowdelay", "1000");
    stubs.mark(L"Navtask.exe", L"crashafter", "1500");
    const int restarts = 6;
    const ULONGLONG began = GetTickCount64();
    run(L"-i");
    ASSERT_TRUE(waitForState(SERVICE_RUNNING));
    EXPECT_TRUE(stubs.waitFor(
        L"Navtask.exe", [](const Lines& lines) { return countOf(lines, "crash") > restarts; },
        (restarts + 1) * settleMs));
    const std::vector<Lines> all = lives(stubs.events(L"Navtask.exe"));
    int served = 0;
    // The first run was started with the service, not restarted; the last may still be young.
    for (std::size_t i = 1; i < all.size(); ++i)
    {
        if (hasLine(all[i], "crash"))
        {
            EXPECT_TRUE(hasLine(all[i], collect)) << "restart " << i << " got no request";
            served += hasLine(all[i], collect) ? 1 : 0;
        }
    }
    std::printf("crash loop: %d restarts in %.1f s, %d of them with their request\n",
                static_cast<int>(all.size()) - 1,
                static_cast<double>(GetTickCount64() - began) / 1000.0, served);
    EXPECT_GE(served, restarts);
}

// A control task whose program is away for a while (an update), beside an Orbfetch that runs
// and beside one that ends at once on every start (its settings missing), which the service
// restarts all the time.
class ControlTaskAway : public NavwardenService, public testing::WithParamInterface<bool>
{
};

TEST_P(ControlTaskAway, IsStartedAgainOnceItsProgramIsBack)
{
    const bool orbfetchCrashLoops = GetParam();
    if (orbfetchCrashLoops)
    {
        stubs.mark(L"Orbfetch.exe", L"exitcode", "1");
    }
    run(L"-i");
    ASSERT_TRUE(waitForState(SERVICE_RUNNING));
    ASSERT_TRUE(waitForWindows(L"Navtask.exe", 1));
    // As during an update: the program is away when the control task ends.
    const std::wstring program = stubs.path() + L"Navtask.exe";
    const std::wstring away = program + L".update";
    ASSERT_TRUE(MoveFileW(program.c_str(), away.c_str()));
    const HANDLE navtask = lastProcess(L"Navtask.exe", PROCESS_TERMINATE | SYNCHRONIZE);
    ASSERT_NE(navtask, nullptr);
    ASSERT_TRUE(TerminateProcess(navtask, 1));
    WaitForSingleObject(navtask, settleMs);
    CloseHandle(navtask);
    const std::size_t orbfetchStarts = stubs.starts(L"Orbfetch.exe").size();
    Sleep(3000); // longer than the retry pause: a retry fails too
    EXPECT_EQ(stubs.starts(L"Navtask.exe").size(), 1u);
    if (orbfetchCrashLoops)
    {
        EXPECT_GT(stubs.starts(L"Orbfetch.exe").size(), orbfetchStarts + 1)
            << "the ended Orbfetch is restarted at once, every time";
    }

    ASSERT_TRUE(MoveFileW(away.c_str(), program.c_str()));
    const ULONGLONG back = GetTickCount64();
    EXPECT_TRUE(stubs.waitFor(
        L"Navtask.exe", [this](const Lines&) { return stubs.starts(L"Navtask.exe").size() >= 2; },
        settleMs))
        << "the service never started it again";
    std::printf("control task started %.1f s after its program was back%s\n",
                static_cast<double>(GetTickCount64() - back) / 1000.0,
                orbfetchCrashLoops ? ", Orbfetch crash-looping" : "");
    EXPECT_TRUE(waitForWindows(L"Navtask.exe", 2));
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
}

INSTANTIATE_TEST_SUITE_P(NavwardenService, ControlTaskAway, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "BesideACrashLoop" : "BesideARunningOrbfetch"; });

} // namespace
