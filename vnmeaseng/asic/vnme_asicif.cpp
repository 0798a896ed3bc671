// Chip interface.
#include "vnmeaseng/asic/vnme_asicif.h"

#include "vnmeaseng/asic/vnme_asicpcktrouter.h"

VnMeRspPacket* VnMeAsicIf::GetRspPacket() const
{
    return m_router->GetRspPacket();
}
