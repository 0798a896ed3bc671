#pragma once

// The two published CPU benchmarks the control task rates its host with: Dhrystone 1.1 and the
// double-precision Whetstone with its MWIPS summary. They run on the main thread, which they
// block (about 100 s of Whetstone); the report goes to the "vnl" channel.

#include <boost/function.hpp>

#include <cstddef>

namespace Vantrel
{
namespace Navtask
{

constexpr long kDhrystoneLoops = 10000000;  // passes of one Dhrystone run
constexpr long kWhetstoneX100 = 100;        // the Whetstone loop factor: one pass is x 100
constexpr double kWhetstoneSeconds = 100.0; // what the calibrated Whetstone run should take
constexpr double kShortestRatedRun = 2.0;   // seconds: a shorter run is not rated
constexpr int kCalibrationRuns = 10;        // Whetstone calibration runs at most
constexpr std::size_t kBenchLineSize = 512; // characters of one report text

// The clock and the loop counts; the defaults are the product's.
struct BenchSettings
{
    boost::function<double()> seconds; // null: timeGetTime() / 1000.0
    long dhrystoneLoops = kDhrystoneLoops;
    long whetstoneX100 = kWhetstoneX100;
    double whetstoneSeconds = kWhetstoneSeconds;
};

// 1 when the run was too short to rate, else 0.
int runDhrystone(const BenchSettings& settings = BenchSettings());
void runWhetstone(const BenchSettings& settings = BenchSettings());
// One report text on "vnl" at the information level, as formatted (at most 511 characters).
void benchPrint(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;
// Dhrystone, then Whetstone, also when Dhrystone could not rate the machine.
void runCpuBenchmarks(const BenchSettings& settings = BenchSettings());

// The clock of the settings.
double benchSeconds(const BenchSettings& settings);

} // namespace Navtask
} // namespace Vantrel
