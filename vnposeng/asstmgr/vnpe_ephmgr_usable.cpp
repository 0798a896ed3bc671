// Whether a satellite is worth searching for: inside its widened fit interval and above the
// horizon by a crude circular-orbit estimate; answers are cached for one second.
#include "vnposeng/asstmgr/vnpe_ephmgr.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"

namespace
{
const u32 kCacheMs = 1000;
const i64 kFitWideningMs = 300000;
const f64 kMeanMotionPlus = 0.00014585; // circular orbit's mean motion, rad/s
const f64 kOrbitRadius = 2.65607e7;
const f64 kElevationNorm = 1.6912e14;
const f64 kElevationBias = 0.24;
} // namespace

// The satellite is placed on a circle of fixed radius using only M0 plus omega, delta n, OMEGA0
// and i0, with the node turned by earth rate over toe plus dt; eccentricity and harmonic
// corrections are ignored, and the result is a linear map of the satellite-user dot product
// rounded to degrees, not a true angle: a dot product of 0.24 x kElevationNorm gives 0.
i32 VnPeEphMgr::ElevationEstimate(f64 dtS, const f64 userEcef[3], const VnPeEph& eph)
{
    f64 u = eph.m0 + eph.omega + (eph.deltaN + kMeanMotionPlus) * dtS;
    f64 node = eph.omega0 - (eph.toe + dtS) * VNPE_EARTH_RATE;
    f64 cu = std::cos(u);
    f64 su = std::sin(u);
    f64 cn = std::cos(node);
    f64 sn = std::sin(node);
    f64 ci = std::cos(eph.i0);
    f64 si = std::sin(eph.i0);
    f64 x = kOrbitRadius * (cu * cn - su * ci * sn);
    f64 y = kOrbitRadius * (cu * sn + su * ci * cn);
    f64 z = kOrbitRadius * su * si;
    f64 dot = x * userEcef[0] + y * userEcef[1] + z * userEcef[2];
    f64 elevation = std::round((dot / kElevationNorm - kElevationBias) * 90.0);
    if (elevation > 90.0)
    {
        return 90;
    }
    // Below the horizon, or no number at all: a stored almanac's finite but unbounded angle
    // rates can carry the orbit to infinity.
    if (!(elevation >= -90.0))
    {
        return -90;
    }
    return static_cast<i32>(elevation);
}

bool VnPeEphMgr::IsEphUsable(u32 prn, u32 t, const f64 userEcef[3])
{
    if (!CheckPrn(prn))
    {
        return false;
    }
    // The cache window is 1 s either side of m_cacheTime, measured through a signed 32-bit
    // difference so wrap is tolerated: cached at 5000, t 5999 reuses an answer, t 6000 clears both
    // sets and restarts the window at t.
    if (m_cacheTime != VNPE_LMS_NONE)
    {
        i32 age = static_cast<i32>(t - m_cacheTime);
        u32 span = age < 0 ? static_cast<u32>(-static_cast<i64>(age)) : static_cast<u32>(age);
        if (span < kCacheMs && m_cacheChecked.IsMember(prn))
        {
            return m_cacheUsable.IsMember(prn);
        }
        if (span >= kCacheMs)
        {
            m_cacheChecked.Clear();
            m_cacheUsable.Clear();
            m_cacheTime = t;
        }
    }
    else
    {
        m_cacheTime = t;
    }
    VnPeEph eph;
    // Failures here return before the PRN is marked checked, so the next call evaluates it again.
    if (!m_time->IsTimeValid() || !GetEph(prn, &eph))
    {
        return false;
    }
    u32 toeLms = 0;
    if (!ResolveToe(prn, &toeLms))
    {
        return false;
    }
    // d is t minus toe wrapped to signed 32 bits; the half-interval is widened by 300000 ms on
    // each side, so if FitIntervalMs gives 14400000 the half is 7200000 and any d with magnitude
    // up to 7499999 passes.
    i64 d = static_cast<i32>(t - toeLms);
    i64 half = FitIntervalMs(eph.source, eph.fitInterval, eph.iodc) / 2;
    i64 late = d - kFitWideningMs;
    i64 early = d + kFitWideningMs;
    bool usable = false;
    if ((late < 0 ? -late : late) < half || (early < 0 ? -early : early) < half)
    {
        usable = IsAboveHorizon(static_cast<f64>(d) / 1000.0, userEcef, eph);
        if (usable)
        {
            m_cacheUsable.Add(prn);
        }
        else
        {
            m_cacheUsable.Remove(prn);
        }
    }
    // The PRN counts as checked whether or not the fit test passed, so the answer holds for the
    // rest of the window.
    m_cacheChecked.Add(prn);
    return usable;
}

bool VnPeEphMgr::IsEphUsableHere(u32 prn, u32 t, bool fallback)
{
    f64 ecef[3];
    // Without a reference position the caller's fallback is the answer and the cache is left
    // untouched.
    if (!m_refPos || !m_refPos->GetEcef(ecef))
    {
        return fallback;
    }
    return IsEphUsable(prn, t, ecef);
}
