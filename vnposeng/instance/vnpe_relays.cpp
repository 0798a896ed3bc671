// Forwarding links of the instance's members.
#include "vnposeng/instance/vnpe_relays.h"

#include "vnme_if.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"

namespace
{
const u32 kFileIdBytes = 4; // the filter keeps a file's id in a u32
} // namespace

void VnPeInitPosRelay::SetInitPos(const VnAsstPos& pos, u32 ageS)
{
    if (m_target)
    {
        m_target->SetInitPos(pos, ageS);
    }
}

void VnPeRtcRelay::SetRtc(u32 refLms, u32 counterLow, u16 counterHigh, u8 rtcByte, u8 invalid)
{
    if (m_me)
    {
        m_me->SetRtc(refLms, counterLow, counterHigh, rtcByte, invalid);
    }
}

bool VnPeXeoCheckLink::GetFileId(u32* id)
{
    u8 bytes[kFileIdBytes] = {};
    // A short read returns false with *id left as it was, so a caller must check the result before
    // using it.
    if (m_xeo->GetFileId(bytes, kFileIdBytes) != kFileIdBytes)
    {
        return false;
    }
    *id = 0;
    // Walks from the last byte down so that bytes[0] lands in the low byte: bytes 01 02 03 04 give
    // 0x04030201.
    for (u32 i = kFileIdBytes; i-- > 0;)
    {
        *id = (*id << 8) | bytes[i];
    }
    return true;
}

void VnPeXeoCheckLink::MarkBadSat(u16 svId)
{
    m_xeo->MarkBadSat(svId);
}
