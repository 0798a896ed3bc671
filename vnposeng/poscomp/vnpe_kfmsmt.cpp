// The filter's side of the measurement table: the entries it writes and the set's values it
// reads. Without a table (between epochs) there is nothing to do.
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

bool IsTableId(u16 svId)
{
    return svId >= VnPeMsmtMgr::kFirstId && svId <= VnPeMsmtMgr::kLastId;
}

} // namespace

u32 VnPeKf::MsmtTime() const
{
    return m_pMsmt && m_pMsmt->HasMeas() ? m_pMsmt->GetMeasTime() : m_ulEpochTime;
}

void VnPeKf::InvalidateMsmtForInit()
{
    if (!m_pMsmt)
    {
        return;
    }
    // The whole milliseconds are resolved again from the new position; the range kept in the
    // millisecond becomes metres.
    m_pMsmt->InvalidateAll();
    for (u16 id = VnPeMsmtMgr::kFirstId; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        VnPeMsmtEntry& e = m_pMsmt->GetEntry(id);
        e.smoothedRange = e.subMsPr * VNPE_M_PER_MS;
    }
}

void VnPeKf::SetMsmtWholeMs(u16 svId, i32 wholeMs)
{
    if (m_pMsmt && IsTableId(svId))
    {
        m_pMsmt->GetEntry(svId).wholeMs = wholeMs;
    }
}

void VnPeKf::SetMsmtElevation(u16 svId, i32 elevationDeg)
{
    if (m_pMsmt && IsTableId(svId))
    {
        m_pMsmt->GetEntry(svId).elevation = elevationDeg;
    }
}

void VnPeKf::ClearMsmtStatus(u16 svId, u32 bits)
{
    if (m_pMsmt && IsTableId(svId))
    {
        m_pMsmt->GetEntry(svId).Clear(bits);
    }
}

u32 VnPeKf::MsmtDetail(u16 svId) const
{
    if (!m_pMsmt || !m_pMsmt->HasMeas() || svId >= VnSet::kMaxIds ||
        !m_pMsmt->PresentSet().IsMember(svId))
    {
        return 0;
    }
    return m_pack.SvDetail(svId);
}
