// Chip interface.
#include "vnmeaseng/asic/vnme_asicif.h"

#include <cmath>

#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

VnMeRspPacket* VnMeAsicIf::GetRspPacket() const
{
    return m_router->GetRspPacket();
}

void VnMeAsicIf::StartCntin()
{
    const f32 cycles = std::floor(static_cast<f32>(m_config->m_ulCntInHz) *
                                      (static_cast<f32>(m_config->m_usCntInMs) / 1000.0f) +
                                  0.5f);
    // A clock and time whose product passes 2^32 would make the conversion undefined.
    const u32 count = cycles >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<u32>(cycles);
    CntinCmd(count, this).SendOnChan0();
}
