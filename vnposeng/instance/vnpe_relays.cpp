// Forwarding links of the instance's members.
#include "vnposeng/instance/vnpe_relays.h"

#include "vnmeaseng/vnme_if.h"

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
