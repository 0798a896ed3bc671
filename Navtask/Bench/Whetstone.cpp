// The Whetstone benchmark (H. J. Curnow and B. A. Wichmann), double precision, in R. Longbottom's
// C form with its eight timed modules, the calibration to a run of a given length and the MWIPS
// summary; clock, loop factor and run length come from the settings.

#include "Navtask/Bench/Benchmarks.h"

#include <cmath>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const char kTitle[] = "Double Precision C/C++ Whetstone Benchmark";
constexpr int kModules = 8;
// Each calibration run has five times the passes of the one before: 1, 5, 25, and so on.
constexpr int kCalibrationGrowth = 5; // passes of each calibration run over the one before
constexpr double kT = 0.49999975;     // the published constants t, t1 and t2
constexpr double kT1 = 0.50000025;
constexpr double kT2 = 2.0;
constexpr long kN1Repeats = 10; // module 1 runs ten times over and is timed per run

// One module's figures of the last run.
struct Module
{
    const char* title;
    bool floating; // MFLOPS, else MOPS
    double result;
    double seconds;
    double mflops;
    double mops;
};

// Keeps a reference to the caller's settings, so the settings must outlive it. run fills modules,
// timeUsed and check, which calibrate and reportSummary then read.
struct Whetstone
{
    const BenchSettings& settings;
    Module modules[kModules] = {
        {"N1 floating point", true, 0, 0, 0, 0},  {"N2 floating point", true, 0, 0, 0, 0},
        {"N3 if then else  ", false, 0, 0, 0, 0}, {"N4 fixed point   ", false, 0, 0, 0, 0},
        {"N5 sin,cos etc.  ", false, 0, 0, 0, 0}, {"N6 floating point", true, 0, 0, 0, 0},
        {"N7 assignments   ", false, 0, 0, 0, 0}, {"N8 exp,sqrt etc. ", false, 0, 0, 0, 0},
    };
    // Both are sums over the eight modules of the last run; run resets them before it starts.
    double timeUsed = 0;
    double check = 0;

    void run(long passes, bool report);
    void record(int index, double ops, double result, double seconds, bool report);
};

// Makes six rounds over the four elements per call; module 2 counts these as 96 operations.
void pa(double e[4], double t, double t2)
{
    for (int j = 0; j < 6; ++j)
    {
        e[0] = (e[0] + e[1] + e[2] - e[3]) * t;
        e[1] = (e[0] + e[1] - e[2] + e[3]) * t;
        e[2] = (e[0] - e[1] + e[2] + e[3]) * t;
        e[3] = (-e[0] + e[1] + e[2] + e[3]) / t2;
    }
}

// Rotates elements through j, k and l. With j = 0, k = 1, l = 2 and e1 = {1, 2, 3}, the first call
// leaves {2, 3, 2}.
void po(double e1[4], long j, long k, long l)
{
    e1[j] = e1[k];
    e1[k] = e1[l];
    e1[l] = e1[j];
}

// Mixes x, y and z through the caller's pointers; module 6 counts six operations per call.
void p3(double* x, double* y, double* z, double t, double t1, double t2)
{
    *x = *y;
    *y = *z;
    *x = t * (*x + *y);
    *y = t1 * (*x + *y);
    *z = (*x + *y) / t2;
}

// Adds the module's result to check and its time to timeUsed, then derives the rate as operations
// per microsecond.
void Whetstone::record(int index, double ops, double result, double seconds, bool report)
{
    Module& m = modules[index];
    check += result;
    timeUsed += seconds;
    m.result = result;
    m.seconds = seconds;
    // Zero seconds, as a coarse clock can show, yields a rate of 0 instead of a division by zero.
    // For example, 192000 operations in 0.01 s give 19.2.
    const double rate = seconds > 0 ? ops / (1000000.0 * seconds) : 0;
    m.mflops = m.floating ? rate : 0;
    m.mops = m.floating ? 99999 : rate;
    if (!report)
    {
        return;
    }
    if (m.floating)
    {
        benchPrint("%s %24.17f     %9.3f          %9.3f\n", m.title, m.result, m.mflops, m.seconds);
    }
    else
    {
        benchPrint("%s %24.17f               %9.3f%9.3f\n", m.title, m.result, m.mops, m.seconds);
    }
}

// The eight modules once over the given passes.
void Whetstone::run(long xtra, bool report)
{
    // The loop counts scale with the loop factor; the default of 100 gives n1 = 1200 up to n6 =
    // 89900.
    const long x100 = settings.whetstoneX100;
    const long n1 = 12 * x100, n2 = 14 * x100, n3 = 345 * x100, n4 = 210 * x100;
    const long n5 = 32 * x100, n6 = 899 * x100, n7 = 616 * x100, n8 = 93 * x100;
    double t = kT;
    const double t0 = t;
    double e1[4] = {1.0, -1.0, -1.0, -1.0};
    timeUsed = 0;
    check = 0;

    // Module 1: array elements.
    double start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n1 * kN1Repeats; ++i)
        {
            e1[0] = (e1[0] + e1[1] + e1[2] - e1[3]) * t;
            e1[1] = (e1[0] + e1[1] - e1[2] + e1[3]) * t;
            e1[2] = (e1[0] - e1[1] + e1[2] + e1[3]) * t;
            e1[3] = (-e1[0] + e1[1] + e1[2] + e1[3]) * t;
        }
        // t alternates between kT and 1 - kT (0.50000025) from pass to pass, and is restored after
        // the module.
        t = 1.0 - t;
    }
    t = t0;
    // The inner loop runs n1 * 10 times per pass. Both the count of n1 * 16 operations and the
    // reported time cover only one tenth of that work.
    record(0, double(n1 * 16) * xtra, e1[3], (benchSeconds(settings) - start) / kN1Repeats, report);

    // Module 2: array as parameter.
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n2; ++i)
        {
            pa(e1, t, kT2);
        }
        t = 1.0 - t;
    }
    t = t0;
    record(1, double(n2 * 96) * xtra, e1[3], benchSeconds(settings) - start, report);

    // Module 3: conditional jumps.
    long j = 1;
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n3; ++i)
        {
            // j alternates in each iteration: 1 becomes 0 and 0 becomes 1. After the even n3 of
            // the default factor, j is back to 1.
            j = j == 1 ? 2 : 3;
            j = j > 2 ? 0 : 1;
            j = j < 1 ? 1 : 0;
        }
    }
    record(2, double(n3 * 3) * xtra, double(j), benchSeconds(settings) - start, report);

    // Module 4: integer arithmetic.
    j = 1;
    long k = 2, l = 3;
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n4; ++i)
        {
            // From j = 1, k = 2, l = 3, the three lines give back 1, 2 and 3. The indices l - 2
            // and k - 2 therefore stay 1 and 0, and both elements become 6.
            j = j * (k - j) * (l - k);
            k = l * k - (l - j) * k;
            l = (l - k) * (k + j);
            e1[l - 2] = double(j + k + l);
            e1[k - 2] = double(j * k * l);
        }
    }
    record(3, double(n4 * 15) * xtra, e1[0] + e1[1], benchSeconds(settings) - start, report);

    // Module 5: trigonometric functions.
    double x = 0.5, y = 0.5;
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        // Starts at 1, so each pass runs n5 - 1 iterations, while the operation count taken is n5
        // * 26.
        for (long i = 1; i < n5; ++i)
        {
            x = t * std::atan(kT2 * std::sin(x) * std::cos(x) /
                              (std::cos(x + y) + std::cos(x - y) - 1.0));
            y = t * std::atan(kT2 * std::sin(y) * std::cos(y) /
                              (std::cos(x + y) + std::cos(x - y) - 1.0));
        }
        t = 1.0 - t;
    }
    t = t0;
    record(4, double(n5 * 26) * xtra, y, benchSeconds(settings) - start, report);

    // Module 6: procedure calls.
    x = 1.0;
    y = 1.0;
    double z = 1.0;
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n6; ++i)
        {
            p3(&x, &y, &z, t, kT1, kT2);
        }
    }
    record(5, double(n6 * 6) * xtra, z, benchSeconds(settings) - start, report);

    // Module 7: array references.
    j = 0;
    k = 1;
    l = 2;
    e1[0] = 1.0;
    e1[1] = 2.0;
    e1[2] = 3.0;
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n7; ++i)
        {
            po(e1, j, k, l);
        }
    }
    record(6, double(n7 * 3) * xtra, e1[2], benchSeconds(settings) - start, report);

    // Module 8: standard functions.
    x = 0.75;
    start = benchSeconds(settings);
    for (long ix = 0; ix < xtra; ++ix)
    {
        for (long i = 0; i < n8; ++i)
        {
            // Each step raises x to the power 1 / (2 * kT1), just under 1, so x stays close to
            // 0.75.
            x = std::sqrt(std::exp(std::log(x) / kT1));
        }
    }
    record(7, double(n8 * 4) * xtra, x, benchSeconds(settings) - start, report);
}

// Runs of 1, 5, 25, ... passes until one takes longer than the shortest rated run; the passes
// that make the measured run last the wanted time.
long calibrate(Whetstone& w)
{
    // At most kCalibrationRuns runs are made, so passes tops out at 5 to the ninth, which is
    // 1953125.
    long passes = 1;
    for (int run = 0; run < kCalibrationRuns; ++run)
    {
        w.run(passes, false);
        benchPrint("%11.2f Seconds %10.0lf   Passes (x 100)\n", w.timeUsed, double(passes));
        if (w.timeUsed > kShortestRatedRun || run + 1 == kCalibrationRuns)
        {
            break;
        }
        passes *= kCalibrationGrowth;
    }
    // A clock that never advanced leaves no rate to scale by, so the last run's passes are
    // returned.
    if (w.timeUsed <= 0)
    {
        return passes;
    }
    // Scales the last run to the wanted length: 25 passes in 2.5 s, with 100 s wanted, give 1000
    // passes. At least 1 is returned.
    const long measured = static_cast<long>(w.settings.whetstoneSeconds * passes / w.timeUsed);
    return measured < 1 ? 1 : measured;
}

void reportSummary(Whetstone& w, long passes)
{
    const double x100 = double(w.settings.whetstoneX100);
    // A clock that never moved rates nothing.
    const double mwips = w.timeUsed > 0 ? passes * x100 / (10 * w.timeUsed) : 0;
    benchPrint("\n");
    benchPrint("%s%39.3f%20.3f\n\n", "MWIPS           ", mwips, w.timeUsed);
    // check sums the modules' results, so a zero sum is reported as a wrong answer.
    if (w.check == 0)
    {
        benchPrint("Wrong answer  ");
    }
    const Module* m = w.modules;
    benchPrint("Results  to  load  to  spreadsheet   "
               "   MWIPS   Mflops1   Mflops2   Mflops3   Cosmops   Expmops  Fixpmops"
               "    Ifmops    Eqmops\n");
    // The module indices are read out of order to match the header: N1, N2, N6, N5, N8, N4, N3,
    // N7.
    benchPrint("Results  to  load  to  spreadsheet    %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f"
               " %9.3f %9.3f\n\n",
               mwips, m[0].mflops, m[1].mflops, m[5].mflops, m[4].mops, m[7].mops, m[3].mops,
               m[2].mops, m[6].mops);
}

} // namespace

void runWhetstone(const BenchSettings& settings)
{
    // Binds the settings by reference; the modules start from their table values.
    Whetstone w{settings};
    benchPrint("\n");
    benchPrint("##########################################\n");
    benchPrint("%s\n", kTitle);
    benchPrint("Calibrate\n");
    // Calibration runs print no module lines, only each run's time and pass count.
    const long passes = calibrate(w);
    benchPrint("\nUse %d  passes (x 100)\n", static_cast<int>(passes));
    benchPrint("\n          %s\n", kTitle);
    benchPrint("\n\n");
    benchPrint("Loop content                   Result                MFLOPS      MOPS   "
               "Seconds\n\n");
    // The measured run overwrites modules, timeUsed and check, which reportSummary then reads.
    w.run(passes, true);
    reportSummary(w, passes);
}

} // namespace Navtask
} // namespace Vantrel
