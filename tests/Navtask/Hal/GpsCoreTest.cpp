// The GPS core on a wait loop run step by step on the test thread.

#include "Navtask/Hal/GpsCore.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <vector>

namespace
{

using Vantrel::Navtask::Core::GpsCore;

// A slot that appends its id to the shared calls list and returns its fixed answer, so tests can
// see which slots were asked and in what order.
struct Answer : Vantrel::Slot0Type<bool>
{
    Answer(std::vector<int>& calls, int id, bool answer) : calls(calls), id(id), answer(answer) {}
    bool call() override
    {
        calls.push_back(id);
        return answer;
    }
    std::vector<int>& calls;
    int id;
    bool answer;
};

class GpsCoreTest : public testing::Test
{
protected:
    // A timeout of 1 lets waitOnce return promptly when no handle is signalled.
    GpsCoreTest() { loop.setTimeout(1); }

    boost::shared_ptr<Answer> slot(int id, bool answer)
    {
        return boost::make_shared<Answer>(calls, id, answer);
    }

    Vantrel::WaitableMessageLoop loop;
    GpsCore core{loop};
    std::vector<int> calls;
};

TEST_F(GpsCoreTest, ATimeOutWithoutSlotsKeepsTheLoopGoing)
{
    // With no slots the timeout answers false and waitOnce still reports that the loop goes on.
    EXPECT_TRUE(loop.waitOnce());
    EXPECT_FALSE(core.onLoopTimeout());
}

TEST_F(GpsCoreTest, SlotsAreAskedByAscendingPriorityUntilOneAnswersFalse)
{
    // Connected out of order: asked by ascending priority -4, 1, 5; priority 5 answers false, so
    // the slot at 0x7FFFFFFF is never asked.
    core.connect(slot(3, true), 0x7FFFFFFF);
    core.connect(slot(1, true), 1);
    core.connect(slot(2, false), 5);
    core.connect(slot(0, true), -4);

    EXPECT_TRUE(loop.waitOnce()) << "a false answer does not end the loop";
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
}

TEST_F(GpsCoreTest, ADisconnectedSlotIsNoLongerAsked)
{
    Vantrel::SignalConnection first = core.connect(slot(1, false), 1);
    core.connect(slot(2, true), 0x7FFFFFFF);
    // Disconnecting through the returned connection removes only that slot.
    first.disconnect();
    core.onLoopTimeout();
    EXPECT_EQ(calls, std::vector<int>{2});
}

TEST_F(GpsCoreTest, AHandlerThatAnswersTrueDoesNotEndTheLoop)
{
    // An auto-reset event created signalled: the first wait runs the handler once and clears it.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    int handled = 0;
    core.addHandler(event,
                    [&handled]
                    {
                        ++handled;
                        return true;
                    });
    EXPECT_TRUE(loop.waitOnce());
    EXPECT_EQ(handled, 1);

    core.removeHandler(event);
    SetEvent(event);
    EXPECT_TRUE(loop.waitOnce());
    EXPECT_EQ(handled, 1) << "removed handlers are not called";
    // Removing a handler that is no longer there leaves the core unchanged.
    core.removeHandler(event); // never added any more: nothing changes
    CloseHandle(event);
}

TEST_F(GpsCoreTest, AProxyWithAnEmptyHandlerRaisesBadFunctionCall)
{
    // A proxy holding an empty Handler throws boost::bad_function_call when called.
    GpsCore::EventHandlerProxy proxy{&core, GpsCore::Handler()};
    EXPECT_THROW(proxy(), boost::bad_function_call);
}

} // namespace
