// Satellite positions: the state (position, velocity, clock) of a GPS satellite at a chip time from
// its broadcast ephemeris through the interpolation cache, or from the almanac; of an SBAS
// satellite from its navigation message; and range, azimuth and elevation from a user position,
// with the local rotation kept for reuse. Allocates nothing.
#ifndef VNPE_SATPOS_H
#define VNPE_SATPOS_H

#include "vntypes.h"
#include "vnposeng/asstmgr/vnpe_eph.h"
#include "vnposeng/poscomp/vnpe_satcache.h"
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

class VnPeTimeManager;
class VnPeEphMgr;
class VnPeAlmMgr;
class VnPeWaasMgr;

// Sources GetSatPos may use.
enum VnPeSatSource
{
    VNPE_SAT_FROM_EPH = 0x1,
    VNPE_SAT_FROM_ALM = 0x2,
};

class VnPeSatPos
{
public:
    // The SBAS messages come from the assistance store's SBAS data.
    VnPeSatPos(VnPeTimeManager* time, VnPeEphMgr* eph, VnPeAlmMgr* alm, VnPeWaasMgr* sbas);

    // State of GPS satellite 1..32 at chip ms lms, as sent travelS seconds before (the earth turned
    // on meanwhile). The ephemeris first when allowed, then the almanac; never for a satellite the
    // ephemeris manager marked unhealthy.
    bool GetSatPos(u32 svId, u32 lms, f64 travelS, u32 sources, VnPeSvState* out,
                   bool withVelocity);
    // State of SBAS satellite 33..51 from its navigation message; false without GPS time or a
    // usable message.
    bool GetSbasSatPos(u32 svId, u32 lms, f64 travelS, VnPeSvState* out);

    // |a - b| (m), and the unit vector from b to a as a 1 x 3 row when asked (zero for a = b).
    static f64 GetRangeLos(const f64 a[3], const f64 b[3], VnPeMatrix4d* los);
    // Range from the user to the satellite; each output only when asked: the ECEF line of sight,
    // its north, east and down components, azimuth and elevation (degrees), the ECEF-to-local
    // rotation used.
    f64 GetAzElRange(const f64 sat[3], const f64 user[3], const f64 userLla[3], VnPeMatrix4d* los,
                     VnPeMatrix4d* localLos, f64* azDeg, f64* elDeg, VnPeMatrix4d* rot);

    void InvalidateSat(u32 svId) { m_cache.Invalidate(svId); }
    bool HasCachedPos(u32 svId, u32 lms) const { return m_cache.HasCachedPos(svId, lms); }

    const VnPeSatCache& Cache() const { return m_cache; }
    // Recomputed only when the user moved 0.001 degree or 100 m; empty until first used.
    const VnPeMatrix4d& Rotation() const { return m_rot; }

private:
    void UpdateRotation(const f64 userLla[3]);

    VnPeTimeManager* m_time;
    VnPeEphMgr* m_eph;
    VnPeAlmMgr* m_alm;
    VnPeWaasMgr* m_sbas;
    VnPeSatCache m_cache;
    VnPeMatrix4d m_rot;
    f64 m_rotLla[3];
};

#endif // VNPE_SATPOS_H
