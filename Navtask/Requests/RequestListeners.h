#pragma once

// Request listeners: a task-runner or command request's owner that sends the request's NMEA
// text and fixes to an NMEA processor of the HAL, made under the listener's name once the
// engine accepts the request and released with it. Also the bridge to those processors by id.

#include "Navtask/Hal/IHalManager.h"
#include "Navtask/HostContext.h"

#include <cstdint>

struct VN_FIX_STATUS;

namespace Vantrel
{
namespace Navtask
{

void clearListeners(HostContext& context);
// The first free entry with the name copied (at most 15 characters), or null.
RequestListener* allocListener(HostContext& context, const char* name);
// Empties the entry: id kNoProcessor, no name.
void freeListener(RequestListener& listener);
// The first entry whose name equals name exactly, or null.
RequestListener* findListener(HostContext& context, const char* name);

// Makes the listener the slot's owner with the listener callbacks: status, NMEA and release,
// and the result for periodic and single-shot fixes and for factory tests (which go nowhere).
void attachListener(TaskSlot& slot, RequestListener& listener);
// startTaskRequest for a slot a listener owns; when no engine request came of it (a failed
// start, the benchmarks), the listener is freed, as no release will come to free it.
int startListenedRequest(VnEngine* engine, TaskSlot* slot, RequestListener& listener);

// The NMEA processors of the HAL by id; a HalException is logged at 1600 and swallowed.
// The new processor's id, or kNoProcessor.
std::int32_t nmeaProcessorCreate(IHalManager& hal, const char* name);
void nmeaProcessorNmea(IHalManager& hal, std::uint32_t id, const char* text, std::uint16_t length);
void nmeaProcessorFix(IHalManager& hal, std::uint32_t id, const VN_FIX_STATUS& fix);
void nmeaProcessorRelease(IHalManager& hal, std::uint32_t id);

} // namespace Navtask
} // namespace Vantrel
