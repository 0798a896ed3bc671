// The measurement engine joined to the chip simulator: a bring-up and an hour of heartbeats, each
// closing an epoch. The target is 1000 times real time: "speedup" must stay above 1000.
#include <benchmark/benchmark.h>

#include "support/engine/MeasEngHarness.h"

namespace
{

const u32 kHourMs = 3600u * 1000u;
const u32 kBringUpMs = 5000u; // time for the bring-up before the hour

void BM_BringUpAndHourOfHeartbeats(benchmark::State& state)
{
    for (auto _ : state)
    {
        VnTest::FakeHost host;
        VnTest::LoggerScope logger(host); // nothing enabled: the engine formats no line
        VnTest::MeasEngHarness h(host, VnTest::MeasEngHarness::ChipFor(2));
        h.configure(2);
        h.me->TurnAsicOn();
        h.runForMs(kBringUpMs + kHourMs);
        if (h.pe.started.size() != 1 || h.pe.epochs.size() < kHourMs / 1000u)
        {
            state.SkipWithError("the chip did not run the hour");
            return;
        }
        benchmark::DoNotOptimize(h.pe.epochs.back());
    }
    state.counters["speedup"] = benchmark::Counter(
        (kBringUpMs + kHourMs) / 1000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BringUpAndHourOfHeartbeats)->Unit(benchmark::kMillisecond);

} // namespace
