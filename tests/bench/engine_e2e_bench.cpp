// The whole engine against the chip simulator's sky, cold, warm and hot over several seeds:
// time to first fix, accuracy after it, satellites tracked, the engine's CPU per one-second
// epoch and how much faster than real time the run goes.
// Targets: first fix cold 45 s, warm 40 s, hot 10 s; RMS 3 m horizontal, 5 m vertical; the
// engine at least 200 epochs per CPU second with 8 satellites; at least 20 times real time.
// --sensors feeds the engine the sensors of the trajectory (accelerometer, gyro, barometer).
// --power-save lets the engine save power from the start: under a strong sky it then tracks a
// few satellites discretely, and its refresh (after 300 s) brings full power back for a minute;
// the figures give the discrete measurements and the fixes made from them. With a fade scene the
// faded satellite's figures say whether the low-signal tracker took it, whether it was let go
// and how soon after the fade it was measured again (target: within 20 s).
// With --scenarios: the quick rows of kMotionScenarios, hot starts of a moving receiver and
// blocked signals (a drive round the circle; the circle through a tunnel; an urban drive in a
// canyon; a slow fade), with their targets: on the circle horizontal RMS 5 m, speed RMS 0.2 m/s,
// course within 3 degrees above 5 m/s and RMC as the fix; a fix again within 3 s of a tunnel's
// exit; no valid fix beyond 50 m. The speed error is given over every fix and over those whose
// speed the engine marks as following the filter (the first fixes' speed is held or blended while
// the filter takes it in). Runs of 20 minutes or more also give the height's slow wander: its
// 5-minute means against the mean of the first 10 minutes. With --motion-sweep: every moving and
// blocked scenario (kMotionScenarios, one row each) as a hot start over the seeds and six start
// times spread over the navigation file's day, one line a scenario: valid fixes beyond 30 m
// horizontally or 50 m vertically, horizontal RMS, speed and course error RMS over the valid fixes
// that report them known (course above 5 m/s) and how many say they are not, the first fix after a
// tunnel's exit (how late, and whether a speed or course it reports known is wrong), and whether
// the low-signal tracker took a faded satellite. Exit 1 when a run failed or a valid fix lies
// beyond those bounds. Beside them the filter alone on the same sky without noise (its exact ranges
// replayed at 1-s and 30-s epochs over the test data's hour) and on the test data's real
// observations: what the filter leaves of an exact sky, and what the chip's reports add to it.
//
//     engine_e2e_bench [--starts cold,warm,hot] [--seeds 10] [--first-seed 1] [--run 150]
//                      [--start-sow S] [--sweep] [--nav file] [--truth X Y Z] [--freq-aid ppb]
//                      [--log prefix] [--epochs] [--trajectory static|circle|urban|file]
//                      [--signals open|tunnel|canyon|fade] [--sensors] [--scenarios]
//                      [--motion-sweep] [--front-end 1|2] [--power-save]
//                      [--silence S,.. | --noise S,..] [--fault-after S | --fault-at S]
//                      [--latency ms] [--phases FROM:TO:STEP] [--start-sows S,..]
//
// Without arguments: the three starts over seeds 1..10 at the test data's station, at 00:05 of
// its day. --sweep runs every start time of the navigation file's day instead (see
// SweepStarts) and checks each run against the sweep's bounds, listing the runs that miss.
// --front-end picks the board's RF type (E2eRun.h: 1 at 72 MHz, 2 at 73227764.54 Hz).
// Line faults (E2eLine.h): --silence or --noise with the fault's lengths (s, comma-separated;
// the first one outside --phases) puts it on the chip's bytes to the host --fault-after s after
// the first fix (0 by default) or --fault-at s after the request's start, --latency ms delays
// the line each way; each run then says how soon a fix came again after the fault's end.
// --phases FROM:TO:STEP runs every phase of the fault after the first fix, every length, start
// kind, seed and --start-sows time (comma-separated seconds of week; the one start by default),
// and gives the worst and median time to fix again per phase and over all (--epochs: a line a
// run).
// Options of the benchmark library (--benchmark_...) are ignored.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/e2e/E2eRun.h"
#include "engine_e2e_line_sweep.h"
#include "support/e2e/E2eSweep.h"
#include "support/replay/vnpe_replay.h"
#include "support/replay/vnpe_skyobs.h"
#include "tools/chipsim/sky/chipsim_trajectory.h"

namespace
{

using VnE2e::Fix;
using VnE2e::RunResult;
using VnE2e::Scenario;
using VnE2e::StartKind;

struct Options
{
    std::vector<StartKind> starts{StartKind::kCold, StartKind::kWarm, StartKind::kHot};
    u32 seeds = 10;
    u32 firstSeed = 1;
    Scenario scenario;
    std::string logPrefix;
    bool epochs = false; // one line a report
    bool sweep = false;  // every start time of the day, against the sweep's bounds
    bool scenarios = false;
    bool motionSweep = false; // the moving scenarios over seeds and start times
    // A line fault: its lengths, and whether its phase after the first fix is swept.
    std::vector<double> faultLengthsS;
    bool phases = false;
    double phaseFromS = 0.0, phaseToS = 0.0, phaseStepS = 0.0;
    std::vector<double> startSows;
};

// A moving or blocked scenario, a hot start (the rows are kMotionScenarios).
struct Named
{
    const char* name;
    const char* trajectory;
    const char* signals;
    u32 runS;
    bool sensors;
    bool powerSave;
    const char* quick = nullptr; // its name in the quick set of --scenarios; null: not in it
};

void PrintEpochs(const RunResult& run)
{
    for (size_t i = 0; i < run.fixes.size(); ++i)
    {
        const Fix& f = run.fixes[i];
        if (i < run.rmcs.size())
        {
            std::printf("    RMC %s %.1f kn %.1f deg\n", run.rmcs[i].valid ? "A" : "V",
                        run.rmcs[i].speedKnots, run.rmcs[i].courseDeg);
        }
        std::printf(
            "    t %6.1f %s meas %2u used %2u horiz %8.2f vert %8.2f est %5.0f speed %6.2f m/s "
            "(true %6.2f) course %6.1f (err %+6.1f) along %+6.2f across %+6.2f, after the "
            "epoch %.3f "
            "s%s\n",
            f.tS, f.valid ? "fix" : "---", f.measured, f.used, f.horizErrM, f.vertErrM,
            f.estAccuracyM, f.speedValid ? f.speedMps : 0.0, f.trueSpeedMps, f.courseDeg,
            f.courseErrDeg, f.alongErrM, f.acrossErrM, f.trueSow - f.gpsMs / 1000.0,
            f.blocked ? " blocked" : "");
    }
}

// Each line fault of a run: where it fell and how soon a valid fix came after its end.
void PrintLineFaults(const RunResult& run)
{
    for (const VnE2e::LineFaultSpan& f : run.lineFaults)
    {
        if (f.startS < 0)
        {
            std::printf("  line fault never began\n");
            continue;
        }
        std::printf("  line fault %.3f-%.3f s: fix again %.1f s after its end\n", f.startS, f.endS,
                    VnE2e::FixAgainS(run, f.endS));
    }
}

// The height's slow wander over a long run: each 5-minute mean of the valid fixes' vertical error
// against the mean of the first 10 minutes after the first fix; the worst, and at what minute.
void PrintHeightWander(const RunResult& run)
{
    const double kWindowS = 300.0;
    const double kReferenceS = 600.0;
    const double kLongRunS = 1200.0;
    std::vector<const Fix*> fixes;
    for (const Fix& f : run.fixes)
    {
        if (f.valid)
        {
            fixes.push_back(&f);
        }
    }
    if (fixes.empty() || fixes.back()->tS - fixes.front()->tS < kLongRunS)
    {
        return;
    }
    const double t0 = fixes.front()->tS;
    std::vector<double> sums, counts;
    for (const Fix* f : fixes)
    {
        const size_t w = static_cast<size_t>((f->tS - t0) / kWindowS);
        sums.resize(std::max(sums.size(), w + 1), 0.0);
        counts.resize(sums.size(), 0.0);
        sums[w] += f->vertErrM;
        counts[w] += 1.0;
    }
    const size_t refWindows = static_cast<size_t>(kReferenceS / kWindowS);
    double refSum = 0.0, refCount = 0.0;
    for (size_t w = 0; w < refWindows && w < sums.size(); ++w)
    {
        refSum += sums[w];
        refCount += counts[w];
    }
    const double ref = refSum / refCount;
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t w = 0; w < sums.size(); ++w)
    {
        const double d = counts[w] > 0.0 ? sums[w] / counts[w] - ref : 0.0;
        if (std::fabs(d) > std::fabs(worst))
        {
            worst = d;
            worstAt = w;
        }
    }
    std::printf("  height    5-min mean against the first 10 minutes' (%+.2f m): worst %+.2f m, "
                "in minutes %zu-%zu\n",
                ref, worst, worstAt * 5, worstAt * 5 + 5);
}

double Rms(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
    {
        sum += x * x;
    }
    return v.empty() ? 0.0 : std::sqrt(sum / v.size());
}

double Percentile95(std::vector<double> v)
{
    if (v.empty())
    {
        return 0.0;
    }
    for (double& x : v)
    {
        x = std::fabs(x);
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(std::ceil(0.95 * v.size())) - 1];
}

double Median(std::vector<double> v)
{
    if (v.empty())
    {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The moving receiver's and the signal scene's figures: speed and course against the truth,
// RMC against the fix, and what the engine does while satellites are held back.
struct MotionFigures
{
    std::vector<double> speedErr;
    std::vector<double> speedErrGood; // of the fixes whose speed the engine marks as following
    std::vector<double> courseErr;    // where the truth moves faster than kCourseFromMps
    u32 rmcCompared = 0, rmcDisagree = 0;
    u32 blockedReports = 0, blockedValid = 0;
    double blockedWorstM = 0.0;
    std::vector<double> refix; // s from the end of an outage to the next valid fix
    u32 noRefix = 0;
    u32 beyond50 = 0, validFixes = 0;
    bool moving = false, outages = false;
    u32 lowEstimates = 0, lowSatellites = 0, lowEnds = 0;
    double lowSigmaSum = 0.0, strongSigmaSum = 0.0;
    u32 runs = 0;

    static constexpr double kCourseFromMps = 5.0;
    static constexpr double kFarM = 50.0;
    static constexpr double kKnotMps = 1852.0 / 3600.0;
    static constexpr double kRmcSpeedKn = 0.051; // a tenth of a knot, rounded
    static constexpr double kRmcCourseDeg = 0.051;

    void add(const RunResult& run)
    {
        ++runs;
        lowEstimates += run.lowSignalEstimates;
        lowSatellites += static_cast<u32>(__builtin_popcount(run.lowSignalMask));
        lowEnds += run.lowSignalEnds;
        lowSigmaSum += run.lowSignalRangeSigmaM * run.lowSignalEstimates;
        strongSigmaSum += run.strongRangeSigmaM;
        double outageEnd = -1.0;
        bool inOutage = false;
        for (size_t i = 0; i < run.fixes.size(); ++i)
        {
            const Fix& f = run.fixes[i];
            moving |= f.trueSpeedMps > 0.0;
            if (f.valid)
            {
                ++validFixes;
                beyond50 += f.horizErrM > kFarM;
            }
            if (f.blocked)
            {
                outages = inOutage = true;
                ++blockedReports;
                blockedValid += f.valid;
                blockedWorstM = f.valid ? std::max(blockedWorstM, f.horizErrM) : blockedWorstM;
                continue;
            }
            if (inOutage)
            {
                inOutage = false;
                outageEnd = f.tS - 1.0; // the first report after the exit
            }
            if (outageEnd >= 0 && f.valid)
            {
                refix.push_back(f.tS - outageEnd);
                outageEnd = -1.0;
            }
            if (run.firstFixS < 0 || f.tS < run.firstFixS || !f.valid)
            {
                continue;
            }
            if (f.speedValid)
            {
                speedErr.push_back(f.speedErrMps);
                if (f.speedGood)
                {
                    speedErrGood.push_back(f.speedErrMps);
                }
            }
            if (f.courseValid && f.trueSpeedMps > kCourseFromMps)
            {
                courseErr.push_back(f.courseErrDeg);
            }
        }
        noRefix += outageEnd >= 0;
        // One RMC a report, in order, when the counts agree.
        if (run.rmcs.size() == run.fixes.size())
        {
            for (size_t i = 0; i < run.fixes.size(); ++i)
            {
                const Fix& f = run.fixes[i];
                const VnE2e::Rmc& r = run.rmcs[i];
                if (!f.valid || !r.valid || !f.speedValid)
                {
                    continue;
                }
                ++rmcCompared;
                const bool speedOff = std::fabs(r.speedKnots - f.speedMps / kKnotMps) > kRmcSpeedKn;
                const bool courseOff =
                    f.courseValid &&
                    (!r.courseGiven ||
                     std::fabs(std::remainder(r.courseDeg - f.courseDeg, 360.0)) > kRmcCourseDeg);
                rmcDisagree += speedOff || courseOff;
            }
        }
    }

    void print() const
    {
        if (moving)
        {
            double worst = 0.0;
            for (double c : courseErr)
            {
                worst = std::max(worst, std::fabs(c));
            }
            std::printf(
                "  motion     speed error RMS %.3f m/s (%zu fixes; %.3f m/s over the %zu whose "
                "speed "
                "follows the filter); course error above 5 m/s RMS %.2f deg, 95%% %.2f deg, worst "
                "%.2f deg (%zu fixes)\n",
                Rms(speedErr), speedErr.size(), Rms(speedErrGood), speedErrGood.size(),
                Rms(courseErr), Percentile95(courseErr), worst, courseErr.size());
            std::printf("  RMC        %u of %u sentences disagree with their fix's speed or "
                        "course\n",
                        rmcDisagree, rmcCompared);
        }
        if (outages)
        {
            double worstRefix = 0.0;
            for (double r : refix)
            {
                worstRefix = std::max(worstRefix, r);
            }
            std::printf("  outage     %u reports with every satellite held back: %u valid "
                        "(worst %.1f m); fix again after the exit: worst %.1f s, %u outages "
                        "without\n",
                        blockedReports, blockedValid, blockedWorstM, worstRefix, noRefix);
        }
        std::printf("  low signal %u valid estimates of %u satellites (a run's), range sigma mean "
                    "%.1f m against %.1f m of the strong reports; %u low-signal tracks ended\n",
                    lowEstimates, lowSatellites, lowEstimates ? lowSigmaSum / lowEstimates : 0.0,
                    runs ? strongSigmaSum / runs : 0.0, lowEnds);
        std::printf("  bounds     %u of %u valid fixes beyond %.0f m\n", beyond50, validFixes,
                    kFarM);
    }
};

// The weak and power-managed tracking's figures: what becomes of the fade scene's satellite (the
// low-signal tracker takes it, lets it go, and it is measured again soon after the fade), and
// the power save's discrete tracking (its measurements, the fixes made while it runs, and full
// power coming back).
struct TrackingFigures
{
    u32 fadeRuns = 0, fadeTaken = 0, fadeDropped = 0, fadeNotAgain = 0;
    std::vector<double> fadeAgain; // s from the fade's end to the satellite's next measurement
    u32 saveRuns = 0, saveBack = 0, saveReports = 0, saveValid = 0;
    double saveUsedSum = 0.0;
    u32 discrete = 0, dualDiscrete = 0;

    static constexpr double kFadeAgainS = 20.0;

    void add(const RunResult& run)
    {
        discrete += run.discreteMeasurements;
        dualDiscrete += run.dualDiscreteMeasurements;
        addFade(run);
        bool saved = false, back = false;
        for (const Fix& f : run.fixes)
        {
            back |= saved && !f.powerSave;
            saved |= f.powerSave;
            if (f.powerSave)
            {
                ++saveReports;
                saveValid += f.valid;
                saveUsedSum += f.valid ? f.used : 0;
            }
        }
        saveRuns += saved;
        saveBack += back;
    }

    void addFade(const RunResult& run)
    {
        if (run.fadedPrn == 0 || run.fadeEndS < 0)
        {
            return;
        }
        ++fadeRuns;
        const u32 bit = 1u << (run.fadedPrn - 1);
        fadeTaken += (run.lowSignalMask & bit) != 0;
        bool dropped = false;
        double again = -1.0;
        for (const Fix& f : run.fixes)
        {
            const bool measured = (f.measuredMask & bit) != 0;
            dropped |= !measured && f.tS >= run.fadeStartS && f.tS < run.fadeEndS;
            if (measured && f.tS >= run.fadeEndS && again < 0)
            {
                again = f.tS - run.fadeEndS;
            }
        }
        fadeDropped += dropped;
        if (again < 0)
        {
            ++fadeNotAgain;
        }
        else
        {
            fadeAgain.push_back(again);
        }
    }

    void print() const
    {
        if (fadeRuns)
        {
            double worst = 0.0;
            u32 late = 0;
            for (double a : fadeAgain)
            {
                worst = std::max(worst, a);
                late += a > kFadeAgainS;
            }
            std::printf(
                "  fade       the faded satellite in %u runs: taken by the low-signal tracker "
                "in %u, let go in %u, measured again after the fade: worst %.1f s, %u "
                "later than %.0f s, %u never\n",
                fadeRuns, fadeTaken, fadeDropped, worst, late, kFadeAgainS, fadeNotAgain);
        }
        if (saveRuns || discrete || dualDiscrete)
        {
            std::printf(
                "  power save %u runs save power, %u of them back at full power; %u reports "
                "in power save, %u valid with %.1f satellites used; discrete tracking "
                "measurements %u, two-satellite %u\n",
                saveRuns, saveBack, saveReports, saveValid,
                saveValid ? saveUsedSum / saveValid : 0.0, discrete, dualDiscrete);
        }
    }
};

// Everything over the seeds of one start kind.
struct Summary
{
    std::vector<double> ttff;
    u32 noFix = 0;
    std::vector<double> horiz, vert;
    double worstHoriz = 0.0, worstVert = 0.0; // of any valid fix
    double measuredSum = 0.0, usedSum = 0.0;
    u32 epochsAfterFix = 0;
    std::vector<double> epochCpu;
    double simulatedS = 0.0, totalCpuS = 0.0;
    std::vector<std::string> errors;
    MotionFigures motion;
    TrackingFigures tracking;

    void add(const RunResult& run)
    {
        motion.add(run);
        tracking.add(run);
        simulatedS += run.simulatedS;
        totalCpuS += run.totalCpuS;
        if (!run.error.empty())
        {
            errors.push_back(run.error);
        }
        if (run.firstFixS < 0)
        {
            ++noFix;
        }
        else
        {
            ttff.push_back(run.firstFixS);
        }
        for (const Fix& f : run.fixes)
        {
            epochCpu.push_back(f.engineCpuS);
            if (run.firstFixS < 0 || f.tS < run.firstFixS)
            {
                continue;
            }
            ++epochsAfterFix;
            measuredSum += f.measured;
            usedSum += f.used;
            if (f.valid)
            {
                horiz.push_back(f.horizErrM);
                vert.push_back(f.vertErrM);
                worstHoriz = std::max(worstHoriz, f.horizErrM);
                worstVert = std::max(worstVert, std::fabs(f.vertErrM));
            }
        }
    }

    void print(const char* name) const
    {
        printFirstFix(name);
        motion.print();
        tracking.print();
    }

    void printFirstFix(const char* name) const
    {
        double mean = 0.0, worst = 0.0;
        for (double t : ttff)
        {
            mean += t;
            worst = std::max(worst, t);
        }
        mean = ttff.empty() ? 0.0 : mean / ttff.size();
        std::printf("%s: %zu runs with a fix, %u without\n", name, ttff.size(), noFix);
        std::printf("  first fix  mean %.1f s, median %.1f s, worst %.1f s\n", mean, Median(ttff),
                    worst);
        std::printf("  accuracy   %zu fixes: horizontal RMS %.2f m, 95%% %.2f m; vertical RMS %.2f "
                    "m, 95%% %.2f m\n",
                    horiz.size(), Rms(horiz), Percentile95(horiz), Rms(vert), Percentile95(vert));
        std::printf("  worst valid fix %.2f m horizontal, %.2f m vertical\n", worstHoriz,
                    worstVert);
        const double n = epochsAfterFix ? epochsAfterFix : 1;
        std::printf("  satellites measured %.1f, used %.1f an epoch after the first fix\n",
                    measuredSum / n, usedSum / n);
        double cpuSum = 0.0, cpuMax = 0.0;
        for (double c : epochCpu)
        {
            cpuSum += c;
            cpuMax = std::max(cpuMax, c);
        }
        const double cpuMean = epochCpu.empty() ? 0.0 : cpuSum / epochCpu.size();
        std::printf("  engine     per epoch mean %.1f us, largest %.1f us: %.0f epochs per CPU "
                    "second\n",
                    cpuMean * 1e6, cpuMax * 1e6, cpuMean > 0 ? 1.0 / cpuMean : 0.0);
        std::printf("  speed      %.0f simulated seconds per CPU second (engine and simulator)\n",
                    totalCpuS > 0 ? simulatedS / totalCpuS : 0.0);
        for (const std::string& e : errors)
        {
            std::printf("  failed run: %s\n", e.c_str());
        }
    }
};

bool ParseStarts(const std::string& list, std::vector<StartKind>* out)
{
    out->clear();
    for (size_t at = 0; at <= list.size();)
    {
        size_t comma = list.find(',', at);
        comma = comma == std::string::npos ? list.size() : comma;
        StartKind k;
        if (!VnE2e::ParseStart(list.substr(at, comma - at), &k))
        {
            return false;
        }
        out->push_back(k);
        at = comma + 1;
    }
    return !out->empty();
}

// Comma-separated numbers, each not negative; false when one is not.
bool ParseNumbers(const std::string& list, std::vector<double>* out, char sep = ',')
{
    out->clear();
    for (size_t at = 0; at <= list.size();)
    {
        size_t comma = list.find(sep, at);
        comma = comma == std::string::npos ? list.size() : comma;
        const std::string one = list.substr(at, comma - at);
        char* end = nullptr;
        const double v = std::strtod(one.c_str(), &end);
        if (one.empty() || *end != '\0' || !(v >= 0.0))
        {
            return false;
        }
        out->push_back(v);
        at = comma + 1;
    }
    return !out->empty();
}

// The options of a line fault; false when the argument at i is none of them.
bool ParseLineArg(const std::vector<std::string>& a, size_t& i, Options* o, bool* ok)
{
    if (i + 1 >= a.size())
    {
        return false;
    }
    VnE2e::Scenario& s = o->scenario;
    const std::string& v = a[i + 1];
    std::vector<double> n;
    *ok = ParseNumbers(v, &n);
    if (a[i] == "--silence" || a[i] == "--noise")
    {
        VnE2e::LineFault f;
        f.kind =
            a[i] == "--silence" ? VnE2e::LineFaultKind::kSilence : VnE2e::LineFaultKind::kNoise;
        f.afterFirstFixS = 0.0;
        f.lengthS = *ok ? n[0] : 0.0;
        s.lineFaults.assign(1, f);
        o->faultLengthsS = n;
    }
    else if (a[i] == "--fault-after" || a[i] == "--fault-at")
    {
        *ok = *ok && n.size() == 1 && !s.lineFaults.empty();
        if (*ok)
        {
            const bool after = a[i] == "--fault-after";
            s.lineFaults[0].afterFirstFixS = after ? n[0] : -1.0;
            s.lineFaults[0].atS = after ? -1.0 : n[0];
        }
    }
    else if (a[i] == "--latency")
    {
        *ok = *ok && n.size() == 1;
        s.lineLatencyMs = *ok ? static_cast<u32>(n[0]) : 0u;
    }
    else if (a[i] == "--phases")
    {
        *ok = ParseNumbers(v, &n, ':') && n.size() == 3 && n[2] > 0.0 && n[1] >= n[0];
        o->phases = *ok;
        if (*ok)
        {
            o->phaseFromS = n[0];
            o->phaseToS = n[1];
            o->phaseStepS = n[2];
        }
    }
    else if (a[i] == "--start-sows")
    {
        o->startSows = n;
    }
    else
    {
        return false;
    }
    ++i;
    return true;
}

bool ParseArgs(int argc, char** argv, Options* o)
{
    std::vector<std::string> a;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--benchmark", 11) != 0)
        {
            a.push_back(argv[i]);
        }
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        const bool more = i + 1 < a.size();
        bool ok = true;
        if (ParseLineArg(a, i, o, &ok))
        {
            if (!ok)
            {
                return false;
            }
        }
        else if (a[i] == "--starts" && more)
        {
            if (!ParseStarts(a[++i], &o->starts))
            {
                return false;
            }
        }
        else if (a[i] == "--first-seed" && more)
        {
            o->firstSeed = static_cast<u32>(std::strtoul(a[++i].c_str(), nullptr, 10));
        }
        else if (a[i] == "--seeds" && more)
        {
            o->seeds = static_cast<u32>(std::strtoul(a[++i].c_str(), nullptr, 10));
        }
        else if (a[i] == "--run" && more)
        {
            o->scenario.runS = static_cast<u32>(std::strtoul(a[++i].c_str(), nullptr, 10));
        }
        else if (a[i] == "--nav" && more)
        {
            o->scenario.navPath = a[++i];
        }
        else if (a[i] == "--freq-aid" && more)
        {
            o->scenario.freqAidUncPpb = static_cast<u16>(std::strtoul(a[++i].c_str(), nullptr, 10));
        }
        else if (a[i] == "--trajectory" && more)
        {
            o->scenario.trajectory = a[++i];
        }
        else if (a[i] == "--signals" && more)
        {
            o->scenario.signals = a[++i];
        }
        else if (a[i] == "--front-end" && more)
        {
            o->scenario.rfType = static_cast<u32>(std::strtoul(a[++i].c_str(), nullptr, 10));
        }
        else if (a[i] == "--sensors")
        {
            o->scenario.sensors = true;
        }
        else if (a[i] == "--power-save")
        {
            o->scenario.powerSave = true;
        }
        else if (a[i] == "--scenarios")
        {
            o->scenarios = true;
        }
        else if (a[i] == "--epochs")
        {
            o->epochs = true;
        }
        else if (a[i] == "--sweep")
        {
            o->sweep = true;
        }
        else if (a[i] == "--motion-sweep")
        {
            o->motionSweep = true;
        }
        else if (a[i] == "--start-sow" && more)
        {
            char* end = nullptr;
            o->scenario.startSow = std::strtod(a[++i].c_str(), &end);
            if (*end != '\0' || !(o->scenario.startSow >= 0.0 && o->scenario.startSow < 604800.0))
            {
                return false;
            }
        }
        else if (a[i] == "--log" && more)
        {
            o->logPrefix = a[++i];
        }
        else if (a[i] == "--truth" && i + 3 < a.size())
        {
            for (int k = 0; k < 3; ++k)
            {
                o->scenario.truthEcef[k] = std::strtod(a[++i].c_str(), nullptr);
            }
        }
        else
        {
            return false;
        }
    }
    return o->seeds > 0 && o->scenario.runS > 0 && (!o->phases || !o->faultLengthsS.empty());
}

std::string LogPath(const Options& o, StartKind kind, u32 seed, const std::string& at)
{
    return o.logPrefix.empty()
               ? std::string()
               : o.logPrefix + VnE2e::StartName(kind) + at + "-" + std::to_string(seed) + ".log";
}

// Every start time of the navigation file's day, each start kind, each seed: a summary per start
// kind over the whole sweep and the runs that missed their bounds. 1 when any run missed.
int Sweep(const Options& o)
{
    const std::vector<double> starts = VnE2e::SweepStarts(o.scenario.navPath);
    if (starts.empty())
    {
        std::fprintf(stderr, "engine_e2e_bench: no ephemeris in %s\n", o.scenario.navPath.c_str());
        return 2;
    }
    std::printf("sweep: %zu start times from %s to %s, seeds %u-%u, %u s each\n", starts.size(),
                VnE2e::ClockOf(starts.front()).c_str(), VnE2e::ClockOf(starts.back()).c_str(),
                o.firstSeed, o.firstSeed + o.seeds - 1, o.scenario.runS);
    int status = 0;
    for (StartKind kind : o.starts)
    {
        Summary sum;
        std::vector<std::string> misses;
        u32 runs = 0;
        for (double sow : starts)
        {
            for (u32 seed = o.firstSeed; seed < o.firstSeed + o.seeds; ++seed)
            {
                Scenario s = o.scenario;
                s.start = kind;
                s.seed = seed;
                s.startSow = sow;
                s.logPath = LogPath(o, kind, seed, "-" + VnE2e::ClockOf(sow));
                const RunResult run = VnE2e::RunScenario(s);
                sum.add(run);
                ++runs;
                const std::string miss = VnE2e::SweepMiss(run, kind);
                if (!miss.empty())
                {
                    misses.push_back(VnE2e::ClockOf(sow) + " seed " + std::to_string(seed) + ": " +
                                     miss);
                }
                if (o.epochs)
                {
                    PrintEpochs(run);
                }
            }
            std::fflush(stdout);
        }
        std::printf("%s over the sweep: %.0f%% of %u runs fix (bound %.0f s)\n",
                    VnE2e::StartName(kind), runs ? 100.0 * sum.ttff.size() / runs : 0.0, runs,
                    VnE2e::SweepFirstFixBoundS(kind));
        sum.print(VnE2e::StartName(kind));
        std::printf("  %zu runs missed their bounds%s\n", misses.size(), misses.empty() ? "" : ":");
        for (const std::string& m : misses)
        {
            std::printf("    %s\n", m.c_str());
        }
        status |= misses.empty() && sum.errors.empty() ? 0 : 1;
    }
    return status;
}

// ---- The motion sweep ----------------------------------------------------------------------

// The moving and blocked scenarios, each a hot start: --motion-sweep runs every row, --scenarios
// those with a quick name. A new scenario is one row. "file" runs a drive written to a
// trajectory file (kFileDrive).
const Named kMotionScenarios[] = {
    {"circle", "circle", "open", 300, false, false, "circle"},
    {"urban", "urban", "open", 300, false, false},
    {"file", "file", "open", 300, false, false},
    {"tunnel", "circle", "tunnel:60:30", 150, false, false, "tunnel"},
    // The urban drive stands at its start, where dead reckoning calibrates its sensors.
    {"tunnel-sensors", "urban", "tunnel:60:30", 150, true, false, "tunnel-sensors"},
    {"canyon", "urban", "canyon", 300, false, false, "canyon"},
    {"canyon-sensors", "urban", "canyon", 300, true, false},
    {"fade-standing", "static", "fade:30", 180, false, false, "fade"},
    {"fade-moving", "circle", "fade:30", 180, false, false},
    // Long enough for the power save's refresh to bring full power back.
    {"power-save", "static", "open", 420, false, true},
};
const u32 kMotionStartTimes = 6; // spread over the day's sweep starts
// The file's drive: the urban drive of this seed sampled each second, places only (the file's
// reader takes the velocities from the neighbours), for longer than any run.
const u32 kFileDriveSeed = 7;
const double kFileDriveS = 400.0;
// The sweep's bounds and what counts as right.
const double kSpeedRightMps = 0.5;
const double kCourseRightDeg = 8.0;
const double kRefixBoundS = 3.0;

// The drive of kFileDriveSeed as an ECEF trajectory file at path; false when it cannot be written.
bool WriteFileDrive(const double truthEcef[3], const std::string& path)
{
    const std::unique_ptr<VnChipSim::Trajectory> drive =
        VnChipSim::Trajectory::Urban(truthEcef, kFileDriveSeed);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
    {
        return false;
    }
    std::fprintf(f, "# the urban drive of seed %u, each second\necef\n", kFileDriveSeed);
    for (double t = 0.0; t <= kFileDriveS; t += 1.0)
    {
        const VnChipSim::ReceiverState s = drive->at(t);
        std::fprintf(f, "%.1f %.4f %.4f %.4f\n", t, s.pos[0], s.pos[1], s.pos[2]);
    }
    return std::fclose(f) == 0;
}

// One scenario's figures over the sweep: every valid fix against the bounds, speed and course
// over the fixes that report them known, and the first fix after each outage.
struct MotionRow
{
    u32 runs = 0, failed = 0, noFix = 0;
    u32 valid = 0, beyondH = 0, beyondV = 0;
    double worstH = 0.0, worstV = 0.0;
    std::vector<double> horiz, speedErr, courseErr;
    u32 speedUnknown = 0, courseUnknown = 0; // valid fixes that say so
    std::vector<double> refix;
    u32 refixLate = 0, noRefix = 0, exitWrong = 0; // first fixes after an exit
    u32 lowEstimates = 0, lowRuns = 0;             // runs whose faded satellite the tracker took
    TrackingFigures tracking; // the faded satellite's return, the power save's discrete tracking

    void add(const RunResult& run)
    {
        ++runs;
        tracking.add(run);
        failed += !run.error.empty();
        noFix += run.firstFixS < 0;
        lowEstimates += run.lowSignalEstimates;
        lowRuns += run.fadedPrn && (run.lowSignalMask >> (run.fadedPrn - 1) & 1u);
        bool inOutage = false;
        double exitS = -1.0;
        for (const Fix& f : run.fixes)
        {
            if (f.blocked)
            {
                inOutage = true;
                continue;
            }
            if (inOutage)
            {
                inOutage = false;
                exitS = f.tS - 1.0;
            }
            if (!f.valid)
            {
                continue;
            }
            addFix(f);
            if (exitS >= 0)
            {
                refix.push_back(f.tS - exitS);
                refixLate += f.tS - exitS > kRefixBoundS;
                exitWrong += wrong(f);
                exitS = -1.0;
            }
        }
        noRefix += exitS >= 0 || inOutage;
    }

    void addFix(const Fix& f)
    {
        ++valid;
        beyondH += f.horizErrM > VnE2e::kEverHorizM;
        beyondV += std::fabs(f.vertErrM) > VnE2e::kEverVertM;
        worstH = std::max(worstH, f.horizErrM);
        worstV = std::max(worstV, std::fabs(f.vertErrM));
        horiz.push_back(f.horizErrM);
        speedUnknown += !f.speedValid;
        courseUnknown += !f.courseValid;
        if (f.speedValid)
        {
            speedErr.push_back(f.speedErrMps);
        }
        if (f.courseValid && f.trueSpeedMps > MotionFigures::kCourseFromMps)
        {
            courseErr.push_back(f.courseErrDeg);
        }
    }

    // A speed or course reported known and not right.
    static bool wrong(const Fix& f)
    {
        return (f.speedValid && std::fabs(f.speedErrMps) > kSpeedRightMps) ||
               (f.courseValid && f.trueSpeedMps > MotionFigures::kCourseFromMps &&
                std::fabs(f.courseErrDeg) > kCourseRightDeg);
    }

    void print(const char* name) const
    {
        std::printf("%-15s %4u %4u %6u %5u %5u %7.1f %6.1f %6.2f %6.3f %6u %6.2f %6u", name, runs,
                    noFix, valid, beyondH, beyondV, worstH, worstV, Rms(horiz), Rms(speedErr),
                    speedUnknown, Rms(courseErr), courseUnknown);
        if (!refix.empty() || noRefix)
        {
            double worst = 0.0;
            for (double r : refix)
            {
                worst = std::max(worst, r);
            }
            std::printf("  refix worst %.1f s, %u late, %u none, %u wrong", worst, refixLate,
                        noRefix, exitWrong);
        }
        if (lowEstimates)
        {
            std::printf("  low signal: faded one taken in %u runs, %u estimates", lowRuns,
                        lowEstimates);
        }
        std::printf("%s\n", failed ? "  FAILED RUNS" : "");
        tracking.print();
    }
};

// Every motion scenario over the seeds and kMotionStartTimes start times of the navigation
// file's day; 1 when a run failed or a valid fix lies beyond the sweep's outer bounds.
int MotionSweep(const Options& o)
{
    const std::vector<double> all = VnE2e::SweepStarts(o.scenario.navPath);
    if (all.size() < kMotionStartTimes)
    {
        std::fprintf(stderr, "engine_e2e_bench: no day of ephemerides in %s\n",
                     o.scenario.navPath.c_str());
        return 2;
    }
    std::vector<double> starts;
    for (u32 i = 0; i < kMotionStartTimes; ++i)
    {
        starts.push_back(all[i * all.size() / kMotionStartTimes]);
    }
    char path[] = "/tmp/engine_e2e_bench_drive_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || close(fd) != 0 || !WriteFileDrive(o.scenario.truthEcef, path))
    {
        std::fprintf(stderr, "engine_e2e_bench: cannot write the drive's file %s\n", path);
        return 2;
    }
    std::printf("motion sweep: seeds %u-%u, starts", o.firstSeed, o.firstSeed + o.seeds - 1);
    for (double sow : starts)
    {
        std::printf(" %s", VnE2e::ClockOf(sow).c_str());
    }
    std::printf("; hot starts. Bounds: no valid fix beyond %.0f m H or %.0f m V; speed right "
                "within %.1f m/s, course within %.0f deg above %.0f m/s; a fix again within %.0f "
                "s of an exit\n",
                VnE2e::kEverHorizM, VnE2e::kEverVertM, kSpeedRightMps, kCourseRightDeg,
                MotionFigures::kCourseFromMps, kRefixBoundS);
    std::printf("%-15s %4s %4s %6s %5s %5s %7s %6s %6s %6s %6s %6s %6s\n", "scenario", "runs",
                "nofx", "valid", ">30H", ">50V", "worstH", "worstV", "H RMS", "spdRMS", "spd?",
                "crsRMS", "crs?");
    int status = 0;
    for (const Named& n : kMotionScenarios)
    {
        MotionRow row;
        for (double sow : starts)
        {
            for (u32 seed = o.firstSeed; seed < o.firstSeed + o.seeds; ++seed)
            {
                Scenario s = o.scenario;
                s.start = StartKind::kHot;
                s.seed = seed;
                s.startSow = sow;
                s.trajectory = std::strcmp(n.trajectory, "file") == 0 ? path : n.trajectory;
                s.signals = n.signals;
                s.runS = n.runS;
                s.sensors = n.sensors;
                s.powerSave = n.powerSave;
                s.logPath = LogPath(o, StartKind::kHot, seed,
                                    std::string("-") + n.name + "-" + VnE2e::ClockOf(sow));
                const RunResult run = VnE2e::RunScenario(s);
                row.add(run);
                if (!run.error.empty())
                {
                    std::printf("  %s %s seed %u failed: %s\n", n.name, VnE2e::ClockOf(sow).c_str(),
                                seed, run.error.c_str());
                }
                if (o.epochs)
                {
                    PrintEpochs(run);
                }
            }
        }
        row.print(n.name);
        std::fflush(stdout);
        status |= row.failed || row.beyondH || row.beyondV ? 1 : 0;
    }
    std::remove(path);
    return status;
}

} // namespace

// The filter's own solutions on one replay, warm.
int PrintReplay(const char* what, VnPeTest::ReplayRun run)
{
    VnPeTest::Replay replay(run);
    std::string error;
    if (!replay.Load(&error))
    {
        std::fprintf(stderr, "engine_e2e_bench: %s\n", error.c_str());
        return 1;
    }
    while (replay.Step())
    {
    }
    const VnPeTest::ReplayStats s =
        VnPeTest::Summarize(replay.Epochs(), replay.TruthLla(), VnPeTest::ReplaySolution::kOwn);
    std::printf("filter alone, %-28s %4u solutions: horizontal RMS %5.2f m, vertical RMS %5.2f "
                "m, vertical trend %+5.2f m/h\n",
                what, s.solutions, s.horizRms, s.vertRms, s.vertTrendMph);
    return 0;
}

// The test data's hour through the filter alone: the noise-free sky and the real observations.
int PrintFilterAlone()
{
    const Scenario scenario; // the test data's station and navigation file
    const std::string obsPath = VnPeTest::TestDataPath("rinex/07590920.05o");
    VnPeTest::ReplayRun run{obsPath,
                            scenario.navPath,
                            {scenario.truthEcef[0], scenario.truthEcef[1], scenario.truthEcef[2]},
                            true};
    int status = PrintReplay("real observations, 30-s:", run);
    // The sky's step of 1 s, and the real data's step.
    const double kSkySteps[] = {1.0, 30.0};
    for (double step : kSkySteps)
    {
        VnPeTest::RinexObsFile sky;
        std::string error;
        if (!VnPeTest::SkyObservationsOver(obsPath, scenario.navPath, scenario.truthEcef, step,
                                           &sky, &error))
        {
            std::fprintf(stderr, "engine_e2e_bench: %s\n", error.c_str());
            status = 1;
            continue;
        }
        run.observations = &sky;
        char what[64];
        std::snprintf(what, sizeof what, "noise-free sky, %.0f-s:", step);
        status |= PrintReplay(what, run);
    }
    return status;
}

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, &o))
    {
        std::fprintf(stderr, "usage: engine_e2e_bench [--starts cold,warm,hot] [--seeds N] "
                             "[--first-seed N] "
                             "[--run S] [--start-sow S] [--sweep] [--nav file] [--truth X Y Z] "
                             "[--freq-aid ppb] [--log prefix] [--epochs] "
                             "[--trajectory static|circle|urban|file] "
                             "[--signals open|tunnel|canyon|fade] [--sensors] [--scenarios] "
                             "[--motion-sweep] [--front-end 1|2] [--power-save] "
                             "[--silence S,.. | --noise S,..] [--fault-after S | --fault-at S] "
                             "[--latency ms] [--phases FROM:TO:STEP] [--start-sows S,..]\n");
        return 2;
    }
    if (o.phases)
    {
        LineSweepPlan plan;
        plan.scenario = o.scenario;
        plan.starts = o.starts;
        plan.startSows = o.startSows;
        plan.lengthsS = o.faultLengthsS;
        plan.firstSeed = o.firstSeed;
        plan.seeds = o.seeds;
        plan.fromS = o.phaseFromS;
        plan.toS = o.phaseToS;
        plan.stepS = o.phaseStepS;
        plan.verbose = o.epochs;
        return LineSweep(plan);
    }
    if (o.sweep)
    {
        return Sweep(o);
    }
    if (o.motionSweep)
    {
        return MotionSweep(o);
    }
    struct Pass
    {
        std::string name;
        StartKind kind;
        Scenario scenario;
    };
    std::vector<Pass> passes;
    for (StartKind kind : o.starts)
    {
        passes.push_back({VnE2e::StartName(kind), kind, o.scenario});
    }
    if (o.scenarios)
    {
        passes.clear();
        for (const Named& n : kMotionScenarios)
        {
            if (!n.quick)
            {
                continue;
            }
            Scenario s = o.scenario;
            s.trajectory = n.trajectory;
            s.signals = n.signals;
            s.runS = n.runS;
            s.sensors = n.sensors;
            s.powerSave = s.powerSave || n.powerSave;
            passes.push_back({n.quick, StartKind::kHot, s});
        }
    }
    int status = 0;
    for (const Pass& pass : passes)
    {
        const StartKind kind = pass.kind;
        Summary sum;
        for (u32 seed = o.firstSeed; seed < o.firstSeed + o.seeds; ++seed)
        {
            Scenario s = pass.scenario;
            s.start = kind;
            s.seed = seed;
            s.logPath = o.logPrefix.empty()
                            ? std::string()
                            : o.logPrefix + pass.name + "-" + std::to_string(seed) + ".log";
            const RunResult run = VnE2e::RunScenario(s);
            Summary one;
            one.add(run);
            std::printf(
                "%s seed %2u: first fix %6.1f s, horizontal RMS %8.2f m, vertical RMS "
                "%8.2f m (oscillator %+5d ppb, then %+.1f ppb/min; time given %+.3f s)%s%s\n",
                pass.name.c_str(), seed, run.firstFixS, Rms(one.horiz), Rms(one.vert),
                run.oscillatorPpb, run.oscillatorPpbPerMin, run.timeErrorS,
                run.error.empty() ? "" : ", failed: ", run.error.c_str());
            PrintLineFaults(run);
            PrintHeightWander(run);
            if (o.epochs)
            {
                PrintEpochs(run);
            }
            sum.add(run);
        }
        sum.print(pass.name.c_str());
        status |= sum.errors.empty() ? 0 : 1;
    }
    status |= PrintFilterAlone();
    return status;
}
