// Satellite positions: source choice, SBAS propagation, range, azimuth and elevation.
#include "vnposeng/poscomp/vnpe_satpos.h"

#include "vnconst.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
const f64 kHalfDay = 43200.0;
// The local rotation is reused while the user stays this close (degrees, degrees, m).
const f64 kRotationKeepDeg = 0.001;
const f64 kRotationKeepM = 100.0;
// 2 pi as the azimuth wrap writes it (15 digits).
const f64 kAzimuthWrap = 6.28318530717959;

// The earth turns under the signal while it travels: the satellite's position at sending, in the
// earth-fixed frame of reception.
void RotateForTravel(f64 pos[3], f64 travelS)
{
    const f64 angle = VNPE_EARTH_RATE * travelS;
    pos[0] = pos[0] + pos[1] * angle;
    pos[1] = pos[1] - pos[0] * angle;
}

// A message's time of day and now differ by less than half a day, across midnight and the week
// start too.
f64 FoldDay(f64 dt)
{
    if (dt > kHalfDay)
    {
        return dt - VNPE_S_PER_DAY;
    }
    if (dt < -kHalfDay)
    {
        return dt + VNPE_S_PER_DAY;
    }
    return dt;
}
} // namespace

VnPeSatPos::VnPeSatPos(VnPeTimeManager* time, VnPeEphMgr* eph, VnPeAlmMgr* alm, VnPeWaasMgr* sbas)
    : m_time(time), m_eph(eph), m_alm(alm), m_sbas(sbas), m_cache(time, eph),
      m_rot(), m_rotLla{0.0, 0.0, 0.0}
{
}

bool VnPeSatPos::GetSatPos(u32 svId, u32 lms, f64 travelS, u32 sources, VnPeSvState* out,
                           bool withVelocity)
{
    const bool gps = svId >= 1 && svId <= VNPE_MAX_GPS_PRN;
    if (gps && m_eph->GetUnhealthySet().IsMember(svId))
    {
        return false;
    }
    if ((sources & VNPE_SAT_FROM_EPH) && gps)
    {
        if (const VnPeSatCache::Slot* slot = m_cache.Find(svId, lms))
        {
            VnPeSatCache::Evaluate(*slot, lms, withVelocity, out);
            RotateForTravel(out->pos, travelS);
            return true;
        }
    }
    return (sources & VNPE_SAT_FROM_ALM) && m_alm->AlmToSatPos(svId, lms, out);
}

bool VnPeSatPos::GetSbasSatPos(u32 svId, u32 lms, f64 travelS, VnPeSvState* out)
{
    if (!m_time->IsTimeValid())
    {
        return false;
    }
    const VnPeWaasMgr::GeoEph* geo = m_sbas->GetGeoEph(svId);
    if (!geo || !geo->valid)
    {
        return false;
    }
    VnGpsTime now;
    m_time->GetGpsTime(lms, &now);
    const f64 s = now.ms * 0.001;
    const f64 t0 = VNPE_S_PER_DAY * std::floor(s / VNPE_S_PER_DAY) + geo->t0;
    const f64 dt = FoldDay(s - t0 - travelS);
    for (u32 a = 0; a < 3; ++a)
    {
        out->pos[a] = geo->pos[a] + geo->vel[a] * dt + geo->acc[a] * dt * dt / 2.0;
        out->vel[a] = geo->vel[a] + geo->acc[a] * dt;
    }
    RotateForTravel(out->pos, travelS);
    out->clockCorr = geo->agf0 + geo->agf1 * dt;
    out->clockDrift = geo->agf1;
    out->orbitSource = 0;
    return true;
}

f64 VnPeSatPos::GetRangeLos(const f64 a[3], const f64 b[3], VnPeMatrix4d* los)
{
    const f64 d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const f64 range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (los)
    {
        const f64 k = range > 0.0 ? 1.0 / range : 0.0;
        *los = VnPeMatrix4d(d[0] * k, d[1] * k, d[2] * k);
    }
    return range;
}

f64 VnPeSatPos::GetAzElRange(const f64 sat[3], const f64 user[3], const f64 userLla[3],
                             VnPeMatrix4d* los, VnPeMatrix4d* localLos, f64* azDeg, f64* elDeg,
                             VnPeMatrix4d* rot)
{
    // The line of sight goes straight to the caller's matrix: a copy of a 4x4 of which only a
    // column is set reads, to -O3's flow analysis, elements never written.
    VnPeMatrix4d own;
    VnPeMatrix4d& ecef = los ? *los : own;
    const f64 range = GetRangeLos(sat, user, &ecef);
    if (!localLos && !azDeg && !elDeg && !rot)
    {
        return range;
    }
    UpdateRotation(userLla);
    VnPeMatrix4d toLocal;
    m_rot.Transpose(toLocal);
    VnPeMatrix4d ned;
    ecef.Mul(ned, toLocal);
    // Rounding may carry an overhead line of sight a hair past the unit circle.
    f64 down = -ned.Get(3);
    down = down > 1.0 ? 1.0 : (down < -1.0 ? -1.0 : down);
    if (elDeg)
    {
        *elDeg = std::asin(down) * VN_PE_RAD2DEG;
    }
    if (azDeg)
    {
        *azDeg = std::fmod(std::atan2(ned.Get(2), ned.Get(1)) + kAzimuthWrap, kAzimuthWrap) *
                 VN_PE_RAD2DEG;
    }
    if (localLos)
    {
        *localLos = ned;
    }
    if (rot)
    {
        *rot = m_rot;
    }
    return range;
}

void VnPeSatPos::UpdateRotation(const f64 userLla[3])
{
    if (m_rot.Rows() != 0 && std::fabs(userLla[0] - m_rotLla[0]) < kRotationKeepDeg &&
        std::fabs(userLla[1] - m_rotLla[1]) < kRotationKeepDeg &&
        std::fabs(userLla[2] - m_rotLla[2]) < kRotationKeepM)
    {
        return;
    }
    NedRotation(m_rot, userLla[0], userLla[1]);
    m_rotLla[0] = userLla[0];
    m_rotLla[1] = userLla[1];
    m_rotLla[2] = userLla[2];
}
