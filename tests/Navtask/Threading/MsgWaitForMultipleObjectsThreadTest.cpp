/*
 * Tests a loop that waits on a set of handles plus the thread's message queue and calls the
 * handler of each signalled handle, with hooks for start, exit, timeout and exceptions. The loop
 * runs either on a thread of its own or, after setOwnThread(false), inside start on the caller's
 * thread. A handler, start hook or timeout hook that answers true ends the loop; false lets it
 * wait again. The own-thread tests hand results back through manual-reset events with a ten-second
 * bound, so a stuck loop fails the test instead of hanging it. They cover the order of service,
 * fairness under a handle that is always signalled, handlers changed while the loop waits, the
 * limit on handles per wait, and a failing wait.
 */
#include "Navtask/Threading/MsgWaitForMultipleObjectsThread.h"

#include "support/wine/FailureOf.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Vantrel::Threading::MsgWaitForMultipleObjectsThread;
using VnTest::failureOf;

// Owns an unnamed Win32 event, unsignalled at first; copying is deleted because the destructor
// closes the handle, and two copies would close it twice.
struct Event
{
    // Auto-reset by default, so a satisfied wait clears it; a manual-reset event stays set until
    // reset, which suits flags that a test waits on.
    explicit Event(bool manualReset = false)
        : handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr))
    {
    }
    ~Event() { CloseHandle(handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE handle;
};

// Records what the loop serves, messages included.
class RecordingLoop : public MsgWaitForMultipleObjectsThread
{
public:
    std::vector<std::string> served;

protected:
    // One entry per call, however many messages that call takes from the queue.
    std::uint32_t pumpMessages() override
    {
        served.push_back("messages");
        return MsgWaitForMultipleObjectsThread::pumpMessages();
    }
};

// Compares handles as unsigned integers, the order in which the loop serves signalled handles.
bool lessHandle(HANDLE a, HANDLE b)
{
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}

class OwnThreadOrder : public ::testing::Test
{
protected:
    // Three auto-reset events, each with a handler that logs its name and answers false to keep
    // the loop going; the exit hook signals done so the test thread knows the loop has ended.
    OwnThreadOrder()
    {
        for (auto& e : events)
        {
            e = std::make_unique<Event>();
        }
        for (int i = 0; i < 3; ++i)
        {
            names[i] = "handle" + std::to_string(i);
        }
        for (int i = 0; i < 3; ++i)
        {
            loop.addHandler(events[i]->handle,
                            [this, i]
                            {
                                loop.served.push_back(names[i]);
                                return false;
                            });
        }
        loop.setExitFunction(
            [this]
            {
                SetEvent(done.handle);
                return false;
            });
    }

    // The names in ascending handle order.
    std::vector<std::string> namesByHandle() const
    {
        // The system hands out handle values in no set order, so the expected order is worked out
        // by sorting indices on the values.
        std::vector<int> order{0, 1, 2};
        std::sort(order.begin(), order.end(),
                  [this](int a, int b)
                  { return lessHandle(events[a]->handle, events[b]->handle); });
        std::vector<std::string> sorted;
        for (int i : order)
        {
            sorted.push_back(names[i]);
        }
        return sorted;
    }

    void setAllInReverse()
    {
        // Sets the events from the last index down, in an order that has nothing to do with the
        // handle values.
        for (int i = 2; i >= 0; --i)
        {
            SetEvent(events[i]->handle);
        }
    }

    std::unique_ptr<Event> events[3];
    std::string names[3];
    // Manual-reset, so the test thread's wait sees it however late it comes.
    Event done{true};
    RecordingLoop loop;
};

TEST_F(OwnThreadOrder, HandlesComeInHandleOrderThenTheQueueAndAThreadQuitEndsTheLoop)
{
    loop.setStartFunction(
        [this]
        {
            // The start hook runs on the loop's own thread, so these messages land in the loop's
            // queue; the 7 carried by WM_QUIT is what getExitCode reports.
            PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
            PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 7, 0);
            setAllInReverse();
            return false;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    ASSERT_EQ(WaitForSingleObject(done.handle, 10000), WAIT_OBJECT_0);
    loop.stop();

    // All three handles in handle order, then a single pump that meets WM_QUIT and ends the loop.
    std::vector<std::string> expected = namesByHandle();
    expected.push_back("messages");
    EXPECT_EQ(loop.served, expected);
    EXPECT_TRUE(loop.isQuitReceived());
    EXPECT_EQ(loop.getExitCode(), 7u);
    EXPECT_FALSE(loop.isRunning());
}

TEST_F(OwnThreadOrder, TheStopEventIsServedOnlyAfterEverySignalledHandle)
{
    loop.setStartFunction(
        [this]
        {
            setAllInReverse();
            loop.stop(); // from the loop's own thread: signals, does not wait
            return false;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    ASSERT_EQ(WaitForSingleObject(done.handle, 10000), WAIT_OBJECT_0);
    loop.stop();
    // No "messages" entry is expected: the stop ends the loop before the queue is ever pumped.
    EXPECT_EQ(loop.served, namesByHandle());
}

// The wait itself reports only the lowest signalled handle: one that is signalled again at every
// wait, as a child's handle when the child ends as soon as it is restarted, must not keep the
// handles above it from being served.
TEST(MsgWaitThread, AHandleSignalledAnewAtEveryWaitStarvesNoHandleAboveIt)
{
    Event events[3];
    std::vector<HANDLE> byValue{events[0].handle, events[1].handle, events[2].handle};
    std::sort(byValue.begin(), byValue.end(), lessHandle);
    const HANDLE low = byValue[0];
    MsgWaitForMultipleObjectsThread loop;
    // Runs the loop inside start on this thread; start returns once a handler answers true.
    loop.setOwnThread(false);
    std::vector<std::string> served;
    // Bounded, so that a starving loop ends too.
    const std::size_t mostSteps = 20;
    loop.addHandler(low,
                    [&]
                    {
                        served.push_back("low");
                        // Setting its own event again keeps low signalled at every wait.
                        SetEvent(low);
                        return served.size() >= mostSteps;
                    });
    loop.addHandler(byValue[1],
                    [&]
                    {
                        served.push_back("middle");
                        return served.size() >= mostSteps;
                    });
    loop.addHandler(byValue[2],
                    [&]
                    {
                        served.push_back("high");
                        // high answers true, so the first round ends right after high is served,
                        // with low still set.
                        return true;
                    });
    for (const HANDLE handle : byValue)
    {
        SetEvent(handle);
    }
    loop.start(THREAD_PRIORITY_NORMAL);
    // Even though low is set again after its call, middle and high are served before low gets a
    // second turn.
    EXPECT_EQ(served, (std::vector<std::string>{"low", "middle", "high"}));

    // The next round starts from the lowest again, and the one above it still gets its turn.
    served.clear();
    loop.removeHandler(byValue[2]);
    // low is still set from its own call in the first round, so this round begins with both low
    // and middle signalled.
    SetEvent(byValue[1]);
    loop.start(THREAD_PRIORITY_NORMAL);
    // The round ends once 20 entries are logged, when low or middle answers true.
    ASSERT_GE(served.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + 3),
              (std::vector<std::string>{"low", "middle", "low"}));
}

TEST(MsgWaitThread, AHandlerAddedFromAnotherThreadTakesPartInTheNextWait)
{
    MsgWaitForMultipleObjectsThread loop;
    Event added;
    // waiting and done are manual-reset, so the test thread's waits cannot miss them.
    Event waiting(true);
    Event done(true);
    loop.setStartFunction(
        [&]
        {
            SetEvent(waiting.handle);
            return false;
        });
    loop.setExitFunction(
        [&]
        {
            SetEvent(done.handle);
            return false;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    ASSERT_EQ(WaitForSingleObject(waiting.handle, 10000), WAIT_OBJECT_0);
    Sleep(20); // the loop is blocked in its wait, without the new handle

    std::atomic<int> calls{0};
    // ++calls > 0 is true on the first call, so that call ends the loop and calls must stay 1.
    loop.addHandler(added.handle, [&] { return ++calls > 0; });
    SetEvent(added.handle);
    // Only the exit hook sets done, so reaching it means the new handle woke the waiting loop.
    ASSERT_EQ(WaitForSingleObject(done.handle, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(calls, 1);
    loop.stop();
    EXPECT_FALSE(loop.isRunning());
}

TEST(MsgWaitThread, StartingARunningLoopThrowsAndStopEndsIt)
{
    MsgWaitForMultipleObjectsThread loop;
    loop.start(THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(failureOf([&] { loop.start(THREAD_PRIORITY_NORMAL); }), "thread already running");
    // stop reports WAIT_OBJECT_0 both for a running loop it ends and for one that has already
    // ended.
    EXPECT_EQ(loop.stop(), WAIT_OBJECT_0);
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(loop.stop(), WAIT_OBJECT_0); // an ended loop: nothing to do

    // An ended loop can be started again.
    Event done(true);
    Event tick;
    // Manual-reset and set by the handler, so the test knows the loop has taken the first signal
    // before it sets tick again.
    Event firstTick(true);
    int ticks = 0;
    loop.addHandler(tick.handle,
                    [&]
                    {
                        SetEvent(firstTick.handle);
                        // Answers true on the second signal, which ends the loop and fires the
                        // exit hook.
                        return ++ticks == 2;
                    });
    loop.setExitFunction(
        [&]
        {
            SetEvent(done.handle);
            return false;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    SetEvent(tick.handle);
    // Two sets before the loop's first wait would count as one.
    ASSERT_EQ(WaitForSingleObject(firstTick.handle, 10000), WAIT_OBJECT_0);
    SetEvent(tick.handle);
    ASSERT_EQ(WaitForSingleObject(done.handle, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ticks, 2);
}

// Hooks and handler results, run on the calling thread.
class CallerThreadLoop : public ::testing::Test
{
protected:
    CallerThreadLoop()
    {
        // Every test here runs the loop inside start on the test's thread, so start returns only
        // after the loop has ended.
        loop.setOwnThread(false);
        loop.setExitFunction(
            [this]
            {
                log.push_back("exit");
                return false;
            });
    }

    void addSignalled(boost::function<bool()> handler)
    {
        // The event is manual-reset and stays set, so the handler is called at every wait until it
        // answers true.
        loop.addHandler(signalled.handle, [handler] { return handler(); });
        SetEvent(signalled.handle);
    }

    MsgWaitForMultipleObjectsThread loop;
    Event signalled{true};
    std::vector<std::string> log;
};

TEST_F(CallerThreadLoop, AStartHookAnsweringTrueEndsBeforeTheFirstWaitWithoutTheExitHook)
{
    int handled = 0;
    addSignalled([&] { return ++handled > 0; });
    loop.setStartFunction(
        [this]
        {
            log.push_back("start");
            // Answering true here ends the loop before its first wait, so neither the signalled
            // handler nor the exit hook runs.
            return true;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(log, (std::vector<std::string>{"start"}));
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(loop.stop(), WAIT_OBJECT_0); // nothing to stop on the caller's thread
}

TEST_F(CallerThreadLoop, AHandlerAnsweringTrueEndsTheLoopAndTheExitHookRuns)
{
    int handled = 0;
    addSignalled(
        [&]
        {
            log.push_back("handler");
            return ++handled == 3;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    // Three waits, each finding the event still set; the third call answers true, and only then
    // does the exit hook run.
    EXPECT_EQ(log, (std::vector<std::string>{"handler", "handler", "handler", "exit"}));
}

TEST_F(CallerThreadLoop, TimeOuts)
{
    // No handle is added, so every wait can only time out.
    loop.setTimeout(1);
    EXPECT_TRUE(loop.waitOnce()); // no hook: simply wait again

    int timeouts = 0;
    // Answers true on the third timeout, which ends the loop; the exit hook then runs once.
    loop.setTimeoutFunction([&] { return ++timeouts == 3; });
    loop.start(THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(timeouts, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"exit"}));
}

TEST_F(CallerThreadLoop, AThrowingHandlerReachesTheExceptionHookAndTheLoopGoesOn)
{
    int handled = 0;
    int caught = 0;
    addSignalled(
        [&]() -> bool
        {
            if (++handled == 1)
            {
                throw std::runtime_error("handler failed");
            }
            if (handled == 2)
            {
                throw 42; // not a standard exception
            }
            return true;
        });
    // With this off, a throwing handler goes to the exception hook and the loop waits again; the
    // event stays set, so the same handler runs again.
    loop.setStopOnException(false);
    loop.setExceptionFunction([&] { return ++caught > 0; }); // its result is ignored
    loop.start(THREAD_PRIORITY_NORMAL);
    // Two throws, one standard and one not, each reach the hook once; the third call answers true
    // and ends the loop.
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(caught, 2);
}

TEST_F(CallerThreadLoop, WithStopOnExceptionAThrowingHandlerEndsTheLoopWithoutTheExceptionHook)
{
    int handled = 0;
    int caught = 0;
    addSignalled(
        [&]() -> bool
        {
            ++handled;
            throw std::runtime_error("handler failed");
        });
    // Stop-on-exception keeps its default here, which ends the loop at the first throw.
    loop.setExceptionFunction([&] { return ++caught > 0; });
    loop.start(THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(caught, 0);
    // start returns without passing the exception on, since the test goes on past it.
    EXPECT_FALSE(loop.isRunning());
}

TEST_F(CallerThreadLoop, ASecondAddKeepsTheFirstFunctionAndRemovingUnknownHandlesChangesNothing)
{
    std::vector<std::string> calls;
    loop.addHandler(signalled.handle,
                    [&]
                    {
                        calls.push_back("first");
                        return false;
                    });
    // The second add for the same handle is ignored, not taken as a replacement.
    loop.addHandler(signalled.handle,
                    [&]
                    {
                        calls.push_back("second");
                        return false;
                    });
    Event unknown;
    // This event was never added, so the removal finds nothing to remove.
    loop.removeHandler(unknown.handle);
    SetEvent(signalled.handle);
    EXPECT_TRUE(loop.waitOnce());
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));

    loop.removeHandler(signalled.handle);
    loop.setTimeout(1);
    // signalled is still set from before, so only the removal keeps the handler from running
    // again.
    EXPECT_TRUE(loop.waitOnce()); // times out: the handle is no longer waited on
    EXPECT_EQ(calls.size(), 1u);
}

// One more handle than a wait can take.
struct HandleSet
{
    HandleSet()
    {
        for (auto& e : events)
        {
            e = std::make_unique<Event>();
        }
    }
    // One event per allowed handle plus one, to go past the limit.
    std::unique_ptr<Event> events[MsgWaitForMultipleObjectsThread::maxHandlers + 1];
};

TEST(MsgWaitThread, AHandleBeyondWhatOneWaitTakesIsRefusedAndTheLoopStillRuns)
{
    const std::size_t limit = MsgWaitForMultipleObjectsThread::maxHandlers;
    HandleSet set;
    MsgWaitForMultipleObjectsThread loop;
    Event waiting(true);
    loop.setStartFunction(
        [&]
        {
            SetEvent(waiting.handle);
            return false;
        });
    // Queued while the loop runs on its own thread: the refusal comes from the add itself.
    loop.start(THREAD_PRIORITY_NORMAL);
    ASSERT_EQ(WaitForSingleObject(waiting.handle, 10000), WAIT_OBJECT_0);
    std::atomic<int> served{0};
    for (std::size_t i = 0; i < limit; ++i)
    {
        // Each handler answers false, since ++served is never 0, so serving a handle never ends
        // the loop.
        loop.addHandler(set.events[i]->handle, [&] { return ++served == 0; });
    }
    loop.addHandler(set.events[0]->handle, [] { return true; }); // already there: no new entry
    // The table now holds the limit, so one new handle is refused with this message.
    EXPECT_EQ(failureOf([&] { loop.addHandler(set.events[limit]->handle, [] { return true; }); }),
              "too many handles for one wait: at most " + std::to_string(limit));

    // The last handle added is signalled; the polling below waits up to about five seconds for its
    // single call.
    SetEvent(set.events[limit - 1]->handle);
    for (int i = 0; i < 1000 && served == 0; ++i)
    {
        Sleep(5);
    }
    EXPECT_EQ(served, 1);
    EXPECT_EQ(loop.stop(), WAIT_OBJECT_0);

    // Idle, the change applies at once; a removal makes room again.
    loop.removeHandler(set.events[0]->handle);
    // The freed room takes the extra handle, and the table is full again.
    loop.addHandler(set.events[limit]->handle, [] { return false; });
    // events[0] was removed, so adding it back counts as a new entry over the limit.
    EXPECT_EQ(failureOf([&] { loop.addHandler(set.events[0]->handle, [] { return false; }); }),
              "too many handles for one wait: at most " + std::to_string(limit));
}

TEST(MsgWaitThread, AnInitialTableTooLargeForOneWaitIsRefused)
{
    HandleSet set;
    MsgWaitForMultipleObjectsThread::HandlerTable table;
    for (const auto& e : set.events)
    {
        table.emplace_back(e->handle, [] { return false; });
    }
    // Sorted by handle value before either construction; the second table differs from the first
    // only by its dropped last entry.
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return lessHandle(a.first, b.first); });
    // One entry more than maxHandlers must make the constructor throw; with the last entry
    // dropped, construction succeeds.
    EXPECT_NE(failureOf([&] { MsgWaitForMultipleObjectsThread loop(table); }), "no exception");
    table.pop_back();
    EXPECT_EQ(failureOf([&] { MsgWaitForMultipleObjectsThread loop(table); }), "no exception");
}

// A handle value that no object has: closed handles are reused at once, so a test cannot keep
// one invalid.
const HANDLE invalidHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x00FFFFF0));

TEST(MsgWaitThread, AWaitThatFailsEndsTheLoopInsteadOfSpinning)
{
    DWORD flags = 0;
    // Confirms that no object in this process has this value before the test relies on it.
    ASSERT_FALSE(GetHandleInformation(invalidHandle, &flags));

    MsgWaitForMultipleObjectsThread loop;
    Event done(true);
    // The failing wait ends the loop, and the exit hook still runs; done shows that the loop did
    // not keep retrying.
    loop.addHandler(invalidHandle, [] { return false; }); // every wait now fails at once
    loop.setExitFunction(
        [&]
        {
            SetEvent(done.handle);
            return false;
        });
    loop.start(THREAD_PRIORITY_NORMAL);
    ASSERT_EQ(WaitForSingleObject(done.handle, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(loop.stop(), WAIT_OBJECT_0);
    EXPECT_FALSE(loop.isRunning());

    MsgWaitForMultipleObjectsThread caller;
    caller.setOwnThread(false);
    caller.addHandler(invalidHandle, [] { return false; });
    // On the caller's thread, the failed wait shows up as false from waitOnce, the answer that
    // stops the loop.
    EXPECT_FALSE(caller.waitOnce());
}

} // namespace
