#pragma once

// Engine test kit: one engine's real stores with the NV storage over them and the host's NV
// functions (NvFile, the latest one) behind it.
//
//     NvFile file;
//     NvStores s;
//     s.ChipStart(rtcByte, counterLow); // the chip came up with its clock running
//     s.Read();                         // both passes of a read of the file
//     s.nv().WriteNow();                // the write, with its read-back first
//
// Header-only and free of the test framework: the fuzz targets use it too.

#include <cstdlib>

#include "support/engine/NvFile.h"
#include "vnposeng/instance/vnpe_callbacks.h"
#include "vnposeng/instance/vnpe_std_members.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace VnTest
{

struct NvStores
{
    enum : u32
    {
        kChipLms = 5000000, // the chip's millisecond counter when it came up
    };

    // The host's memory functions: plain ones unless a test gives its own.
    explicit NvStores(VnMemAllocFunc alloc = &Alloc, VnMemFreeFunc release = &Free)
        : callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, &NvFile::Read, &NvFile::Write,
                    nullptr, alloc, release)
    {
        nv().SetCallbacks(&callbacks);
    }
    NvStores(const NvStores&) = delete;
    NvStores& operator=(const NvStores&) = delete;

    VnNvMemImpl& nv() { return stores.m_nv; }
    VnPeTimeManager& time() { return stores.m_time; }
    VnPeAsstMgr& asst() { return stores.m_asst; }

    // One read of the file as the engine does it; what the read consumed.
    u32 Read()
    {
        callbacks.NvRead(nv().BeginRead());
        return nv().EndRead();
    }
    // The chip came up and reported its RTC byte, with its clock running unless told otherwise.
    void ChipStart(u8 rtc, u32 counterLow, bool clockRan = true)
    {
        time().SetRtcByte(rtc);
        time().SetCurentAsicLms(kChipLms);
        time().SetStartingAsicLms(kChipLms, counterLow, 0, clockRan ? 1 : 0);
    }
    // The host's time assistance; false when the time manager refuses it.
    bool HostTime(u16 week, u32 ms)
    {
        return time().SetAsstTime({week, ms}, VnPeTimeManager::kSrcHost);
    }

    static void* Alloc(u32 size) { return std::malloc(size); }
    static void Free(void* block) { std::free(block); }

    VnSettingsImpl settings;
    VnPeStdMembers stores{&settings};
    VnPeEngineCallBacks callbacks;
};

} // namespace VnTest
