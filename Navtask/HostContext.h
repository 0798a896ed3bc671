#pragma once

// The control task's one host record. The engine carries its address as its host data; every
// host callback and dispatch finds it there. Touched by the main thread only.

#include "Navtask/EngineLines.h"
#include "Navtask/Hal/HalSettings.h"
#include "Navtask/HostComponent.h"
#include "Navtask/JobConfig/JobConfig.h"
#include "Navtask/JobConfig/JobParserState.h"
#include "Navtask/LineSilence.h"
#include "Navtask/Requests/TaskSlot.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

struct RequestFactories;
struct TaskRunner;

constexpr std::size_t kMaxJobNameLength = 1024; // characters of the job name kept

// The main loop's result, the process's exit code.
enum MainLoopResult : std::uint32_t
{
    LOOP_QUIT = 0,         // a quit ended the loop
    LOOP_ENGINE_ABORT = 1, // the chip died or the HAL would not start
    LOOP_NO_CONTEXT = 2,   // the HAL or the engine could not be made; also an engine assertion
    LOOP_FAILURE = 3,      // a fatal HAL event or another failure caught in a dispatch
};

struct HostContext
{
    std::string_view jobText;           // the whole job file; the parser reads it
    std::string traceName = "XML CFG";  // the file name that report lines give
    std::string jobName;                // the job to load; empty loads none
    HalSettings* halSettings = nullptr; // owns the HAL manager, by the address of its settings
    bool nvWriteOpen = false;           // an NV write stream is open
    TaskRunner* taskRunner = nullptr;   // the task list the job fills; null keeps no tasks
    std::uint16_t componentCount = 0;
    HostComponent components[kMaxComponents] = {};
    void* componentInstances[kMaxComponents] = {};
    std::uint32_t timeoutMs = 100;  // the next wait's time-out, from the engine's wake-up call
    std::uint32_t nvIgnoreMask = 0; // pending settings for the next NV read; 0: none
    std::uint32_t nvIgnoreMask2 = 0;
    bool nvIgnoreFlag = false;
    bool quitPending = false; // quit was asked while the HAL runs
    std::uint32_t stopReason = 0;
    bool keepRunning = true;
    bool stopping = false; // a quit or an abnormal engine stop is under way
    std::uint32_t halStarted = 0;
    JobConfig jobConfig;
    JobParserState jobParser;

    // Chip bytes the engine queued since the last flush.
    std::vector<std::uint8_t> asicTransmitBuffer;
    // The NV write stream between the write phases; the HAL holds it until it is released.
    std::ostream* nvWriter = nullptr;
    // The start arguments (text, value) for the run-mode request manager.
    std::vector<std::pair<std::string, std::string>> startArguments;
    std::uint32_t result = LOOP_QUIT; // what runMainLoop returns
    // The engine asserted: its last call was cut short, it is not called again.
    bool engineAsserted = false;
    // The engine's last log lines, for the syslog when it stops abnormally.
    EngineLines engineLines;
    // The chip line's silences, told in the syslog.
    LineSilence lineSilence;
    // How stopHal waits for the chip to settle; a seam for tests.
    void (*sleepMs)(std::uint32_t ms) = nullptr;

    // The started requests, and the listeners that take their output to an NMEA processor.
    TaskSlot taskSlots[kTaskSlots] = {};
    RequestListener listeners[kRequestListeners] = {};
    // The run-mode argument: the start argument, or an additional "hal" value's name.
    std::wstring runModeArgument;
    // Seams of the request starter; null: the engine's factories, the CPU benchmarks, the
    // system clock as GPS time (false when it cannot be read).
    const RequestFactories* requestFactories = nullptr;
    void (*runBenchmarks)(HostContext& context) = nullptr;
    bool (*readGpsTime)(VnGpsTime& time) = nullptr;
};

} // namespace Navtask
} // namespace Vantrel
