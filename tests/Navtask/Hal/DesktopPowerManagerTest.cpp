// The power manager's thread and hidden window, with the broadcasts sent to it directly (Wine
// sends no power or session messages), posting to a test window on this thread.

#include "Navtask/Hal/DesktopPowerManager.h"

#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using Vantrel::Navtask::Hal::DesktopPowerManager;

// Far beyond what a step takes; only a stuck call comes near it.
constexpr DWORD PROMPTLY_MS = 2000;
// The shortened wait for the HAL to stop.
constexpr DWORD SHUTDOWN_WAIT_MS = 400;
// What a wait may fall short of its time under Wine, ms.
constexpr DWORD WAIT_SLACK_MS = 20;

struct Posted
{
    UINT message;
    WPARAM wParam;
    LPARAM lParam;

    bool operator==(const Posted& other) const
    {
        return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
};

class DesktopPowerManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        halWindow = CreateWindowExW(0, L"STATIC", L"hal", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(halWindow, nullptr);
        power.reset(new DesktopPowerManager(&halWindow, SHUTDOWN_WAIT_MS));
        const DWORD began = GetTickCount();
        while (power->window() == nullptr && GetTickCount() - began < PROMPTLY_MS)
        {
            Sleep(5);
        }
        ASSERT_NE(power->window(), nullptr);
    }

    void TearDown() override
    {
        power.reset();
        DestroyWindow(halWindow);
    }

    // What the power manager posted to the HAL window (WM_APP and WM_CLOSE).
    std::vector<Posted> posted()
    {
        std::vector<Posted> found;
        MSG message;
        while (PeekMessageW(&message, halWindow, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_APP || message.message == WM_CLOSE)
            {
                found.push_back(Posted{message.message, message.wParam, message.lParam});
            }
        }
        return found;
    }

    // Sent as the system sends it; returns the handler's result and how long it took.
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam, DWORD& tookMs)
    {
        const DWORD began = GetTickCount();
        const LRESULT result = SendMessageW(power->window(), message, wParam, lParam);
        tookMs = GetTickCount() - began;
        return result;
    }

    HWND halWindow = nullptr;
    std::unique_ptr<DesktopPowerManager> power;
};

TEST_F(DesktopPowerManagerTest, EachPowerEventPostsItsCommand)
{
    VnTest::CapturedLogs logs({"navtask"}, 1200);
    const struct
    {
        WPARAM event;
        std::vector<Posted> posts;
        const wchar_t* line;
    } cases[] = {
        {PBT_APMQUERYSUSPEND, {}, L"Received PBT_APMQUERYSUSPEND"},
        {PBT_APMRESUMECRITICAL, {}, L"Received PBT_APMRESUMECRITICAL"},
        {PBT_APMRESUMESUSPEND, {{WM_APP, 4, 0}}, L"Received PBT_APMRESUMESUSPEND"},
        {PBT_APMRESUMEAUTOMATIC, {{WM_APP, 4, 0}}, L"Received PBT_APMRESUMEAUTOMATIC"},
        {PBT_POWERSETTINGCHANGE, {}, nullptr},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.event);
        const int before = static_cast<int>(logs.lines().size());
        DWORD took = 0;
        EXPECT_EQ(send(WM_POWERBROADCAST, row.event, 0, took), 0);
        EXPECT_EQ(posted(), row.posts);
        EXPECT_EQ(logs.lines().size(), static_cast<std::size_t>(before + (row.line ? 1 : 0)));
        if (row.line)
        {
            EXPECT_EQ(logs.count(row.line), 1);
        }
    }
}

TEST_F(DesktopPowerManagerTest, SuspendStopsAllAndWaitsForTheShutdownOrItsTimeOut)
{
    VnTest::CapturedLogs logs({"navtask"}, 1000);
    DWORD took = 0;
    send(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, took);
    EXPECT_EQ(posted(), (std::vector<Posted>{{WM_APP, 0, 0}}));
    EXPECT_GE(took + WAIT_SLACK_MS, SHUTDOWN_WAIT_MS);
    EXPECT_EQ(logs.lines().back(), L"Received PBT_APMSUSPEND\n"); // nothing after it

    std::thread halStops(
        [this]
        {
            Sleep(50);
            power->shutdownComplete();
        });
    send(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, took);
    halStops.join();
    EXPECT_LT(took, SHUTDOWN_WAIT_MS);
    EXPECT_EQ(logs.count(L"Vnl shutdown complete, can suspend now"), 1);
}

TEST_F(DesktopPowerManagerTest, AResumeEndsTheWaitingForAShutdownThatNeverCame)
{
    // A suspend without the HAL's stop, then a critical resume: the end of the session that
    // follows the resume finds no reason to wait.
    DWORD took = 0;
    send(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, took);
    send(WM_POWERBROADCAST, PBT_APMRESUMECRITICAL, 0, took);
    send(WM_ENDSESSION, TRUE, 0, took);
    EXPECT_LT(took, SHUTDOWN_WAIT_MS);
    posted();
}

TEST_F(DesktopPowerManagerTest, TheEndOfTheSessionClosesTheControlTaskAndWaitsForItsHal)
{
    VnTest::CapturedLogs logs({"navtask"}, 1200);
    DWORD took = 0;
    EXPECT_EQ(send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, took), TRUE);
    EXPECT_EQ(posted(), (std::vector<Posted>{{WM_CLOSE, 0, 0}}));
    EXPECT_EQ(logs.count(L"onQueryEndSession: reason 0x80000000"), 1);
    send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, took);
    EXPECT_GE(took + WAIT_SLACK_MS, SHUTDOWN_WAIT_MS);
    EXPECT_EQ(logs.count(L"onQueryEndSession: endSession 1, 0x80000000"), 1);
}

TEST_F(DesktopPowerManagerTest, OtherMessagesReachTheDefaultProcedure)
{
    wchar_t title[16] = {};
    EXPECT_EQ(SendMessageW(power->window(), WM_GETTEXT, 16, reinterpret_cast<LPARAM>(title)), 0);
    EXPECT_FALSE(IsWindowVisible(power->window()));
    EXPECT_EQ(GetParent(power->window()), nullptr);
}

TEST_F(DesktopPowerManagerTest, ItsThreadDestroysTheWindowWhenItGoes)
{
    const HWND window = power->window();
    power.reset();
    EXPECT_FALSE(IsWindow(window));
}

} // namespace
