#pragma once

// The control task's side of the engine: every callback the engine calls its host through. All
// of them but the memory pair find the HostContext through the engine's host data, and all run
// on the main thread inside an engine call.

#include "Navtask/HostContext.h"

#include <VnEngine.h>
#include <VnSettings.h>
#include <VnStoredReaders.h>

namespace Vantrel
{
namespace Navtask
{

constexpr u16 kAsstRecordSize = 288; // the required-assistance record the components receive
static_assert(sizeof(VnPeRqdAsstData) == kAsstRecordSize, "required-assistance record size");

// NV write phases.
enum NvWritePhase : u32
{
    NV_WRITE_OPEN = 0,
    NV_WRITE_DATA = 1,
    NV_WRITE_CLOSE = 2,
};

HostContext& contextOf(VnEngine* engine);

// Logs "GpsHalAssert" and throws VnlException; the engine is not called again.
[[noreturn]] void GpsHalAssert(HostContext& context);

u16 GpsHalConfigure(VnEngine* engine, VnSettings* settings);
void GpsHalEngineStopped(VnEngine* engine, u32 reason);
u32 GpsHalGetTimeMs(VnEngine* engine);
void GpsHalAsicWrite(VnEngine* engine, const u8* bytes, u16 count);
void GpsHalNvRead(VnEngine* engine, VnNvStorageReader* reader);
void GpsHalNvWrite(VnEngine* engine, u32 phase, const u8* bytes, i16 count);
// Ends an open NV write without storing it: an unfinished write never replaces the stored file.
void dropNvWrite(HostContext& context);
void GpsHalXeoRead(VnEngine* engine, VnXEOFileReader* reader);
void* GpsHalMemAlloc(u32 size);
void GpsHalMemFree(void* block);
u32 GpsHalGetTimeUs(VnEngine* engine);
void GpsHalLogOutput(VnEngine* engine, const char* text);
i16 GpsHalFreqUpdate(VnEngine* engine, u32 code);
void GpsHalAsstRequest(VnEngine* engine, const VnPeRqdAsstData* required);
void GpsHalSetTimer(VnEngine* engine, u32 ms, u32 word, u8 flag);

// The microsecond clock from the millisecond one: wraps every 2^32 microseconds.
inline u32 microsecondsFromMs(u32 ms)
{
    return ms * 1000u;
}

} // namespace Navtask
} // namespace Vantrel
