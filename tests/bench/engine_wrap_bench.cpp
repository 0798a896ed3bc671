// The whole engine across the wrap of the chip's 32-bit millisecond count (every 49.7 days of
// chip uptime): cold, warm and hot starts on the sky, each with the count 10 minutes before the
// wrap, for an hour each, and a hot start that the host restarts 5 s after the wrap with the NV
// file the engine left (the chip running on). Targets: every valid fix within 10 m horizontally
// and 20 m vertically from 30 s after the first (after the restart: after its first); no step in
// the reported GPS time, GGA or RMC time other than one second; PPS captures one a second in
// every minute once the PPS runs; no two epochs with the same measurement time; the restarted
// engine fixes within 10 s.
//
//     engine_wrap_bench [--run seconds] [--seed n]
//
// Options of the benchmark library (--benchmark_...) are ignored.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/e2e/E2eRun.h"

namespace
{

using VnE2e::Fix;
using VnE2e::RunResult;
using VnE2e::Scenario;
using VnE2e::StartKind;

const i64 kWrap = 1ll << 32;      // the count's circle
const u32 kBeforeWrapMs = 600000; // the count at power-on lies this far before it
const double kSettleS = 30.0;     // after the first fix, the epochs have their phase
const double kHorizM = 10.0;
const double kVertM = 20.0;
const double kSecondsPerDay = 86400.0;
const unsigned long long kMsPerWeek = 604800000ull;
const size_t kPpsWindow = 60; // reports per PPS count
const u32 kRestartAfterWrapS = 5;
const double kRefixS = 10.0; // a hot restart from the NV file fixes within this

struct Figures
{
    u32 reports = 0, valid = 0, validAfterWrap = 0;
    double worstH = 0.0, worstV = 0.0;
    u32 outOfBounds = 0;
    u32 timeSteps = 0;     // reports whose GPS time is not one second after the last
    u32 sameEpoch = 0;     // reports whose measurement time is not after the last
    u32 sentenceSteps = 0; // GGA or RMC times not one second after the last
    u32 ppsMin = 0, ppsMax = 0;
};

bool NextSecond(double a, double b)
{
    return std::fabs(std::fmod(b - a + kSecondsPerDay, kSecondsPerDay) - 1.0) < 0.006;
}

// The engines of a run: the first, and the one a restart started.
struct Segments
{
    explicit Segments(const RunResult& run)
        : restartS(run.restartS >= 0 ? run.restartS : 1e300),
          settled{run.firstFixS >= 0 ? run.firstFixS + kSettleS : 1e300,
                  run.firstFixAfterRestartS >= 0
                      ? run.restartS + run.firstFixAfterRestartS + kSettleS
                      : 1e300}
    {
    }
    int of(double tS) const { return tS >= restartS ? 1 : 0; }
    // Settled at a and b in the same engine.
    bool settledPair(double a, double b) const { return of(a) == of(b) && a >= settled[of(a)]; }
    double restartS;
    double settled[2]; // each engine's first fix and the settling time after it
};

Figures Measure(const RunResult& run, double wrapS)
{
    Figures f;
    const Segments seg(run);
    f.reports = static_cast<u32>(run.fixes.size());
    for (size_t i = 0; i < run.fixes.size(); ++i)
    {
        const Fix& x = run.fixes[i];
        f.valid += x.valid ? 1 : 0;
        f.validAfterWrap += x.valid && x.tS > wrapS ? 1 : 0;
        if (i == 0 || !seg.settledPair(run.fixes[i - 1].tS, x.tS))
        {
            continue;
        }
        if (x.valid)
        {
            f.worstH = std::max(f.worstH, x.horizErrM);
            f.worstV = std::max(f.worstV, std::fabs(x.vertErrM));
            f.outOfBounds += x.horizErrM > kHorizM || std::fabs(x.vertErrM) > kVertM ? 1 : 0;
        }
        const Fix& p = run.fixes[i - 1];
        f.timeSteps += x.gpsWeek * kMsPerWeek + x.gpsMs != p.gpsWeek * kMsPerWeek + p.gpsMs + 1000;
        f.sameEpoch += static_cast<i32>(x.measTimeMs - p.measTimeMs) <= 0 ? 1 : 0;
    }
    for (size_t i = 1; i < run.ggas.size(); ++i)
    {
        f.sentenceSteps += seg.settledPair(run.ggas[i - 1].tS, run.ggas[i].tS) &&
                           !NextSecond(run.ggas[i - 1].utcS, run.ggas[i].utcS);
    }
    for (size_t i = 1; i < run.rmcs.size(); ++i)
    {
        f.sentenceSteps += seg.settledPair(run.rmcs[i - 1].tS, run.rmcs[i].tS) &&
                           (!NextSecond(run.rmcs[i - 1].utcS, run.rmcs[i].utcS) ||
                            run.rmcs[i].day != run.rmcs[i - 1].day);
    }
    size_t first = 0;
    while (first < run.fixes.size() && run.fixes[first].ppsCaptures == 0)
    {
        ++first;
    }
    f.ppsMin = ~0u;
    for (size_t i = first; i + kPpsWindow < run.fixes.size(); i += kPpsWindow)
    {
        // The PPS stops with the first engine and runs again once the second has fixed.
        if (!seg.settledPair(run.fixes[i].tS, run.fixes[i + kPpsWindow].tS))
        {
            continue;
        }
        const u32 n = run.fixes[i + kPpsWindow].ppsCaptures - run.fixes[i].ppsCaptures;
        f.ppsMin = std::min(f.ppsMin, n);
        f.ppsMax = std::max(f.ppsMax, n);
    }
    f.ppsMin = f.ppsMin == ~0u ? 0 : f.ppsMin;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    u32 runS = 3600;
    u32 seed = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--benchmark", 11) == 0)
        {
            continue;
        }
        if (i + 1 < argc && std::strcmp(argv[i], "--run") == 0)
        {
            runS = static_cast<u32>(std::atoi(argv[++i]));
        }
        else if (i + 1 < argc && std::strcmp(argv[i], "--seed") == 0)
        {
            seed = static_cast<u32>(std::atoi(argv[++i]));
        }
        else
        {
            std::fprintf(stderr, "usage: engine_wrap_bench [--run seconds] [--seed n]\n");
            return 2;
        }
    }
    std::printf("Chip count %u ms before its wrap at power-on, %u s a run, seed %u\n",
                kBeforeWrapMs, runS, seed);
    std::printf("%-7s %6s %6s %7s %7s %8s %7s %7s %5s %5s %5s %5s %9s %s\n", "start", "first",
                "refix", "valid", "after", "reports", "H max", "V max", "out", "tstep", "same",
                "nmea", "pps/min", "verdict");
    const struct
    {
        const char* name;
        StartKind kind;
        bool restart; // 5 s after the wrap, from the NV file
    } cases[] = {
        {"cold", StartKind::kCold, false},
        {"warm", StartKind::kWarm, false},
        {"hot", StartKind::kHot, false},
        {"restart", StartKind::kHot, true},
    };
    bool allGood = true;
    for (const auto& c : cases)
    {
        Scenario s;
        s.start = c.kind;
        s.seed = seed;
        s.runS = runS;
        s.pps = true;
        s.chipStartMs = kWrap - kBeforeWrapMs;
        if (c.restart)
        {
            s.restartS = kBeforeWrapMs / 1000 + kRestartAfterWrapS;
        }
        const RunResult run = VnE2e::RunScenario(s);
        const Figures f = Measure(run, kBeforeWrapMs / 1000.0);
        const bool refixed = !c.restart || (run.nvWrites > 0 && run.firstFixAfterRestartS >= 0 &&
                                            run.firstFixAfterRestartS <= kRefixS);
        const bool good = run.error.empty() && run.firstFixS >= 0 && f.outOfBounds == 0 &&
                          f.timeSteps == 0 && f.sameEpoch == 0 && f.sentenceSteps == 0 &&
                          f.ppsMin >= kPpsWindow - 1 && f.ppsMax <= kPpsWindow + 1 &&
                          f.validAfterWrap > 0 && refixed;
        allGood = allGood && good;
        std::printf("%-7s %6.1f %6.1f %7u %7u %8u %7.2f %7.2f %5u %5u %5u %5u %4u-%-4u %s %s\n",
                    c.name, run.firstFixS, run.firstFixAfterRestartS, f.valid, f.validAfterWrap,
                    f.reports, f.worstH, f.worstV, f.outOfBounds, f.timeSteps, f.sameEpoch,
                    f.sentenceSteps, f.ppsMin, f.ppsMax, good ? "ok" : "MISSED", run.error.c_str());
    }
    std::printf("%s\n", allGood ? "all targets met" : "targets missed");
    return 0;
}
