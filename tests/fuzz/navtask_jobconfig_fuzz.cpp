// The job file is outside input: whatever it holds, the parser stays within the text and its
// records, and ends with a status. Input: any bytes, parsed as the job "field" with traces on,
// so every report and trace line is formatted too.
#include "Navtask/JobConfig/JobParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Vantrel::Navtask;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto hal = std::make_unique<HalSettings>();
    static const auto runner = std::make_unique<TaskRunner>();
    std::string text(reinterpret_cast<const char*>(data), size);

    HostContext context;
    context.halSettings = hal.get();
    context.taskRunner = runner.get();
    context.jobParser.output = [](const std::string&) {};
    context.jobParser.halValueSink = [](const std::string&, const std::string&) {};
    resetParser(context, 0);
    context.jobText = text;
    context.jobName = "field";
    parseJobText(context);

    if (runner->taskCount < 0 || runner->taskCount > kMaxTasks)
    {
        std::abort();
    }
    for (const JobTask& task : runner->tasks)
    {
        if (task.asstCount > kMaxAsstItems || task.requestCount > kMaxTaskRequests)
        {
            std::abort();
        }
    }
    return 0;
}
