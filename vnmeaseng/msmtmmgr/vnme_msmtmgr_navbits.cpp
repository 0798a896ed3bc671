// Measurement manager: navigation data bits to the GPS frame states and the SBAS frame managers.
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace
{
const char kModule[] = "vnme_msmtmgr_navbits";
const u32 kGpsLast = 32;  // ids 1..32 are GPS
const u32 kWordBits = 32; // bits per record word
} // namespace

void VnMeMsmtMgr::AddNavBits(const VnMeNavBits& bits)
{
    // Same id gate as the signal reports: bits of an id we keep no state for are dropped.
    if (!IsKnownSv(bits.svId))
    {
        return;
    }
    WriteDbRecord(bits);
    if (bits.svId <= kGpsLast)
    {
        VnMeSvState* s = GetSvState(static_cast<u8>(bits.svId), 0);
        VN_ASSERT(kModule, s && s->frame.svId == bits.svId);
        m_frameMgr.AddBits(&s->frame, bits);
        return;
    }
    if (VnMeWaasFrameMgr* waas = TakeWaasMgr(static_cast<u8>(bits.svId)))
    {
        waas->AddBits(bits);
    }
}

bool VnMeMsmtMgr::IsWaasSvReady(u8 svId)
{
    if (!IsSbasSv(svId))
    {
        return false;
    }
    const VnMeWaasFrameMgr* waas = TakeWaasMgr(svId);
    return waas && waas->Found() && waas->MessageType() == VnMeWaasFrameMgr::kTypeWithTime;
}

VnMeWaasFrameMgr* VnMeMsmtMgr::TakeWaasMgr(u8 svId)
{
    // Slots are never given back: a fourth SBAS satellite gets none.
    return static_cast<VnMeWaasFrameMgr*>(m_waasArray.Add(svId));
}

void VnMeMsmtMgr::WriteDbRecord(const VnMeNavBits& bits) const
{
    const bool gps = bits.svId >= kFirstSv && bits.svId <= kGpsLast;
    const bool sbas = IsSbasSv(bits.svId);
    VN_ASSERT(kModule, (gps && bits.count <= VnMeNavBits::kMaxGpsBits) ||
                           (sbas && bits.count <= VnMeNavBits::kSbasBits));
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    const u32 words = (bits.count + kWordBits - 1) / kWordBits;
    VnSlogRecord r(VN_SLOG_DB, kDbRecordVersion);
    r.PutU16(bits.svId);
    r.PutU8(bits.count);
    r.PutU32(bits.timeMs);
    r.PutF64(bits.timeS);
    r.PutU32(bits.flags);
    r.PutU32(bits.flags2);
    for (u32 w = 0; w < words; ++w)
    {
        r.PutU32(0);
    }
    for (u32 w = 0; w < words; ++w)
    {
        r.PutU32(bits.data[w]);
    }
    for (u32 w = 0; w < words; ++w)
    {
        r.PutU32(bits.quality[w]);
    }
    r.Emit(0);
}
