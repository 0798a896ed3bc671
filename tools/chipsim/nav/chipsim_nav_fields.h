// The broadcast fields of the navigation message as whole numbers of their units (the scale
// factors of IS-GPS-200 tables 20-I, 20-III and 20-VI), made from the simulator's records: what a
// satellite sends, and so what a receiver decodes.
#pragma once

#include "vntypes.h"
#include "tools/chipsim/nav/chipsim_nav_record.h"

namespace VnChipSim
{

// Subframes 1-3. Signed fields hold their two's-complement value; week is the full GPS week (the
// message carries its 10 bits).
struct RawEphemeris
{
    i64 week, codesOnL2, ura, health, iodc, l2p, tgd, toc, af2, af1, af0;
    i64 iode, crs, deltaN, m0, cuc, e, cus, sqrtA, toe, fit, aodo;
    i64 cic, omega0, cis, i0, crc, omega, omegaDot, idot;
};

// One almanac page's fields (subframe 4 pages 2-5 and 7-10, subframe 5 pages 1-24).
struct RawAlmanac
{
    i64 svId, e, toa, deltaI, omegaDot, health, sqrtA, omega0, omega, m0, af0, af1;
    i64 week; // the 8 bits page 25 of subframe 5 sends (WNa)
};

// Subframe 4 page 18: the ionosphere and GPS-UTC parameters.
struct RawIonoUtc
{
    i64 alpha0, alpha1, alpha2, alpha3, beta0, beta1, beta2, beta3;
    i64 a1, a0, tot, wnt, dtls, wnlsf, dn, dtlsf;
};

RawEphemeris RawEphemerisOf(const NavRecord& record);

// The record as a receiver decodes it: every broadcast field rounded to its resolution.
NavRecord AsBroadcast(const NavRecord& record);

// The almanac of a record at a toa (s of the record's week, a multiple of 4096 s): the mean
// anomaly, node, inclination and clock carried to that epoch, the harmonic terms dropped.
RawAlmanac AlmanacOf(const NavRecord& record, double toa);

// The header's parameters. The file tells of no coming leap second, so the "future" count is
// today's, at the week's end.
RawIonoUtc RawIonoUtcOf(const NavHeader& header);

// The user range accuracy index of an accuracy in metres (IS-GPS-200 20.3.3.3.1.3).
i64 UraIndex(double metres);

} // namespace VnChipSim
