#pragma once

// The time to fix again after a chip line fault placed over the seconds after the first fix, for
// engine_e2e_bench --phases.

#include <vector>

#include "support/e2e/E2eRun.h"

struct LineSweepPlan
{
    VnE2e::Scenario scenario; // with its one fault; the phase is the fault's start
    std::vector<VnE2e::StartKind> starts;
    std::vector<double> startSows; // empty: the scenario's own
    std::vector<double> lengthsS;  // the fault's lengths
    u32 firstSeed = 1, seeds = 1;
    double fromS = 0.0, toS = 3.5, stepS = 0.1; // the fault's phases after the first fix
    bool verbose = false;                       // one line a run
};

// Every phase, length, start time, start kind and seed: per phase and over all, the worst and
// median time from the fault's end to the next valid fix, and the runs later than 10 s or
// without one. 1 when a run failed.
int LineSweep(const LineSweepPlan& plan);
