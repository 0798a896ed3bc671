// The control task's CPU benchmarks as a job's "req_bench" runs them, run by hand under Wine
// (scripts/bench win64): Dhrystone 1.1 (10000000 loops), then the calibrated double-precision
// Whetstone (about 100 s). The report lines that go to the "vnl" channel are printed here.
// Exits with 1 when Dhrystone ran too short to rate the machine.

#include "Navtask/Bench/Benchmarks.h"
#include "Navtask/Diagnostics/LogChannels.h"

#include <cstdio>

namespace
{

using namespace Vantrel::Navtask;

void printText(const std::wstring& text)
{
    std::fputws(text.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    using namespace Vantrel;
    Logging::Kit& kit = Logging::Kit::instance();
    kit.reset();
    vnlLog();
    kit.setLevel("*", Logging::levelOff);
    kit.setLevel("vnl", LogLevel::info);
    kit.addDestination("vnl", 100, &printText);
    kit.endStartupCache();

    const int tooShort = runDhrystone();
    runWhetstone();
    return tooShort;
}
