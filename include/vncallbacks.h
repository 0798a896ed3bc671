// The engine's only way out to its host. All engine code calls the host through this interface;
// the engine object embeds the implementation that holds the host's functions. Everything runs on
// the engine thread, inside an engine operation.
#ifndef VNCALLBACKS_H
#define VNCALLBACKS_H

#include "vntypes.h"

// Host memory functions: they see only the size and the pointer, never the engine's pool tag.
typedef void* (*VnMemAllocFunc)(u32 size);
typedef void (*VnMemFreeFunc)(void* block);

// Reasons passed to the engine-stopped callback.
enum VnStopReason
{
    VN_STOP_NORMAL = 0,
    VN_STOP_ABNORMAL = 1,  // dead chip or failed configure callback
    VN_STOP_ASSERTION = 2, // the host does not return from this one
};

class VnCallBacks
{
public:
    virtual ~VnCallBacks() {}

    // Chip write: the bytes are taken at once, the caller reuses its buffer afterwards.
    virtual void WriteAsic(const u8* bytes, u16 count) = 0;
    virtual bool HasLogOutput() = 0;
    // One terminated text per call, as the logger built it.
    virtual void LogOutput(const char* text) = 0;
    virtual void SetWakeupTimer(u32 ms, u8 flag) = 0;
    // Free-running millisecond counter; it may wrap.
    virtual u32 GetTimeMs() = 0;
    virtual u32 GetTimeUs() { return 0; }
    // Phase 0 open, 1 data, 2 close.
    virtual void NvWrite(u32 phase, const u8* bytes, i16 count) = 0;
    // For VN_STOP_ASSERTION the host never returns: it raises its own failure.
    virtual void EngineStopped(u32 reason) = 0;
    virtual VnMemAllocFunc GetMemAlloc() = 0;
    virtual VnMemFreeFunc GetMemFree() = 0;
};

#endif // VNCALLBACKS_H
