// The host's acquisition assistance and bit-aid items are outside input: whatever they hold, the
// range-aid generator and the bit-aid manager must never stop the engine. Input: a selector byte
// (bit 0: time known, bit 1: acquisition assistance or bit-aid items, bit 2: a reference
// position), then the record's bytes and, for the items, a millisecond of week.
#include <cstring>

#include "fuzz/FuzzHost.h"
#include "vnposeng/instance/vnpe_std_members.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const u32 kLms = 5000000;

void TakeAcq(VnPeStdMembers& m, const u8* data, size_t size)
{
    VnAsstAcq acq;
    std::memset(&acq, 0, sizeof(acq));
    std::memcpy(&acq, data, size < sizeof(acq) ? size : sizeof(acq));
    m.m_rangeAid.SetAsstAcq(acq);
    VnSet measured;
    for (u32 sat = 1; sat <= 51; sat += 5)
    {
        measured.Add(sat);
    }
    m.m_rangeAid.Recompute(kLms + 1000, measured);
    m.m_rangeAid.Recompute(kLms + 40000, VnSet());
    f64 delay = 0.0;
    for (u16 sat = 1; sat <= 51; ++sat)
    {
        m.m_rangeAid.GetCodeDelay(sat, kLms, &delay);
        m.m_rangeAid.DropSat(sat);
    }
    VnPeRqdAsstData required;
    m.m_asst.GetRqdAsstData(&required);
}

void TakeItems(VnPeStdMembers& m, const u8* data, size_t size)
{
    VnAsstTime time;
    std::memset(&time, 0, sizeof(time));
    u32 ms = 0;
    if (size >= 4)
    {
        std::memcpy(&ms, data, 4);
        data += 4;
        size -= 4;
    }
    std::memcpy(&time, data, size < sizeof(time) ? size : sizeof(time));
    m.m_asst.m_bitAid.SetItems(time);
    VnPeBitAidRecord out[VnPeBitAidMgr::kSlots];
    m.m_asst.m_bitAid.BuildBitAiding(ms, out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    VnFuzz::Host();
    if (size == 0)
    {
        return 0;
    }
    u8 selector = data[0];
    static VnSettingsImpl settings;
    VnPeStdMembers m(&settings);
    m.m_time.SetCurentAsicLms(kLms);
    if (selector & 1)
    {
        m.m_time.SetCurentAsicLms(kLms, 1316, 500000000u, 0);
        m.m_asst.m_alm.LoadDefault();
    }
    if (selector & 4)
    {
        VnAsstPos pos = {35.16, 139.61, 70.0, 100.0, 50.0};
        m.m_asst.m_refPos.SetRefPos(pos, VNPE_REFPOS_HOST, nullptr);
    }
    if (selector & 2)
    {
        TakeItems(m, data + 1, size - 1);
    }
    else
    {
        TakeAcq(m, data + 1, size - 1);
    }
    return 0;
}
