/*
 * Tests a message loop on the test thread. Each test posts thread or window messages to the thread
 * itself, then calls Run, which is expected to return 0 once the queue is empty. IdleCounter
 * counts idle passes and can post more messages from inside a pass, which is how the tests see
 * whether a burst starts idle processing again. TakeWParam filters claim WM_APP messages by wParam
 * before dispatch, and recordingWindowProc logs what still reaches the window through the
 * file-level dispatched pointer. The start, stop and run tests also check that the module holds a
 * loop for the thread only while that loop has registered itself.
 */
#include "Navtask/Threading/WaitableMessageLoop.h"

#include "standins/atl/AppModule.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <vector>

namespace
{

using Vantrel::WaitableMessageLoop;

struct IdleCounter : WTL::CIdleHandler
{
    BOOL OnIdle() override
    {
        // calls is raised before the callback, so the first idle pass hands the callback 1 and the
        // parameterised test can act on that pass alone.
        ++calls;
        if (onIdle)
        {
            onIdle(calls);
        }
        return FALSE;
    }
    int calls = 0;
    boost::function<void(int)> onIdle;
};

struct TakeWParam : WTL::CMessageFilter
{
    explicit TakeWParam(WPARAM taken) : taken(taken) {}
    BOOL PreTranslateMessage(MSG* message) override
    {
        // A nonzero return claims the message. Only WM_APP with the one wParam given at
        // construction is claimed, so two filters together take two different messages.
        return message->message == WM_APP && message->wParam == taken;
    }
    WPARAM taken;
};

// Set to the owning test's vector only while its window exists and null otherwise, so a WM_APP
// arriving at any other time is passed on without being recorded.
std::vector<WPARAM>* dispatched = nullptr;

LRESULT CALLBACK recordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP && dispatched != nullptr)
    {
        dispatched->push_back(wParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void postToSelf(UINT message, WPARAM wParam = 0)
{
    PostThreadMessageW(GetCurrentThreadId(), message, wParam, 0);
}

TEST(WaitableMessageLoop, AnEmptyQueueRunsTheIdleHandlersOnceAndReturns)
{
    WaitableMessageLoop loop;
    IdleCounter idle;
    loop.AddIdleHandler(&idle);
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE); // the thread gets its queue
    EXPECT_EQ(loop.Run(), 0u);
    EXPECT_EQ(idle.calls, 1);
}

// A message that arrives while idle either restarts idle processing or, for the bursty kinds,
// does not.
struct IdleCase
{
    UINT message;
    int idleCalls;
};

class IdleRestart : public ::testing::TestWithParam<IdleCase>
{
};

TEST_P(IdleRestart, OnlyMessagesOtherThanMovesPaintAndSystemTimerRestartIdle)
{
    WaitableMessageLoop loop;
    IdleCounter idle;
    // The first idle pass posts two of the parameter's message. idleCalls is 1 when that burst
    // leaves idle alone and 2 when it brings one more idle pass.
    idle.onIdle = [](int call)
    {
        if (call == 1)
        {
            postToSelf(GetParam().message);
            postToSelf(GetParam().message);
        }
    };
    loop.AddIdleHandler(&idle);
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(loop.Run(), 0u);
    EXPECT_EQ(idle.calls, GetParam().idleCalls);
}

// The mouse moves, paint and the numbered message are expected to keep idle at one pass. WM_USER
// and WM_KEYDOWN bring a second pass.
INSTANTIATE_TEST_SUITE_P(Messages, IdleRestart,
                         ::testing::Values(IdleCase{WM_MOUSEMOVE, 1}, IdleCase{WM_NCMOUSEMOVE, 1},
                                           IdleCase{WM_PAINT, 1}, IdleCase{0x0118, 1},
                                           IdleCase{WM_USER, 2}, IdleCase{WM_KEYDOWN, 2}));

TEST(WaitableMessageLoop, AMessageTakenByAFilterIsNotDispatched)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = recordingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VantrelLoopTestWindow";
    RegisterClassW(&windowClass);
    // HWND_MESSAGE makes a message-only window, so nothing is shown and messages posted to it
    // queue on this thread for the loop to pull.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    std::vector<WPARAM> received;
    dispatched = &received;

    WaitableMessageLoop loop;
    TakeWParam takeOne(1);
    TakeWParam takeTwo(2);
    loop.AddMessageFilter(&takeOne);
    loop.AddMessageFilter(&takeTwo);
    // Values 1 and 2 are each claimed by a filter, so only 3 should reach recordingWindowProc.
    for (WPARAM w : {1, 2, 3})
    {
        PostMessageW(window, WM_APP, w, 0);
    }
    EXPECT_EQ(loop.Run(), 0u);
    EXPECT_EQ(received, std::vector<WPARAM>{3});

    // Cleared before the window goes, so the global never points at received after the test
    // returns.
    dispatched = nullptr;
    DestroyWindow(window);
}

TEST(WaitableMessageLoop, AThreadQuitEndsRunAndTheRegistrationLastsOnlyWhileRunning)
{
    WaitableMessageLoop loop;
    WTL::CMessageLoop* registered = nullptr;
    IdleCounter idle;
    // Records which loop the module holds while the loop is running, then posts WM_QUIT with
    // wParam 3, which run(true) is expected to return as its result.
    idle.onIdle = [&](int)
    {
        registered = WTL::theModule().GetMessageLoop();
        postToSelf(WM_QUIT, 3);
    };
    loop.AddIdleHandler(&idle);
    // One queued message for the loop to handle first; idle follows it and posts the quit.
    postToSelf(WM_USER);
    EXPECT_EQ(loop.run(true), 3u);
    EXPECT_EQ(registered, &loop);
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), nullptr);
}

TEST(WaitableMessageLoop, StartRegistersForTheCallerUntilStop)
{
    WaitableMessageLoop loop;
    loop.start(false);
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), &loop);
    EXPECT_TRUE(loop.isRunning());
    loop.stop();
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), nullptr);
}

TEST(WaitableMessageLoop, ALoopDestroyedWhileRegisteredLeavesTheThreadFreeForTheNextOne)
{
    {
        WaitableMessageLoop first;
        first.start(false);
        ASSERT_EQ(WTL::theModule().GetMessageLoop(), &first);
    } // never stopped
    // The first loop was never stopped, so its destructor alone must have removed its entry.
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), nullptr);

    WaitableMessageLoop second;
    second.start(false);
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), &second);

    // A loop that could not register (the thread has one) never removes the other's entry.
    {
        WaitableMessageLoop third;
        third.start(false);
        third.stop();
    }
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), &second);
    second.stop();
    EXPECT_EQ(WTL::theModule().GetMessageLoop(), nullptr);
}

} // namespace
