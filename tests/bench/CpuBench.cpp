// The control task's CPU benchmarks as a job's "req_bench" runs them, run by hand under Wine
// (scripts/bench win64): Dhrystone 1.1 (10000000 loops), then the calibrated double-precision
// Whetstone (about 100 s). The report lines that go to the "vnl" channel are printed here.
// Exits with 1 when Dhrystone ran too short to rate the machine.

#include "Navtask/Benchmarks.h"
#include "Navtask/Diagnostics/LogChannels.h"

#include <cstdio>

namespace
{

using namespace Vantrel::Navtask;

// The benchmarks take the HAL whose run they report; they ask nothing of it.
class NoHal : public IHalManager
{
public:
    InputStream nvRamReader() override { return {}; }
    OutputStream nvRamWriter() override { return {}; }
    InputStream xeoReader() override { return {}; }
    boost::shared_ptr<INmeaProcessor> nmeaProcessor(std::uint32_t) override { return {}; }
    void start() override {}
    bool stop() override { return true; }
    void releaseNvRam() override {}
    void releaseXeo() override {}
    std::uint32_t createNmeaProcessor(const char*) override { return NO_NMEA_PROCESSOR; }
    bool releaseNmeaProcessor(std::uint32_t) override { return false; }
    void waitForEvents(NAVTASKRL_EVENT&, std::uint32_t) override {}
    void discardNvRam() override {}
    void addTimingSample(std::uint32_t, std::uint32_t, std::int64_t) override {}
};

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

    NoHal hal;
    const int tooShort = runDhrystone(hal);
    runWhetstone(hal);
    return tooShort;
}
