// The host every engine fuzz target runs against: it logs nowhere, keeps the NV lines written to
// it, and turns an engine stop into a crash report, so a stop is a finding.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "vn_frame/vnutils/vnutl_utils.h"

namespace VnFuzz
{
class FuzzHost : public VnCallBacks
{
public:
    void WriteAsic(const u8*, u16) override {}
    bool HasLogOutput() override { return true; }
    void LogOutput(const char*) override {}
    void SetWakeupTimer(u32, u8) override {}
    u32 GetTimeMs() override { return 0; }
    void NvWrite(u32, const u8* bytes, i16 count) override
    {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    void EngineStopped(u32) override { std::abort(); }
    VnMemAllocFunc GetMemAlloc() override { return nullptr; }
    VnMemFreeFunc GetMemFree() override { return nullptr; }

    std::vector<std::string> lines;
};

// The process's one host, with an engine logger that lets every line through (so every log
// path runs), installed on first use.
inline FuzzHost& Host()
{
    static FuzzHost host;
    static VnLog log(&host);
    if (!VnLog::Get())
    {
        log.SetFacilityMask(0xFFFFFFFFu);
        log.SetPriorityMask(0xFF);
        VnLog::Set(&log);
    }
    return host;
}
} // namespace VnFuzz
