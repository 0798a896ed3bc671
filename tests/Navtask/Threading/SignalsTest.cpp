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
    EXPECT_EQ(log, (std::vector<std::string>{"e:x", "c:x", "a:x", "d:x", "b:x"}));
}

TEST(Signals, AnEmptySignalDoesNothingAndEvaluatesToTrue)
{
    TextSignal text;
    text("nobody listens");
    EvaluateSignal evaluate;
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
    EXPECT_EQ(log, (std::vector<std::string>{"yes", "later"}));

    log.clear();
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
    first.disconnect();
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
    target.reset();
    ASSERT_FALSE(watch.expired());
    signal("x");
    connection.disconnect();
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
    EXPECT_THROW(signal("x"), std::runtime_error);
    EXPECT_TRUE(log.empty());
}

} // namespace
