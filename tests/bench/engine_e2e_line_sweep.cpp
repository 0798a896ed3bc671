/*
 * Runs a grid of end-to-end scenarios, each with one line fault (silence or noise) placed at a
 * phase after the first fix, and reports how long after the fault ends a fix comes back. The loops
 * cover phases, fault lengths, start times, start kinds and seeds, and each run copies the plan's
 * scenario before changing it. Refix gathers these times once per phase row and once across all
 * phases, then prints the median, the worst time, the number later than kLateS and the number with
 * no fix again. A run that reports an error sets the return status to 1.
 */
#include "engine_e2e_line_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/e2e/E2eSweep.h"

namespace
{

const double kLateS = 10.0; // a fix again later than this is listed

// Times to fix again; a run without one counts apart.
struct Refix
{
    std::vector<double> times;
    u32 none = 0;

    // A negative time means no fix came back, so it is counted in none and kept out of the median
    // and the worst time.
    void add(double t)
    {
        if (t < 0)
        {
            ++none;
        }
        else
        {
            times.push_back(t);
        }
    }

    void print(const char* what) const
    {
        // Sorts a copy, so print can stay const and the stored order is left as it was.
        std::vector<double> v = times;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // For an even count the median is the mean of the two middle values: sorted {1, 2, 3, 5}
        // gives 0.5 * (2 + 3) = 2.5. For an odd count it is the middle value: {1, 2, 3} gives 2.
        const double median = n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
        const u32 late = static_cast<u32>(
            std::count_if(v.begin(), v.end(), [](double t) { return t > kLateS; }));
        std::printf("%s %3zu runs: fix again median %5.1f s, worst %5.1f s; %u later than %.0f s, "
                    "%u none\n",
                    what, n + none, median, n ? v.back() : 0.0, late, kLateS, none);
    }
};

} // namespace

int LineSweep(const LineSweepPlan& plan)
{
    // Throws if the scenario has no line fault. Only the kind of this first fault is read here,
    // for the header.
    const VnE2e::LineFault base = plan.scenario.lineFaults.at(0);
    // With no start times in the plan, the scenario's own startSow is used, so the sweep still
    // runs once per combination.
    const std::vector<double> sows =
        plan.startSows.empty() ? std::vector<double>{plan.scenario.startSow} : plan.startSows;
    std::printf("line sweep: %s of",
                base.kind == VnE2e::LineFaultKind::kSilence ? "silence" : "noise");
    for (double l : plan.lengthsS)
    {
        std::printf(" %.1f", l);
    }
    std::printf(" s, %.2f-%.2f s after the first fix by %.2f s, latency %u ms each way, seeds "
                "%u-%u, %zu start times\n",
                plan.fromS, plan.toS, plan.stepS, plan.scenario.lineLatencyMs, plan.firstSeed,
                plan.firstSeed + plan.seeds - 1, sows.size());
    Refix all;
    std::vector<std::string> late;
    int status = 0;
    // The 1e-9 keeps float error from dropping the last phase. From 0 to 0.5 by 0.1 the quotient
    // can come out as 4.999…, which would floor to 4; with the epsilon it floors to 5, giving six
    // phases, 0 through 0.5.
    const int phases = static_cast<int>(std::floor((plan.toS - plan.fromS) / plan.stepS + 1e-9));
    for (int i = 0; i <= phases; ++i)
    {
        const double phase = plan.fromS + i * plan.stepS;
        Refix row;
        for (double length : plan.lengthsS)
        {
            for (double sow : sows)
            {
                for (VnE2e::StartKind kind : plan.starts)
                {
                    for (u32 seed = plan.firstSeed; seed < plan.firstSeed + plan.seeds; ++seed)
                    {
                        VnE2e::Scenario s = plan.scenario;
                        s.start = kind;
                        s.seed = seed;
                        s.startSow = sow;
                        s.lineFaults[0].afterFirstFixS = phase;
                        s.lineFaults[0].atS = -1.0;
                        s.lineFaults[0].lengthS = length;
                        const VnE2e::RunResult run = VnE2e::RunScenario(s);
                        const double again = VnE2e::FixAgainS(run, run.lineFaults[0].endS);
                        char what[160];
                        std::snprintf(what, sizeof what, "%s %s seed %u, %.1f s at %.2f s",
                                      VnE2e::StartName(kind), VnE2e::ClockOf(sow).c_str(), seed,
                                      length, phase);
                        if (!run.error.empty())
                        {
                            std::printf("  %s failed: %s\n", what, run.error.c_str());
                            status = 1;
                            // A failed run is left out of both summaries but still makes the sweep
                            // return 1.
                            continue;
                        }
                        if (run.firstFixS < 0)
                        {
                            std::printf("  %s: no first fix\n", what);
                            // Without a first fix the fault phase has nothing to measure from, so
                            // the run is skipped and not counted as none.
                            continue;
                        }
                        row.add(again);
                        all.add(again);
                        // Both runs with no fix again and runs later than kLateS are listed at the
                        // end.
                        if (again < 0 || again > kLateS)
                        {
                            late.push_back(std::string(what) + ": " +
                                           (again < 0 ? "none" : std::to_string(again) + " s"));
                        }
                        if (plan.verbose)
                        {
                            std::printf("  %s: first fix %.1f s, fix again %.1f s after the "
                                        "fault\n",
                                        what, run.firstFixS, again);
                        }
                    }
                }
            }
        }
        char label[32];
        std::snprintf(label, sizeof label, "  phase %4.2f s:", phase);
        row.print(label);
        // Flushes so each phase row shows while a long sweep is still running.
        std::fflush(stdout);
    }
    all.print("all phases:");
    for (const std::string& l : late)
    {
        std::printf("  late: %s\n", l.c_str());
    }
    return status;
}
