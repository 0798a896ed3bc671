#include "standins/atl/AppModule.h"
#include "standins/atl/CriticalSection.h"
#include "standins/atl/MessageLoop.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

// Adds its name to the shared list each time it is asked, and returns takes as its answer to
// whether it consumed the message.
struct NamedFilter : WTL::CMessageFilter
{
    NamedFilter(std::vector<std::string>& asked, std::string name, bool takes)
        : asked(asked), name(std::move(name)), takes(takes)
    {
    }
    BOOL PreTranslateMessage(MSG*) override
    {
        asked.push_back(name);
        return takes;
    }
    std::vector<std::string>& asked;
    std::string name;
    bool takes;
};

TEST(MessageLoop, FiltersAreAskedNewestFirstUntilOneTakesTheMessage)
{
    std::vector<std::string> asked;
    NamedFilter first(asked, "first", false), taker(asked, "taker", true),
        newest(asked, "newest", false);
    WTL::CMessageLoop loop;
    loop.AddMessageFilter(&first);
    loop.AddMessageFilter(&taker);
    loop.AddMessageFilter(&newest);
    MSG message{};
    EXPECT_TRUE(loop.PreTranslateMessage(&message));
    // The filters were added first, taker, newest, and are asked from the newest. Because taker
    // returns true, first is never asked.
    EXPECT_EQ(asked, (std::vector<std::string>{"newest", "taker"}));

    asked.clear();
    EXPECT_TRUE(loop.RemoveMessageFilter(&taker));
    EXPECT_FALSE(loop.RemoveMessageFilter(&taker));
    // With taker removed, no remaining filter takes the message, so the loop returns false after
    // asking both, newest first.
    EXPECT_FALSE(loop.PreTranslateMessage(&message));
    EXPECT_EQ(asked, (std::vector<std::string>{"newest", "first"}));
}

TEST(AppModule, EachThreadHasItsOwnLoop)
{
    WTL::CAppModule module;
    WTL::CMessageLoop mine, other, theirs;
    EXPECT_TRUE(module.AddMessageLoop(&mine));
    EXPECT_FALSE(module.AddMessageLoop(&other)); // this thread keeps its first loop
    DWORD theirId = 0;
    std::thread(
        [&]
        {
            theirId = GetCurrentThreadId();
            // The loop is registered under the worker thread's id, and it stays reachable after
            // that thread is joined.
            module.AddMessageLoop(&theirs);
        })
        .join();
    EXPECT_EQ(module.GetMessageLoop(), &mine);
    EXPECT_EQ(module.GetMessageLoop(theirId), &theirs);
    EXPECT_TRUE(module.RemoveMessageLoop());
    EXPECT_EQ(module.GetMessageLoop(), nullptr);
    EXPECT_EQ(module.GetMessageLoop(theirId), &theirs);
}

TEST(CriticalSection, TheOwnerMayTakeItAgainAndOthersWaitForTheLastRelease)
{
    ATL::CComAutoCriticalSection section;
    int shared = 0;
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> outer(section);
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> inner(section); // recursive
        std::thread other(
            [&]
            {
                ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(section);
                shared = 2;
            });
        // The pause gives the other thread time to block on the held section.
        Sleep(20);
        shared = 1;
        inner.Unlock();
        Sleep(20);
        // Releasing inner leaves one hold by this thread, so the other thread cannot yet set
        // shared to 2.
        EXPECT_EQ(shared, 1); // still held once by this thread
        outer.Unlock();
        other.join();
    }
    EXPECT_EQ(shared, 2);
}

} // namespace
