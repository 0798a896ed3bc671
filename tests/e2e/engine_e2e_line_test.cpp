// Faults on the chip's line in the seconds after the first fix, when every satellite is moved to
// bit sync and new trackers are set up: a silence or a noise there may cost a few seconds, not
// the tens of seconds that a tracker stamped the gap early once cost.
#include <gtest/gtest.h>

#include <iomanip>

#include "support/e2e/E2eRun.h"

namespace
{

using VnE2e::LineFault;
using VnE2e::LineFaultKind;

const double kFixAgainS = 10.0; // after the fault's end
// A cold first fix within 50 s, the fault within 8 s of it and the bound after its end.
const u32 kRunS = 75;

struct Row
{
    LineFaultKind kind;
    double lengthS;
    double phaseS; // after the first fix
    u32 seed;
    u32 startSow; // GPS second of week
    u32 latencyMs;
};

const LineFaultKind kSilence = LineFaultKind::kSilence;
const LineFaultKind kNoise = LineFaultKind::kNoise;

// Over the seconds after the first fix, two start times (00:35 and 01:30 of the file's day),
// several seeds, with and without 20 ms of latency each way. A 4-s silence that begins 2.5-2.9 s
// after the first fix, and now and then a noise (seed 3's at 2.25 s), loses the first timing
// reports of the trackers set up just before it: with the first one seen taken for the first
// period's, no fix came again for 30-50 s. A noise in the first 1.5 s after the fix (the last
// three rows) can lose a new search's set-up answer or trigger: its time-out was then taken for
// the satellite's absence and the satellite waited for the 30-s search, no fix for 31-34 s.
const Row kRows[] = {
    {kSilence, 4.0, 0.0, 1, 520500, 0},  {kSilence, 4.0, 1.3, 2, 523800, 0},
    {kSilence, 4.0, 2.5, 3, 520500, 0},  {kSilence, 4.0, 2.6, 38, 520500, 0},
    {kSilence, 4.0, 2.8, 5, 523800, 0},  {kSilence, 4.0, 2.9, 4, 523800, 0},
    {kSilence, 4.0, 3.5, 6, 520500, 0},  {kSilence, 2.0, 2.7, 7, 523800, 20},
    {kSilence, 6.0, 2.6, 8, 520500, 20}, {kNoise, 1.0, 0.5, 1, 520500, 0},
    {kNoise, 3.0, 1.25, 2, 523800, 0},   {kNoise, 4.0, 2.25, 3, 523800, 0},
    {kNoise, 2.0, 2.5, 10, 523800, 0},   {kNoise, 3.0, 2.6, 9, 520500, 20},
    {kNoise, 2.0, 2.75, 5, 520500, 20},  {kNoise, 4.0, 3.5, 6, 523800, 20},
    {kNoise, 4.0, 0.0, 4, 523800, 0},    {kNoise, 1.0, 1.0, 6, 520500, 20},
    {kNoise, 4.0, 0.25, 2, 523800, 20},
};

} // namespace

TEST(EngineE2eLine, AFixAgainSoonAfterASilenceOrNoiseOverTheSecondsAfterTheFirstFix)
{
    for (const Row& r : kRows)
    {
        VnE2e::Scenario s;
        s.seed = r.seed;
        s.startSow = r.startSow;
        s.runS = kRunS;
        s.lineLatencyMs = r.latencyMs;
        LineFault f;
        f.kind = r.kind;
        f.afterFirstFixS = r.phaseS;
        f.lengthS = r.lengthS;
        s.lineFaults.push_back(f);
        const VnE2e::RunResult run = VnE2e::RunScenario(s);
        SCOPED_TRACE(testing::Message()
                     << std::setprecision(3) << (r.kind == kSilence ? "silence " : "noise ")
                     << r.lengthS << " s at " << r.phaseS << " s, seed " << r.seed << ", start "
                     << r.startSow << ", " << r.latencyMs << " ms latency");
        ASSERT_EQ(run.error, "");
        ASSERT_GE(run.firstFixS, 0.0);
        ASSERT_GE(run.lineFaults.at(0).startS, 0.0);
        const double again = VnE2e::FixAgainS(run, run.lineFaults[0].endS);
        EXPECT_GE(again, 0.0) << "no fix again";
        EXPECT_LE(again, kFixAgainS);
    }
}
