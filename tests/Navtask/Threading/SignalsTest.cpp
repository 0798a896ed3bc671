/*
 * Tests signals whose slots are connected with an integer priority and called in ascending
 * priority, with equal priorities in connection order. A void signal calls every slot; a bool
 * signal with the EvaluateFurtherProcessing combiner stops at the first slot that answers false,
 * and answers true when it has no slots. Each test records the calls in a shared log and compares
 * it with the expected order. They cover disconnects, slots that keep a shared target alive,
 * exceptions that leave a slot, and slots that connect or disconnect while the signal is calling
 * them.
 */
#include "Navtask/Threading/Signals.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Vantrel::Core::Detail::EvaluateFurtherProcessing;
typedef Vantrel::signal1<void, const std::string&> TextSignal;
typedef Vantrel::signal0<bool, EvaluateFurtherProcessing> EvaluateSignal;

// A target that records each call under its name.
struct Target
{
    // answer is what evaluate returns; onText logs "name:text", and evaluate logs the name alone.
    Target(std::vector<std::string>& log, std::string name, bool answer = true)
        : log(log), name(std::move(name)), answer(answer)
    {
    }
    void onText(const std::string& text) { log.push_back(name + ":" + text); }
    bool evaluate()
    {
        log.push_back(name);
        return answer;
    }
    std::vector<std::string>& log;
    std::string name;
    bool answer;
};

// Made from a plain pointer, this slot keeps nothing alive: the Target must outlive its
// connection.
boost::shared_ptr<TextSignal::SlotType> textSlot(Target* target)
{
    return Vantrel::signals::makeMemFunSlot<TextSignal>(target, &Target::onText);
}

boost::shared_ptr<EvaluateSignal::SlotType> evaluateSlot(Target* target)
{
    return Vantrel::signals::makeMemFunSlot<EvaluateSignal>(target, &Target::evaluate);
}

TEST(Signals, SlotsRunByAscendingPriorityAndEqualPrioritiesInConnectionOrder)
{
    std::vector<std::string> log;
    Target a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d"), e(log, "e");
    TextSignal signal;
    signal.connect(textSlot(&a), 5);
    signal.connect(textSlot(&b), 0x7FFFFFFF);
    signal.connect(textSlot(&c), 1);
    signal.connect(textSlot(&d), 5);
    signal.connect(textSlot(&e), -1);
    signal("x");
    // Priorities -1, 1, 5, 5 and the largest int; a and d share 5 and keep the order in which they
    // were connected.
    EXPECT_EQ(log, (std::vector<std::string>{"e:x", "c:x", "a:x", "d:x", "b:x"}));
}

TEST(Signals, AnEmptySignalDoesNothingAndEvaluatesToTrue)
{
    TextSignal text;
    text("nobody listens");
    EvaluateSignal evaluate;
    // With no slot to say false, the evaluating signal answers true.
    EXPECT_TRUE(evaluate());
}

TEST(Signals, TheEvaluatingCombinerStopsAtTheFirstFalse)
{
    std::vector<std::string> log;
    Target yes(log, "yes"), no(log, "no", false), later(log, "later");
    EvaluateSignal signal;
    signal.connect(evaluateSlot(&later), 2);
    signal.connect(evaluateSlot(&yes), 0);
    EXPECT_TRUE(signal());
    // yes at priority 0 runs before later at 2, and both answer true.
    EXPECT_EQ(log, (std::vector<std::string>{"yes", "later"}));

    log.clear();
    // no at priority 1 falls between them; its false ends the call, so later is not reached.
    signal.connect(evaluateSlot(&no), 1);
    EXPECT_FALSE(signal());
    EXPECT_EQ(log, (std::vector<std::string>{"yes", "no"}));
}

TEST(Signals, DisconnectRemovesOnlyThatSlotAndIgnoresUnknownOnes)
{
    std::vector<std::string> log;
    Target a(log, "a"), b(log, "b");
    TextSignal signal, other;
    const Vantrel::SignalConnection first = signal.connect(textSlot(&a), 0);
    signal.connect(textSlot(&b), 0);
    const Vantrel::SignalConnection foreign = other.connect(textSlot(&a), 0);

    first.disconnect();
    // A second disconnect on the same connection does nothing.
    first.disconnect();
    // foreign's slot belongs to other, so this signal has nothing to remove.
    signal.disconnect(foreign.slot);
    EXPECT_EQ(signal.slotCount(), 1u);
    signal("x");
    EXPECT_EQ(log, (std::vector<std::string>{"b:x"}));
}

TEST(Signals, ASharedTargetLivesUntilItsSlotIsDisconnected)
{
    std::vector<std::string> log;
    auto target = boost::make_shared<Target>(log, "shared");
    boost::weak_ptr<Target> watch = target;
    TextSignal signal;
    const auto connection =
        signal.connect(Vantrel::signals::makeMemFunSlot<TextSignal>(target, &Target::onText), 0);
    // The test drops its own reference; the copy held by the slot keeps the target alive.
    target.reset();
    ASSERT_FALSE(watch.expired());
    signal("x");
    connection.disconnect();
    // Disconnecting outside an emission releases the slot at once, and with it the last reference.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(log, (std::vector<std::string>{"shared:x"}));
}

TEST(Signals, AThrowingSlotEndsTheEmission)
{
    struct Thrower
    {
        void onText(const std::string&) { throw std::runtime_error("slot failed"); }
    } thrower;
    std::vector<std::string> log;
    Target after(log, "after");
    TextSignal signal;
    signal.connect(Vantrel::signals::makeMemFunSlot<TextSignal>(&thrower, &Thrower::onText), 0);
    signal.connect(textSlot(&after), 1);
    // The exception leaves the signal call, and after, at priority 1, is never called.
    EXPECT_THROW(signal("x"), std::runtime_error);
    EXPECT_TRUE(log.empty());
}

// A slot that changes the list of the signal calling it: disconnects itself or another slot, or
// connects a new one, on its first call.
struct Rewirer
{
    enum Action
    {
        dropSelf,
        dropOther,
        connectNew
    };

    void onText(const std::string& text)
    {
        log.push_back(name + ":" + text);
        if (done)
        {
            return;
        }
        // done makes the change happen only on the first call.
        done = true;
        if (action == dropSelf)
        {
            self.disconnect();
        }
        else if (action == dropOther)
        {
            other.disconnect();
        }
        else
        {
            signal->connect(textSlot(newcomer), 0);
        }
    }

    std::vector<std::string>& log;
    std::string name;
    Action action;
    TextSignal* signal = nullptr;
    Target* newcomer = nullptr;
    // This slot's own connection, set once it has been connected.
    Vantrel::SignalConnection self{};
    // b's connection, the one that dropOther removes.
    Vantrel::SignalConnection other{};
    bool done = false;
};

TEST(Signals, ASlotMayChangeTheListWhileTheSignalCallsIt)
{
    struct Case
    {
        const char* name;
        Rewirer::Action action;
        std::vector<std::string> first;  // the emission during which the list changes
        std::vector<std::string> second; // the one after it
    };
    // dropSelf: b and c still run in the same emission. dropOther: b, connected after r at the
    // same priority, is already skipped in that emission. connectNew: n, at priority 0, first runs
    // in the next emission, between a and r.
    const Case cases[] = {
        {"drops itself", Rewirer::dropSelf, {"a:1", "r:1", "b:1", "c:1"}, {"a:2", "b:2", "c:2"}},
        {"drops the slot after it",
         Rewirer::dropOther,
         {"a:1", "r:1", "c:1"},
         {"a:2", "r:2", "c:2"}},
        {"connects a slot",
         Rewirer::connectNew,
         {"a:1", "r:1", "b:1", "c:1"},
         {"a:2", "n:2", "r:2", "b:2", "c:2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        Target a(log, "a"), b(log, "b"), later(log, "c"), newcomer(log, "n");
        TextSignal signal;
        Rewirer rewirer{log, "r", c.action};
        rewirer.signal = &signal;
        rewirer.newcomer = &newcomer;
        // a at -1, then r and b both at 1 with r first, then c at 2.
        signal.connect(textSlot(&a), -1);
        rewirer.self = signal.connect(
            Vantrel::signals::makeMemFunSlot<TextSignal>(&rewirer, &Rewirer::onText), 1);
        rewirer.other = signal.connect(textSlot(&b), 1);
        signal.connect(textSlot(&later), 2);

        signal("1");
        EXPECT_EQ(log, c.first);
        log.clear();
        signal("2");
        EXPECT_EQ(log, c.second);
        // Slots dropped during the first emission are gone from the count, so it equals the number
        // of slots that ran in the second.
        EXPECT_EQ(signal.slotCount(), c.second.size());
    }
}

TEST(Signals, ASlotHeldOnlyByTheListSurvivesDisconnectingItselfUntilItReturns)
{
    // Reads its own members after the disconnect: a slot freed at once would be used after free.
    struct Quitter
    {
        void onText(const std::string&)
        {
            connection.disconnect();
            called += 1;
        }
        Vantrel::SignalConnection connection{};
        int called = 0;
    };
    auto quitter = boost::make_shared<Quitter>();
    boost::weak_ptr<Quitter> watch = quitter;
    Quitter* raw = quitter.get();
    TextSignal signal;
    raw->connection =
        signal.connect(Vantrel::signals::makeMemFunSlot<TextSignal>(quitter, &Quitter::onText), 0);
    // From here on, the copy held by the slot is the only reference to the Quitter.
    quitter.reset();

    signal("x");
    // Once the emission is over, the dropped slot and its target are freed.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(signal.slotCount(), 0u);
    // A second emission finds no slot and calls nothing.
    signal("y");
}

TEST(Signals, AThrowingSlotStillSettlesTheChangesMadeBeforeIt)
{
    struct DropThenThrow
    {
        void onText(const std::string&)
        {
            victim.disconnect();
            // Throws after the disconnect, before the signal reaches the victim at priority 1.
            throw std::runtime_error("slot failed");
        }
        Vantrel::SignalConnection victim{};
    } thrower;
    std::vector<std::string> log;
    Target victim(log, "victim");
    TextSignal signal;
    signal.connect(Vantrel::signals::makeMemFunSlot<TextSignal>(&thrower, &DropThenThrow::onText),
                   0);
    thrower.victim = signal.connect(textSlot(&victim), 1);
    EXPECT_THROW(signal("x"), std::runtime_error);
    // The disconnect made before the throw still takes effect: only the thrower's slot is left.
    EXPECT_EQ(signal.slotCount(), 1u);
    EXPECT_TRUE(log.empty());
}

} // namespace
