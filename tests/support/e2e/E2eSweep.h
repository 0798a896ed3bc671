#pragma once

// The start-time sweep of the simulated sky: the start times of a navigation file's day and the
// bounds every run must keep, shared by the end-to-end benchmark (the whole sweep) and the
// end-to-end tests (a cut of it).
//
//     for (double sow : VnE2e::SweepStarts(navPath)) { ... s.startSow = sow; ...
//         const std::string miss = VnE2e::SweepMiss(VnE2e::RunScenario(s), s.start); }

#include <string>
#include <vector>

#include "support/e2e/E2eRun.h"

namespace VnE2e
{

// Every whole hour of the file's first day at five past (a start inside an ephemeris's
// broadcast), and :00 exactly at each hour the broadcast ephemerides change; in time order.
// Empty when the file cannot be read.
std::vector<double> SweepStarts(const std::string& navPath);

// "hh:mm" of a second of week.
std::string ClockOf(double sow);

// The bounds of a start kind: its first fix within firstFixS; then no valid fix beyond
// kSettledHorizM / kSettledVertM once fixes have run kSettleS, and none beyond kEverHorizM /
// kEverVertM at any time.
double SweepFirstFixBoundS(StartKind kind);
const double kSettleS = 30.0;
const double kSettledHorizM = 10.0;
const double kSettledVertM = 20.0;
const double kEverHorizM = 30.0;
const double kEverVertM = 50.0;

// What a run missed of its bounds, in a few words; empty when it kept them all.
std::string SweepMiss(const RunResult& run, StartKind kind);

} // namespace VnE2e
