// Active objects, timers and the event pump: order of dispatch, the pump's wake-up result and
// the strict, wrap-safe timer rule.
#include <functional>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"

namespace
{

// User events are recorded with their signal number, and the expectations show kSig as 5, so every
// journal entry reads "<name>5.<param>".
const u8 kSig = Q_USER_SIG + 1;

// Records every user event as "<name><sig>.<param>" and runs an optional hook on it.
class Probe : public VnActive
{
public:
    Probe(char name, std::vector<std::string>& journal)
        : VnActive(VN_SMID_UNIT_TEST, VN_SM_TRACE_LEVEL), name_(name), journal_(journal)
    {
        // Only the initial pseudo-state is stored here; it runs in Start, which is why a started
        // probe reports entered.
        SetInitial(&Initial);
    }
    // The priority is the pump slot the object will occupy. Length is how many of the eight
    // storage_ events the queue may use; 0 leaves only the front slot.
    void start(u8 priority, u16 length = 8) { Start(priority, storage_, length, nullptr); }

    // Runs after the journal entry is written, so events the hook posts always appear after the
    // one that caused them.
    std::function<void(const VnEvent&)> onEvent;
    bool entered = false;
    VnTimer timer;
    VnTimer other;

private:
    // Takes the machine straight into Running; the entry signal there sets entered.
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Running);
        return 0;
    }
    static VnState Running(QHsm* me, const VnEvent* e)
    {
        Probe* self = static_cast<Probe*>(me);
        if (e->sig == Q_ENTRY_SIG)
        {
            self->entered = true;
            return 0;
        }
        // The remaining reserved signals, such as init and exit, are passed to the top state
        // unhandled.
        if (e->sig < Q_USER_SIG)
        {
            return &QHsm::Top;
        }
        self->journal_.push_back(std::string(1, self->name_) + std::to_string(e->sig) + "." +
                                 std::to_string(e->param));
        if (self->onEvent)
        {
            self->onEvent(*e);
        }
        return 0;
    }

    char name_;
    std::vector<std::string>& journal_;
    VnEvent storage_[8];
};

class PumpTest : public VnTest::EngineTest
{
protected:
    // Moves the fake clock and runs the pump once. The returned wake-up value is kNoTimeout with
    // no timer armed and 1 when a timer is already overdue. Otherwise it is a count of ms, at
    // least 2; for example, armed at 1000 for 100 and run at 1040, it gives 61.
    u32 runAt(u32 ms)
    {
        host.setTimeMs(ms);
        return pump.Run();
    }
    std::vector<std::string> journal;
    VnEventPump pump;
    Probe a{'a', journal};
    Probe b{'b', journal};
    Probe c{'c', journal};
};

using Journal = std::vector<std::string>;

TEST_F(PumpTest, StartRunsTheInitialTransitionAndTheOwnerAdds)
{
    a.start(5);
    EXPECT_TRUE(a.entered);
    // Start does not register the object; it occupies a slot only after its owner calls Add.
    EXPECT_EQ(pump.GetSlot(5), nullptr);
    pump.Add(&a);
    EXPECT_EQ(pump.GetSlot(5), &a);
    // Slots are numbered below kSlots, so a priority equal to kSlots is out of range.
    EXPECT_VN_ASSERT(b.start(VnEventPump::kSlots));
}

// Lower slot numbers run first. Because the pump looks for the lowest ready slot again after every
// event, c's event (slot 2), posted while a handles its first event, runs before a's second.
TEST_F(PumpTest, LowestReadySlotRunsFirstAndIsAskedAgainAfterEveryEvent)
{
    a.start(5);
    b.start(10);
    c.start(2);
    for (Probe* p : {&a, &b, &c})
    {
        pump.Add(p);
    }
    a.PostFifo(kSig, 1);
    a.PostFifo(kSig, 2);
    b.PostFifo(kSig, 1);
    a.onEvent = [this](const VnEvent& e)
    {
        if (e.param == 1)
        {
            c.PostFifo(kSig, 9); // more urgent: runs before a's second event
        }
    };
    // a (slot 5) and b (slot 10) hold events and c does not yet, so slot 5 is the lowest ready.
    EXPECT_EQ(pump.FindReady(), 5);
    EXPECT_EQ(pump.Run(), u32(VnActive::kNoTimeout));
    EXPECT_EQ(journal, (Journal{"a5.1", "c5.9", "a5.2", "b5.1"}));
    EXPECT_EQ(pump.FindReady(), -1);
}

// Two objects share slot 7; Add overwrites the slot, and Remove clears it only while it still
// holds that object.
TEST_F(PumpTest, RemoveEmptiesOnlyTheObjectsOwnSlot)
{
    a.start(7);
    b.start(7);
    pump.Add(&a);
    pump.Add(&b); // replaces a
    pump.Remove(&a);
    EXPECT_EQ(pump.GetSlot(7), &b);
    pump.Remove(&b);
    EXPECT_EQ(pump.GetSlot(7), nullptr);
}

// A one-shot of 100 ms armed at 1000 (the first row arms across the wrap).
struct OneShotCase
{
    u32 armedAt;
    u32 timeout;
    u32 runAt;
    bool fires;
    u32 result;
};

class OneShotTest : public PumpTest, public ::testing::WithParamInterface<OneShotCase>
{
};

// A timer fires only once the elapsed time exceeds its timeout. The clock is set and UpdateTime is
// called before FireIn, so elapsed time counts from armedAt.
TEST_P(OneShotTest, FiresOnlyWhenElapsedIsStrictlyGreater)
{
    const OneShotCase& t = GetParam();
    a.start(3);
    pump.Add(&a);
    host.setTimeMs(t.armedAt);
    logger.log().UpdateTime();
    a.timer.FireIn(&a, kSig, 4, t.timeout);
    EXPECT_EQ(runAt(t.runAt), t.result);
    EXPECT_EQ(journal, t.fires ? Journal{"a5.4"} : Journal{});
    EXPECT_EQ(a.timer.IsArmed(), !t.fires);
}

// Wrap rows: armed at 0xFFFFFF00 for 0x200 ms, the deadline lies 0x100 past the wrap, so it fires
// at 0x101. At 0xFFFFFFF0 only 0xF0 ms have passed; 512 - 240 + 1 = 273.
INSTANTIATE_TEST_SUITE_P(
    Timers, OneShotTest,
    ::testing::Values(OneShotCase{1000, 100, 1040, false, 61},
                      OneShotCase{1000, 100, 1099, false, 2},
                      OneShotCase{1000, 100, 1100, false, 2},
                      OneShotCase{1000, 100, 1101, true, VnActive::kNoTimeout},
                      OneShotCase{0xFFFFFF00u, 0x200, 0x100, false, 2},
                      OneShotCase{0xFFFFFF00u, 0x200, 0x101, true, VnActive::kNoTimeout},
                      OneShotCase{0xFFFFFF00u, 0x200, 0xFFFFFFF0u, false, 273}));

// The clock was 1050 when the pump checked the timer, so it did not fire. The event's hook moves
// the clock to 1102, which makes the deadline overdue, and Run reports this with 1. The next run
// fires it.
TEST_F(PumpTest, ClockPassingTheDeadlineDuringDispatchMakesItOverdue)
{
    a.start(3);
    pump.Add(&a);
    host.setTimeMs(1000);
    logger.log().UpdateTime();
    a.timer.FireIn(&a, kSig, 1, 100);
    a.PostFifo(kSig, 2);
    a.onEvent = [this](const VnEvent&) { host.setTimeMs(1102); };
    EXPECT_EQ(runAt(1050), 1u); // ticked at 1050, finished at 1102
    EXPECT_EQ(journal, Journal{"a5.2"});
    EXPECT_EQ(runAt(1102), u32(VnActive::kNoTimeout));
    EXPECT_EQ(journal, (Journal{"a5.2", "a5.1"}));
}

// Each Run fires at most one period and moves the start on by exactly 100 ms (1100, 1200, 1300).
// At 1350, the fourth run sees 50 ms elapsed and returns 100 - 50 + 1 = 51.
TEST_F(PumpTest, LatePeriodicTimerFiresOncePerRunAndKeepsItsGrid)
{
    a.start(3);
    pump.Add(&a);
    host.setTimeMs(1000);
    logger.log().UpdateTime();
    a.timer.FireEvery(&a, kSig, 0, 100);
    EXPECT_EQ(runAt(1350), 1u); // fired once, next interval began at 1100: overdue
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_EQ(a.timer.GetStart(), 1100u);
    runAt(1350);
    runAt(1350);
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(runAt(1350), 51u); // caught up: interval began at 1300, due after 1400
    EXPECT_EQ(journal.size(), 3u);
}

// FireEvery on the already armed timer replaces its values in place. After Disarm, only other's
// 500 ms is left: 500 - 0 + 1 = 501.
TEST_F(PumpTest, RearmingAnArmedTimerRestartsItWithoutLinkingTwice)
{
    a.start(3);
    pump.Add(&a);
    host.setTimeMs(1000);
    logger.log().UpdateTime();
    a.timer.FireIn(&a, kSig, 1, 100);
    a.other.FireIn(&a, kSig, 2, 500);
    a.timer.FireEvery(&a, kSig, 3, 50); // same timer, new values
    a.timer.Disarm();
    EXPECT_EQ(runAt(1000), 501u); // only the other one is left
    a.other.Disarm();
    a.other.Disarm(); // idle: nothing
    EXPECT_EQ(runAt(2000), u32(VnActive::kNoTimeout));
    EXPECT_TRUE(journal.empty());
}

// Rearm(30) at 1050 makes the next deadline 30 ms away: not due at 1080, fired at 1081. The next
// interval is then counted from 1080 on the grid, so the result is 100.
TEST_F(PumpTest, RearmAndRestartMoveTheDeadline)
{
    a.start(3);
    pump.Add(&a);
    host.setTimeMs(1000);
    logger.log().UpdateTime();
    a.timer.FireEvery(&a, kSig, 0, 100);
    host.setTimeMs(1050);
    logger.log().UpdateTime();
    a.timer.Rearm(30); // fires 30 ms from now, then every 100
    EXPECT_EQ(runAt(1080), 2u);
    EXPECT_EQ(runAt(1081), 100u);
    EXPECT_EQ(journal.size(), 1u);

    a.other.FireIn(&a, kSig, 0, 100);
    a.other.Rearm(10);
    EXPECT_EQ(a.other.GetTimeout(), 10u);
    // Restart takes the current clock, 1081, as the new start.
    a.other.Restart();
    EXPECT_EQ(a.other.GetStart(), 1081u);
}

// Arming for b takes the timer away from a: a has nothing pending, and b receives the event.
TEST_F(PumpTest, TimerArmedForAnotherOwnerMovesToIt)
{
    a.start(3);
    b.start(4);
    pump.Add(&a);
    pump.Add(&b);
    host.setTimeMs(1000);
    logger.log().UpdateTime();
    a.timer.FireIn(&a, kSig, 1, 10);
    a.timer.FireIn(&b, kSig, 2, 10);
    EXPECT_EQ(a.NextTimeout(), u32(VnActive::kNoTimeout));
    runAt(1011);
    EXPECT_EQ(journal, Journal{"b5.2"});
}

// Restart and Rearm on an idle timer assert, and so does FireIn without an owner.
TEST_F(PumpTest, MisuseOfTimersAsserts)
{
    a.start(3, 0); // only the front slot
    EXPECT_VN_ASSERT(a.timer.Restart());
    EXPECT_VN_ASSERT(a.timer.Rearm(5));
    EXPECT_VN_ASSERT(a.timer.FireIn(nullptr, kSig, 0, 5));

    // A timer event into a full queue is never dropped silently.
    pump.Add(&a);
    host.setTimeMs(0);
    logger.log().UpdateTime();
    a.PostFifo(kSig, 0);
    // A 0 ms timeout is due once 1 ms has passed, and the only queue slot already holds the posted
    // event, so delivering the timer event must assert.
    a.timer.FireIn(&a, kSig, 1, 0);
    host.setTimeMs(1);
    EXPECT_VN_ASSERT(pump.Run());
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnhsm_timer:", 0), 0u);
}

} // namespace
