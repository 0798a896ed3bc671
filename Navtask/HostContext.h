#pragma once

// The control task's one host record. Only the job-file part is here so far: the job text and
// name, the records the parse fills and the parser's own state.

#include "Navtask/Hal/HalSettings.h"
#include "Navtask/JobConfig/JobConfig.h"
#include "Navtask/JobConfig/JobParserState.h"
#include "Navtask/TaskList.h"

#include <string>
#include <string_view>

namespace Vantrel
{
namespace Navtask
{

struct HostContext
{
    std::string_view jobText;           // the whole job file; the parser reads it
    std::string traceName = "XML CFG";  // the file name that report lines give
    std::string jobName;                // the job to load; empty loads none
    HalSettings* halSettings = nullptr; // the HAL manager, by the address of its settings
    TaskRunner* taskRunner = nullptr;   // the task list the job fills; null keeps no tasks
    JobConfig jobConfig;
    JobParserState jobParser;
};

} // namespace Navtask
} // namespace Vantrel
