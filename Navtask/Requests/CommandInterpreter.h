#pragma once

// The command interpreter ("IRM"), the second built-in component: control sentences such as
// "$pvnctr,quit" (the HAL's close) start and stop requests, quit and set engine switches.
// Tokens are separated by blanks, commas and line ends; the first (the address) is skipped, the
// second is the command, the rest its parameters.

#include "Navtask/HostComponent.h"
#include "Navtask/HostContext.h"

#include <cstddef>

namespace Vantrel
{
namespace Navtask
{

enum IrmCommand : int
{
    IRM_UNKNOWN = 0,
    IRM_POS_SINGLE = 1,
    IRM_POS = 2,
    IRM_COLLECT_EPH = 3,
    IRM_ARM_SYNCIN = 4,
    IRM_FACTORY = 5,
    IRM_AID = 6,
    IRM_GPS_DATA = 7,
    IRM_STOP = 8,
    IRM_QUIT = 9,
    IRM_STARTUP = 10,
    IRM_PWM = 11,
    IRM_PPS = 12,
    IRM_CPU = 13,
};

constexpr std::size_t kIrmBufferSize = 256; // characters of a sentence, without the terminator

// The sentence's command number, or IRM_UNKNOWN.
int parseIrmCommand(const char* text, std::size_t length);

// Component functions: the start clears the request listeners; the events handle one control
// text each.
void irmStart(void* instance, VnEngine* engine);
void irmEvents(void* instance, VnEngine* engine, const NAVTASKRL_EVENT* event);

HostComponent commandInterpreterComponent();

} // namespace Navtask
} // namespace Vantrel
