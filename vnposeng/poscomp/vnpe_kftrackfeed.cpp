// The navigation filter's side of the track and speed filter: what the track filter reads of it
// each epoch, and the range rates, velocity solve, propagation and heading calibration it asks
// for.
#include <cstdlib>

#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_kf.h"

namespace
{

typedef VnPeMsmtEntry E;

// The measurement set must be this close to the update, ms.
const i32 kSetAgeMs = 500;
// Signal levels (dBm) of strong satellites, and how many at the first make it count.
const f32 kStrongLevel = -140.0f;
const f32 kVeryStrongLevel = -135.0f;
const u32 kStrongEnough = 4;

} // namespace

void VnPeKf::TrackEpoch()
{
    const VnPeTrackInputs in = TrackInputs();
    m_ulFlags &= ~static_cast<u32>(kFlagTrackReset2);
    m_track.tSFilter(in, *this, &m_stSKF.rt);
}

VnPeTrackInputs VnPeKf::TrackInputs() const
{
    const VnPeSkf& s = m_stSKF;
    VnPeTrackInputs in;
    in.kfVel[0] = s.x.v[1];
    in.kfVel[1] = s.x.v[3];
    in.kfVelVar[0] = *s.P.At(2, 2);
    in.kfVelVar[1] = *s.P.At(4, 4);
    in.kfDrift = s.x.v[5];
    in.updateTime = s.updateTime;
    in.solnTime = s.solnTime;
    in.fixCount = s.fixCount;
    in.dynModel = s.dynModel;
    in.reseed = (m_ulFlags & kFlagTrackReset2) ? 1 : 0;
    in.drActive = m_stDr.active;
    in.drHeadingInit = m_links.dr && m_stDr.headingInit ? 1 : 0;
    in.drHeadingDeg = m_stDr.headingDeg;
    in.drHeadingVar = m_stDr.headingVar;
    return in;
}

bool VnPeKf::PackTrackRangeRates(SkfMeas* list, u32 room, u32* count, u32* strong)
{
    *count = 0;
    *strong = 0;
    if (!m_pMsmt || std::abs(static_cast<i32>(MsmtTime() - m_stSKF.updateTime)) > kSetAgeMs)
    {
        return false;
    }
    if (CountStrongRr(strong) <= 1)
    {
        return false;
    }
    *count = m_pack.PackRrMeas(list, room, false, false, true, nullptr, 0, VnSet());
    return true;
}

bool VnPeKf::SolveTrackVelocity(SkfMeas* list, u32 count, u32 keep, VnPeDopVel* vel, u32* used)
{
    return m_dnav.rr2Vel(list, count, false, keep, vel, used);
}

void VnPeKf::PropagateTrack(VnPeNavSoln* rt, f64 dt)
{
    PropagateSpeedHeading(rt, dt, 0.0);
}

void VnPeKf::CalibrateDrHeading(const VnPeNavSoln& rt)
{
    if (m_links.dr)
    {
        m_links.dr->DrCalibrateHeading(rt);
    }
}

u32 VnPeKf::CountStrongRr(u32* strong) const
{
    u32 n = 0;
    u32 n140 = 0;
    u32 n135 = 0;
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        if (!m_pMsmt->PresentSet().IsMember(id) ||
            !m_pMsmt->GetEntry(id).Has(E::kRrUsable | E::kRrStrong))
        {
            continue;
        }
        const f32 level = m_pMsmt->GetSvMeas(id).strength;
        ++n;
        n140 += level >= kStrongLevel ? 1 : 0;
        n135 += level >= kVeryStrongLevel ? 1 : 0;
    }
    *strong = n140 >= kStrongEnough ? n140 : n135;
    return n;
}
