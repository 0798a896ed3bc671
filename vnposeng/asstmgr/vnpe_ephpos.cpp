/*
 * Computes a satellite's earth-fixed position, velocity and clock correction from a scaled
 * broadcast ephemeris. EphToSatPos fetches the record for a PRN through GetEph, turns the
 * millisecond ages into seconds and hands them to VnPeEphState. VnPeEphState runs the orbit model,
 * using SolveKepler for the eccentric anomaly, and writes only into the caller's state.
 */
#include "vnposeng/asstmgr/vnpe_ephpos.h"

#include <cmath>

#include "vnconst.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"

namespace
{
const f64 kRelativityF = -4.442807633e-10;
const f64 kKeplerTolerance = 1e-8;
// Broadcast eccentricities converge in under ten steps; a damaged record (huge anomaly, e near
// or above 1) may never settle, so the walk is bounded.
const int kKeplerMaxSteps = 50;
} // namespace

f64 VnPeEphMgr::SolveKepler(f64 m, f64 e)
{
    // Fixed-point iteration of E = M + e sin E, starting at E = M. It stops when a step is 1e-8
    // rad or less, or after 50 steps, and returns the last estimate either way. With e = 0 the
    // first step is 0, so m comes back unchanged.
    f64 ecc = m;
    f64 step = 1.0;
    for (int i = 0; i < kKeplerMaxSteps && std::fabs(step) > kKeplerTolerance; ++i)
    {
        f64 next = m + e * std::sin(ecc);
        step = next - ecc;
        ecc = next;
    }
    return ecc;
}

void VnPeEphState(const VnPeEph& eph, f64 tk, f64 tc, f64 extraRotS, VnPeSvState* state)
{
    f64 a = eph.sqrtA * eph.sqrtA;
    // Mean motion sqrt(mu / a^3) plus the broadcast correction deltaN.
    f64 n = std::sqrt(VNPE_GPS_MU / (a * a * a)) + eph.deltaN;
    f64 m = eph.m0 + n * tk;
    f64 ecc = VnPeEphMgr::SolveKepler(m, eph.e);
    f64 sinE = std::sin(ecc);
    f64 oneMinusE2 = 1.0 - eph.e * eph.e;
    // atan2 keeps the true anomaly in the right quadrant over the whole orbit.
    f64 nu = std::atan2(std::sqrt(oneMinusE2) * sinE, std::cos(ecc) - eph.e);
    f64 phi = nu + eph.omega;
    f64 s2 = std::sin(2.0 * phi);
    f64 c2 = std::cos(2.0 * phi);
    // The argument of latitude, radius and inclination all take their harmonic corrections at
    // twice phi.
    f64 u = phi + eph.cus * s2 + eph.cuc * c2;
    f64 r = a * oneMinusE2 / (1.0 + eph.e * std::cos(nu)) + eph.crs * s2 + eph.crc * c2;
    f64 inc = eph.i0 + eph.idot * tk + eph.cis * s2 + eph.cic * c2;
    f64 nodeRate = eph.omegaDot - VNPE_EARTH_RATE;
    // The node moves at its own rate less the earth's rotation. extraRotS turns the earth on for
    // that much longer, by the same rate.
    f64 node = eph.omega0 + nodeRate * (tk + extraRotS) - VNPE_EARTH_RATE * eph.toe;

    f64 cu = std::cos(u);
    f64 su = std::sin(u);
    f64 cn = std::cos(node);
    f64 sn = std::sin(node);
    f64 ci = std::cos(inc);
    f64 si = std::sin(inc);
    f64 xp = r * cu;
    f64 yp = r * su;
    f64 x = xp * cn - yp * ci * sn;
    f64 y = xp * sn + yp * ci * cn;
    f64 z = yp * si;
    state->pos[0] = x;
    state->pos[1] = y;
    state->pos[2] = z;

    // Velocity of the unperturbed orbit, rotated like the position.
    f64 h = std::sqrt(VNPE_GPS_MU * a * oneMinusE2);
    f64 vxp = -(VNPE_GPS_MU / h) * (su + eph.e * std::sin(eph.omega));
    f64 vyp = (VNPE_GPS_MU / h) * (cu + eph.e * std::cos(eph.omega));
    // The nodeRate and idot terms add the turning of the orbital frame to the rotated in-plane
    // velocity.
    state->vel[0] = vxp * cn - vyp * ci * sn - y * nodeRate + eph.idot * z * sn;
    state->vel[1] = vxp * sn + vyp * ci * cn + x * nodeRate - eph.idot * z * cn;
    state->vel[2] = vyp * si + eph.idot * yp * ci;

    // Clock polynomial in tc, plus the relativistic term that grows with e and sin E, minus the
    // group delay.
    state->clockCorr = eph.af2 * tc * tc + eph.af1 * tc + eph.af0 +
                       kRelativityF * eph.e * eph.sqrtA * sinE - eph.tgd;
    state->orbitSource = eph.source;
}

bool VnPeEphMgr::EphToSatPos(u32 prn, i32 msSinceToc, i32 msSinceToe, f64 extraRotS,
                             VnPeSvState* state)
{
    VnPeEph eph;
    if (!GetEph(prn, &eph))
    {
        return false;
    }
    // Dividing by 1000.0 keeps the fractional seconds. When no ephemeris is held, state is left
    // untouched.
    VnPeEphState(eph, msSinceToe / 1000.0, msSinceToc / 1000.0, extraRotS, state);
    return true;
}
