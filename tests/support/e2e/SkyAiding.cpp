/*
 * Converts the chip simulator's raw broadcast values into the engine's assistance records: an
 * ephemeris, an almanac, the ionosphere coefficients and the UTC parameters. Each function starts
 * from a zeroed record, so any field it does not set stays 0. It copies each value it sets as the
 * same integer, cast to the record's field type, with no scaling.
 */
#include "support/e2e/SkyAiding.h"

namespace VnE2e
{

VnAsstEph AsstEphOf(const VnChipSim::RawEphemeris& r, u8 prn)
{
    VnAsstEph a = {};
    // The record numbers satellites from 0, so PRN 1 becomes svIndex 0. The PRN comes from the
    // caller, not from the raw ephemeris.
    a.svIndex = prn - 1u;
    a.codesOnL2 = static_cast<u32>(r.codesOnL2);
    a.uraIndex = static_cast<u32>(r.ura);
    a.svHealth = static_cast<u32>(r.health);
    a.iodc = static_cast<u32>(r.iodc);
    a.l2PData = static_cast<u32>(r.l2p);
    a.tgd = static_cast<i32>(r.tgd);
    a.toc = static_cast<u32>(r.toc);
    a.af2 = static_cast<i32>(r.af2);
    a.af1 = static_cast<i32>(r.af1);
    a.af0 = static_cast<i32>(r.af0);
    a.crs = static_cast<i32>(r.crs);
    a.deltaN = static_cast<i32>(r.deltaN);
    a.m0 = static_cast<i32>(r.m0);
    a.cuc = static_cast<i32>(r.cuc);
    a.e = static_cast<u32>(r.e);
    a.cus = static_cast<i32>(r.cus);
    a.sqrtA = static_cast<u32>(r.sqrtA);
    a.toe = static_cast<u32>(r.toe);
    a.fitInterval = static_cast<u32>(r.fit);
    a.aodo = static_cast<u32>(r.aodo);
    a.cic = static_cast<i32>(r.cic);
    a.omega0 = static_cast<i32>(r.omega0);
    a.cis = static_cast<i32>(r.cis);
    a.i0 = static_cast<i32>(r.i0);
    a.crc = static_cast<i32>(r.crc);
    a.omega = static_cast<i32>(r.omega);
    a.omegaDot = static_cast<i32>(r.omegaDot);
    a.idot = static_cast<i32>(r.idot);
    return a;
}

VnAsstAlm AsstAlmOf(const VnChipSim::RawAlmanac& r)
{
    VnAsstAlm a = {};
    // Here the index comes from the almanac's own svId, again less one.
    a.svIndex = static_cast<u8>(r.svId - 1);
    a.e = static_cast<u16>(r.e);
    a.toa = static_cast<u8>(r.toa);
    a.deltaI = static_cast<i16>(r.deltaI);
    a.omegaDot = static_cast<i16>(r.omegaDot);
    a.sqrtA = static_cast<u32>(r.sqrtA);
    a.omega0 = static_cast<i32>(r.omega0);
    a.omega = static_cast<i32>(r.omega);
    a.m0 = static_cast<i32>(r.m0);
    a.af1 = static_cast<i16>(r.af1);
    a.af0 = static_cast<i16>(r.af0);
    a.week = static_cast<i16>(r.week);
    a.health = static_cast<i16>(r.health);
    return a;
}

VnAsstIono AsstIonoOf(const VnChipSim::RawIonoUtc& r)
{
    VnAsstIono a = {};
    // The raw page holds the eight coefficients as separate fields. Gathering them into arrays
    // lets one loop fill the record's alpha and beta in order 0 to 3.
    const i64 alpha[4] = {r.alpha0, r.alpha1, r.alpha2, r.alpha3};
    const i64 beta[4] = {r.beta0, r.beta1, r.beta2, r.beta3};
    for (int k = 0; k < 4; ++k)
    {
        a.alpha[k] = static_cast<i8>(alpha[k]);
        a.beta[k] = static_cast<i8>(beta[k]);
    }
    return a;
}

VnAsstUtc AsstUtcOf(const VnChipSim::RawIonoUtc& r)
{
    VnAsstUtc a = {};
    a.a1 = static_cast<i32>(r.a1);
    a.a0 = static_cast<i32>(r.a0);
    a.tot = static_cast<u8>(r.tot);
    a.wnt = static_cast<u8>(r.wnt);
    a.dtls = static_cast<i8>(r.dtls);
    a.wnlsf = static_cast<u8>(r.wnlsf);
    a.dn = static_cast<u8>(r.dn);
    a.dtlsf = static_cast<i8>(r.dtlsf);
    return a;
}

} // namespace VnE2e
