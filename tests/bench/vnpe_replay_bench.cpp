// Real observations through the filter, warm and cold: accuracy of the filter's own solutions
// and of the reported fixes against the truth, and the CPU time of ComputeFix (logging off).
// Beside them the noise-free sky of the same hour (the chip simulator's, whose truth is exact) at
// 1-s and 30-s epochs, with a perfect clock and with the station receiver's drifting one, and the
// warm runs again with the timed covariance reset off; last a
// 100-m blunder on each satellite of the hour in turn.
// Targets: own solutions within 1.0 m horizontal and 1.5 m vertical RMS; at least 1,000
// epochs per CPU second; no vertical trend beyond 1 m an hour.
//
//     vnpe_replay_bench [--epochs] [observation-file navigation-file X Y Z]
//
// --epochs adds one line an epoch: both solutions' errors, the delays held and their age.
// Without arguments it replays the test data's station hour against the station's position.
// Options of the benchmark library (--benchmark_...) are ignored.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/replay/vnpe_replay.h"
#include "support/replay/vnpe_skyobs.h"
#include "vnposeng/poscomp/vnpe_kf.h"

namespace
{

using VnPeTest::Replay;
using VnPeTest::ReplayEpoch;
using VnPeTest::ReplayRun;
using VnPeTest::ReplaySolution;
using VnPeTest::ReplayStats;
using VnPeTest::RinexObsFile;

// The test data's station (ECEF, m, from its README).
const double kStationEcef[3] = {-3976219.5082, 3382372.5671, 3652512.9849};

void PrintStats(const char* what, const ReplayStats& s)
{
    if (s.firstIndex < 0)
    {
        std::printf("  %-9s no solution\n", what);
        return;
    }
    std::printf("  %-9s %3u solutions, first at epoch %d (%.0f s); horizontal RMS %.2f m, 95%% "
                "%.2f m, max %.2f m; vertical RMS %.2f m, 95%% %.2f m, max %.2f m\n",
                what, s.solutions, s.firstIndex, s.firstS, s.horizRms, s.horiz95, s.horizMax,
                s.vertRms, s.vert95, s.vertMax);
    std::printf("  %-9s mean error N %.2f m, E %.2f m, U %.2f m; vertical trend %.2f m/h\n", "",
                s.meanNeu[0], s.meanNeu[1], s.meanNeu[2], s.vertTrendMph);
}

// The age of the ionospheric delays the filter held: one new delay per update leaves some
// satellites on old ones at 30-s epochs.
void PrintIonoAges(const std::vector<ReplayEpoch>& epochs)
{
    double slots = 0.0, svs = 0.0, meanAge = 0.0, oldest = 0.0, maxAge = 0.0;
    for (const ReplayEpoch& e : epochs)
    {
        slots += e.ionoSlots;
        svs += e.svs;
        meanAge += e.ionoMeanAgeS;
        oldest += e.ionoMaxAgeS;
        maxAge = e.ionoMaxAgeS > maxAge ? e.ionoMaxAgeS : maxAge;
    }
    const double n = epochs.empty() ? 1.0 : static_cast<double>(epochs.size());
    std::printf(
        "  iono      %.1f delays held for %.1f satellites an epoch; their age: mean %.0f s, "
        "the oldest's mean %.0f s, max %.0f s\n",
        slots / n, svs / n, meanAge / n, oldest / n, maxAge);
}

void PrintCpu(const std::vector<ReplayEpoch>& epochs)
{
    double sum = 0.0, largest = 0.0;
    for (const ReplayEpoch& e : epochs)
    {
        sum += e.cpuS;
        largest = e.cpuS > largest ? e.cpuS : largest;
    }
    const double mean = epochs.empty() ? 0.0 : sum / epochs.size();
    std::printf(
        "  cpu       ComputeFix mean %.1f us, largest %.1f us: %.0f epochs per CPU second\n",
        mean * 1e6, largest * 1e6, mean > 0.0 ? 1.0 / mean : 0.0);
}

// One line an epoch: the errors of both solutions (north, east, up), the delays, the CPU time.
void PrintEpochs(const std::vector<ReplayEpoch>& epochs, const double* truthLla)
{
    std::printf("  %10s %3s %26s %26s %10s %8s\n", "tag s", "svs", "own N E U m",
                "reported N E U m", "iono n/age", "cpu us");
    for (const ReplayEpoch& e : epochs)
    {
        double own[3] = {0.0, 0.0, 0.0}, fix[3] = {0.0, 0.0, 0.0};
        VnPeTest::NeuError(e.ownLla, truthLla, own);
        VnPeTest::NeuError(e.fixLla, truthLla, fix);
        std::printf("  %10.3f %3u %c%7.2f %7.2f %7.2f   %c%7.2f %7.2f %7.2f   %2u/%4.0f %8.1f\n",
                    e.tagSow, e.svs, e.updated ? ' ' : '-', own[0], own[1], own[2],
                    e.reported ? ' ' : '-', fix[0], fix[1], fix[2], e.ionoSlots, e.ionoMaxAgeS,
                    e.cpuS * 1e6);
    }
}

int RunOnce(const ReplayRun& run, const char* what, bool listEpochs)
{
    Replay replay(run);
    std::string error;
    if (!replay.Load(&error))
    {
        std::fprintf(stderr, "vnpe_replay_bench: %s\n", error.c_str());
        return 1;
    }
    while (replay.Step())
    {
    }
    const std::vector<ReplayEpoch>& epochs = replay.Epochs();
    std::printf("%s, %s start%s: %zu epochs\n", what, run.warm ? "warm" : "cold",
                run.covarianceReset ? "" : ", covariance reset off", epochs.size());
    PrintStats("own", Summarize(epochs, replay.TruthLla(), ReplaySolution::kOwn));
    PrintStats("reported", Summarize(epochs, replay.TruthLla(), ReplaySolution::kReported));
    PrintIonoAges(epochs);
    PrintCpu(epochs);
    if (listEpochs)
    {
        PrintEpochs(epochs, replay.TruthLla());
    }
    return 0;
}

// A finite number (metres) with nothing after it.
bool FiniteNumber(const std::string& text, double* out)
{
    char* end = nullptr;
    errno = 0;
    *out = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(*out);
}

// The noise-free sky over the real run's hour, at an epoch step, warm, with and without the reset.
int RunSky(const ReplayRun& real, double stepS, bool listEpochs)
{
    RinexObsFile sky;
    std::string error;
    if (!VnPeTest::SkyObservationsOver(real.obsPath, real.navPath, real.truthEcef, stepS, &sky,
                                       &error))
    {
        std::fprintf(stderr, "vnpe_replay_bench: %s\n", error.c_str());
        return 1;
    }
    ReplayRun run = real;
    run.observations = &sky;
    run.warm = true;
    char what[96];
    std::snprintf(what, sizeof what, "noise-free sky, %.0f-s epochs", stepS);
    int status = RunOnce(run, what, listEpochs);
    run.covarianceReset = false;
    status |= RunOnce(run, what, listEpochs);
    // The test station's receiver clock, as its code shows it against the truth: 0.26 ms behind
    // the tags at the first epoch, running 1.39 ppm fast. Both runs again with it.
    const double kStationClockS = -0.26e-3;
    const double kStationDriftPpm = 1.39;
    VnPeTest::ApplyReceiverClock(&sky, kStationClockS, kStationDriftPpm);
    std::snprintf(what, sizeof what,
                  "noise-free sky, %.0f-s epochs, the station's clock (%.2f ppm)", stepS,
                  kStationDriftPpm);
    run.covarianceReset = true;
    status |= RunOnce(run, what, listEpochs);
    run.covarianceReset = false;
    return status | RunOnce(run, what, listEpochs);
}

// A blunder on each satellite of the hour in turn: blunderM on its code for ten 30-s epochs from
// the 30th on. Per satellite, what the filter made of it: left out by the residual test, fixes
// made invalid, and the worst valid fix during the blunder.
int RunBlunders(const ReplayRun& real, double blunderM)
{
    const size_t kFirst = 30;
    const size_t kEpochs = 10;
    Replay probe(real);
    std::string error;
    if (!probe.Load(&error))
    {
        std::fprintf(stderr, "vnpe_replay_bench: %s\n", error.c_str());
        return 1;
    }
    if (probe.Observations().epochs.size() < kFirst + kEpochs)
    {
        std::fprintf(stderr, "vnpe_replay_bench: too few epochs for the blunders\n");
        return 1;
    }
    std::printf("a %.0f-m blunder on one satellite for %zu epochs from epoch %zu, warm start:\n",
                blunderM, kEpochs, kFirst);
    std::printf("  %4s %9s %8s %8s %8s %8s\n", "prn", "left out", "invalid", "valid", "worst H",
                "worst V");
    for (const auto& sat : probe.Observations().epochs[kFirst].sats)
    {
        ReplayRun run = real;
        run.blunderPrn = sat.prn;
        run.blunderFirst = kFirst;
        run.blunderEpochs = kEpochs;
        run.blunderM = blunderM;
        Replay replay(run);
        if (!replay.Load(&error))
        {
            std::fprintf(stderr, "vnpe_replay_bench: %s\n", error.c_str());
            return 1;
        }
        u32 leftOut = 0, invalid = 0, valid = 0;
        double worstH = 0.0, worstV = 0.0;
        for (size_t i = 0; replay.Step(); ++i)
        {
            if (i < kFirst || i >= kFirst + kEpochs)
            {
                continue;
            }
            const ReplayEpoch& e = replay.Epochs().back();
            leftOut +=
                replay.Filter().m_qa.m_stQa.inconsistentSvs.IsMember(static_cast<u16>(sat.prn)) ? 1
                                                                                                : 0;
            if (!e.reported)
            {
                ++invalid;
                continue;
            }
            ++valid;
            double h = 0.0, v = 0.0;
            VnPeTest::HorizVertError(e.fixLla, replay.TruthLla(), &h, &v);
            worstH = std::fmax(worstH, h);
            worstV = std::fmax(worstV, std::fabs(v));
        }
        std::printf("  %4d %9u %8u %8u %6.1f m %6.1f m\n", sat.prn, leftOut, invalid, valid, worstH,
                    worstV);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    bool listEpochs = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--epochs") == 0)
        {
            listEpochs = true;
        }
        else if (std::strncmp(argv[i], "--benchmark", 11) != 0)
        {
            args.push_back(argv[i]);
        }
    }
    ReplayRun run{VnPeTest::TestDataPath("rinex/07590920.05o"),
                  VnPeTest::TestDataPath("rinex/07590920.05n"),
                  {kStationEcef[0], kStationEcef[1], kStationEcef[2]},
                  true};
    if (args.size() == 5)
    {
        run.obsPath = args[0];
        run.navPath = args[1];
        for (int k = 0; k < 3; ++k)
        {
            if (!FiniteNumber(args[2 + k], &run.truthEcef[k]))
            {
                std::fprintf(stderr, "vnpe_replay_bench: truth coordinate '%s' is not a number\n",
                             args[2 + k].c_str());
                return 2;
            }
        }
    }
    else if (!args.empty())
    {
        std::fprintf(
            stderr,
            "usage: vnpe_replay_bench [--epochs] [observation-file navigation-file X Y Z]\n");
        return 2;
    }
    const char* real = "real observations";
    int status = RunOnce(run, real, listEpochs);
    run.covarianceReset = false;
    status |= RunOnce(run, real, listEpochs);
    run.covarianceReset = true;
    run.warm = false;
    status |= RunOnce(run, real, listEpochs);
    // The sky's step of 1 s, and the real data's step.
    const double kSkySteps[] = {1.0, 30.0};
    for (double step : kSkySteps)
    {
        status |= RunSky(run, step, listEpochs);
    }
    run.warm = true;
    const double kBlunderM = 100.0;
    status |= RunBlunders(run, kBlunderM);
    return status;
}
