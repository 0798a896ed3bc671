// The CPU benchmarks with a scripted clock and small loop counts: the abort text of a short
// Dhrystone run, the reported figures and their formats, Whetstone's calibration rule and its
// MWIPS with a clock that never moves.

#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/Bench/Benchmarks.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace
{

using namespace RequestFakes;

// A clock that reads the given times in turn, then stays at the last.
boost::function<double()> readings(std::vector<double> times)
{
    auto next = boost::make_shared<std::size_t>(0);
    return [times, next]
    {
        double t = times[std::min(*next, times.size() - 1)];
        ++*next;
        return t;
    };
}

// A clock that advances by each step in turn on every read, then by the last step.
boost::function<double()> stepping(std::vector<std::pair<int, double>> steps)
{
    auto state = boost::make_shared<std::pair<int, double>>(0, 0.0);
    return [steps, state]
    {
        int reads = state->first++;
        double step = steps.back().second;
        for (const auto& s : steps)
        {
            if (reads < s.first)
            {
                step = s.second;
                break;
            }
            reads -= s.first;
        }
        return state->second += step;
    };
}

class BenchmarksTest : public ::testing::Test
{
public:
    bool has(const std::wstring& text) const { return vnl.has(text); }
    VnlCapture vnl;
};

TEST_F(BenchmarksTest, DhrystoneUnderTwoSecondsAbortsWithoutARating)
{
    BenchSettings settings;
    settings.dhrystoneLoops = 1000;
    settings.seconds = readings({0, 0, 0, 1.999});
    EXPECT_EQ(1, runDhrystone(settings));
    EXPECT_EQ((std::vector<std::wstring>{L"Runtime < 2 sec. Abort run. Please re-run and enter\n",
                                         L"                 larger number of loops.\n"}),
              vnl.lines());
}

TEST_F(BenchmarksTest, DhrystoneRatesTheLoopsLessTheCostOfTwoClockReads)
{
    BenchSettings settings;
    settings.dhrystoneLoops = 1000;
    settings.seconds = readings({10, 10.5, 11, 15.5}); // 4.5 s of loops, 0.5 s of clock reads
    EXPECT_EQ(0, runDhrystone(settings));
    EXPECT_EQ((std::vector<std::wstring>{
                  L"Dhrystone( 1.1) time for 1000 passes =     4.0\n",
                  L"Register option selected?  NO\n",
                  L"This machine benchmarks at      250.0 dhrystones/second\n",
                  L"ARM MIPS rating =      0.142\n\n",
                  L"\n",
                  L"Dhrystone Benchmark, Version 1.1 (Language: C)\n",
                  L"Register option not selected.\n",
                  L"Number of loops: 1000\n",
                  L"Runtime (sec):      4.0\n",
                  L"Dhrystones/sec:      250.0\n",
                  L"ARM MIPS rating:      0.142\n",
              }),
              vnl.lines());
}

TEST_F(BenchmarksTest, WhetstoneCalibratesUntilARunTakesOverTwoSeconds)
{
    BenchSettings settings;
    settings.whetstoneX100 = 1;
    // 16 clock reads per run: the first run takes 0.8875 s, every later one 3.55 s.
    settings.seconds = stepping({{16, 0.125}, {16, 0.5}});
    runWhetstone(settings);
    EXPECT_TRUE(has(L"Calibrate\n"));
    EXPECT_TRUE(has(L"       0.89 Seconds          1   Passes (x 100)\n"));
    EXPECT_TRUE(has(L"       3.55 Seconds          5   Passes (x 100)\n"));
    EXPECT_TRUE(has(L"\nUse 140  passes (x 100)\n")); // 5 x 100 / 3.55, truncated
    EXPECT_TRUE(
        has(L"MWIPS                                             3.944               3.550\n\n"));
    EXPECT_FALSE(has(L"Wrong answer  "));
    std::vector<std::wstring> lines = vnl.lines();
    auto module =
        std::find_if(lines.begin(), lines.end(),
                     [](const std::wstring& l) { return l.rfind(L"N6 floating point", 0) == 0; });
    ASSERT_NE(lines.end(), module);
    // 899 calls of 6 operations per pass, 140 passes, in 0.5 s.
    EXPECT_NE(std::wstring::npos, module->find(L"     1.510          "));
}

TEST_F(BenchmarksTest, WhetstoneWithAFrozenClockUsesTheLastCalibrationAndRatesZero)
{
    BenchSettings settings;
    settings.whetstoneX100 = 0; // ten calibration runs, up to 5^9 passes: no work in them
    settings.seconds = [] { return 42.0; };
    runWhetstone(settings);
    std::vector<std::wstring> lines = vnl.lines();
    EXPECT_EQ(10, std::count_if(lines.begin(), lines.end(),
                                [](const std::wstring& l)
                                { return l.find(L"Passes (x 100)") != std::wstring::npos; }));
    EXPECT_TRUE(has(L"\nUse 1953125  passes (x 100)\n"));
    EXPECT_TRUE(
        has(L"MWIPS                                             0.000               0.000\n\n"));
}

TEST_F(BenchmarksTest, WhetstoneFollowsADhrystoneRunThatWasTooShort)
{
    BenchSettings settings;
    settings.dhrystoneLoops = 10;
    settings.whetstoneX100 = 0;
    settings.seconds = [] { return 1.0; };
    runCpuBenchmarks(settings);
    EXPECT_TRUE(has(L"                 larger number of loops.\n"));
    EXPECT_TRUE(has(L"Double Precision C/C++ Whetstone Benchmark\n"));
}

} // namespace
