// The main loop over the real engine: an assertion inside the engine leaves it as VnlException
// through the engine's own frames and ends the task in order.

#include "Navtask/MainLoopFakes.h"
#include "Navtask/Nmea/NmeaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace LoopFakes;

void noSleep(std::uint32_t) {}

// Hands the engine a reference-frequency status that loads it, as the task runner does.
void loadEngine(void*, VnEngine* engine, const NAVTASKRL_EVENT*)
{
    VnRefFreqStatus status = {};
    status.status = VnRefFreqStatus::kStatusLoad;
    engine->RefFreqStatus(status);
}

constexpr u32 kUnknownFreqPlan = 99; // no such plan: the engine's settings assert on it

TEST(RealEngineLoop, AnEngineAssertionUnwindsToTheLoop)
{
    Journal journal;
    boost::shared_ptr<std::unique_ptr<FakeHal>> made(
        new std::unique_ptr<FakeHal>(new FakeHal(journal)));
    MainLoopParts parts;
    parts.makeHal = [made] { return std::unique_ptr<IHalManager>(std::move(*made)); };
    parts.sleepMs = &noSleep;
    parts.components = {{nullptr, nullptr, nullptr, nullptr, VNCTEV_CONTROL_TEXT, &loadEngine,
                         nullptr, nullptr, nullptr}};
    HostContext context;
    VnEngine* engine = createMainContext(context, parts, "", "", 0, nullptr);
    ASSERT_NE(engine, nullptr);
    context.jobConfig.frqPlan = kUnknownFreqPlan;

    VnTest::NavtaskLogCapture log;
    // The engine loads and asks the host for its settings, inside a component's dispatch.
    EXPECT_TRUE(dispatchHostEvent(engine, {VNCTEV_CONTROL_TEXT, "load", 4}));
    EXPECT_TRUE(context.engineAsserted);
    EXPECT_EQ(context.result, LOOP_NO_CONTEXT);
    EXPECT_EQ(context.stopReason, 2u);
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Vnl assert: VnlException\n"), lines.end());
    // The HAL never started: the assertion came before the configure callback got that far.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "hal start"), 0);
    destroyMainContext(context, engine);
    EXPECT_EQ(journal.back(), "hal deleted");
}

} // namespace
