#pragma once

// A host context with its own HAL settings and task runner, whose report lines and additional
// "hal" values are captured.

#include "Navtask/JobConfig/JobParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

class JobParseFixture : public ::testing::Test
{
protected:
    JobParseFixture()
    {
        context.halSettings = hal.get();
        context.taskRunner = runner.get();
        context.jobParser.output = [this](const std::string& line) { lines.push_back(line); };
        context.jobParser.halValueSink = [this](const std::string& name, const std::string& value)
        { halValues.emplace_back(name, value); };
    }

    // Parses the text as the control task does: the parser reset, then one parse.
    int parse(const std::string& text, const std::string& jobName = "J", int traceLevel = -1)
    {
        jobText = text;
        resetParser(context, traceLevel);
        context.jobText = jobText;
        context.jobName = jobName;
        parseJobText(context);
        return context.jobParser.status;
    }

    // The text inside the root element.
    int parseInRoot(const std::string& body, const std::string& jobName = "J")
    {
        return parse("<vngps>" + body + "</vngps>", jobName);
    }

    // The text inside a task of the job "J".
    int parseInTask(const std::string& body)
    {
        return parseInRoot("<job id=\"J\"><task id=\"t\">" + body + "</task></job>");
    }

    const JobTask& task(int index = 0) const { return runner->tasks[index]; }
    const TaskRequestSpec& request(int index, int taskIndex = 0) const
    {
        return runner->tasks[taskIndex].requests[index];
    }

    std::string jobText;
    std::unique_ptr<HalSettings> hal = std::make_unique<HalSettings>();
    std::unique_ptr<TaskRunner> runner = std::make_unique<TaskRunner>();
    HostContext context;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> halValues;
};

} // namespace Navtask
} // namespace Vantrel
