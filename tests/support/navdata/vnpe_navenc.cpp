/*
 * Packs ephemeris, almanac, ionosphere and UTC, and page 25 fields into 24-bit data words, with
 * index 0 to 9 standing for words 1 to 10 and words 1 and 2 (TLM and HOW) left zero. Bits cuts
 * each field to its broadcast width, and fields wider than one word are split with their high bits
 * first. EncodeEph runs EphDataWords and then encodes the three subframes in order.
 */
#include "vnpe_navenc.h"

namespace VnPeTest
{
namespace
{
u32 Bits(i64 value, u32 width)
{
    // Keeps the low width bits of the two's-complement value; e.g. Bits(-3, 8) is 0xFD. The
    // callers here use widths from 1 to 24.
    return static_cast<u32>(value) & ((1u << width) - 1u);
}
} // namespace

void EphDataWords(const VnAsstEph& e, u32 week, u32 d[3][10])
{
    for (u32 k = 0; k < 3; ++k)
    {
        for (u32 w = 0; w < 10; ++w)
        {
            d[k][w] = 0;
        }
    }
    // Subframe 1.
    d[0][2] = Bits(week, 10) << 14 | Bits(e.codesOnL2, 2) << 12 | Bits(e.uraIndex, 4) << 8 |
              Bits(e.svHealth, 6) << 2 | Bits(e.iodc >> 8, 2);
    d[0][3] = Bits(e.l2PData, 1) << 23 | Bits(e.reserved[0], 23);
    d[0][4] = Bits(e.reserved[1], 24);
    d[0][5] = Bits(e.reserved[2], 24);
    d[0][6] = Bits(e.reserved[3], 16) << 8 | Bits(e.tgd, 8);
    d[0][7] = Bits(e.iodc, 8) << 16 | Bits(e.toc, 16);
    d[0][8] = Bits(e.af2, 8) << 16 | Bits(e.af1, 16);
    // af0 fills 22 bits and leaves the two lowest data bits of word 10 zero; every word 10 built
    // in this file keeps those two bits clear.
    d[0][9] = Bits(e.af0, 22) << 2;
    // Subframe 2.
    d[1][2] = Bits(e.iodc, 8) << 16 | Bits(e.crs, 16);
    // 32-bit fields are split: the top 8 bits end one word and the low 24 fill the next.
    d[1][3] = Bits(e.deltaN, 16) << 8 | Bits(e.m0 >> 24, 8);
    d[1][4] = Bits(e.m0, 24);
    d[1][5] = Bits(e.cuc, 16) << 8 | Bits(e.e >> 24, 8);
    d[1][6] = Bits(e.e, 24);
    d[1][7] = Bits(e.cus, 16) << 8 | Bits(e.sqrtA >> 24, 8);
    d[1][8] = Bits(e.sqrtA, 24);
    d[1][9] = Bits(e.toe, 16) << 8 | Bits(e.fitInterval, 1) << 7 | Bits(e.aodo, 5) << 2;
    // Subframe 3.
    d[2][2] = Bits(e.cic, 16) << 8 | Bits(e.omega0 >> 24, 8);
    d[2][3] = Bits(e.omega0, 24);
    d[2][4] = Bits(e.cis, 16) << 8 | Bits(e.i0 >> 24, 8);
    d[2][5] = Bits(e.i0, 24);
    d[2][6] = Bits(e.crc, 16) << 8 | Bits(e.omega >> 24, 8);
    d[2][7] = Bits(e.omega, 24);
    d[2][8] = Bits(e.omegaDot, 24);
    d[2][9] = Bits(e.iodc, 8) << 16 | Bits(e.idot, 14) << 2;
}

void EncodeEph(const VnAsstEph& eph, u32 week, u32 towCount1, VnNavSubFrame out[3])
{
    u32 data[3][10];
    EphDataWords(eph, week, data);
    for (u32 k = 0; k < 3; ++k)
    {
        // The PRN is the zero-based svIndex plus one; subframe k + 1 carries HOW count towCount1 +
        // k, one count per 6 s subframe.
        out[k] = EncodeSubframe(static_cast<u16>(eph.svIndex + 1), k + 1, towCount1 + k, data[k]);
    }
}

namespace
{
const u32 kDataId = 1;
const u32 kPage18SvId = 56;

void ClearWords(u32 d[10])
{
    for (u32 w = 0; w < 10; ++w)
    {
        d[w] = 0;
    }
}
} // namespace

void AlmPageDataWords(const VnAsstAlm& a, u32 svId, u32 d[10])
{
    ClearWords(d);
    d[2] = kDataId << 22 | Bits(svId, 6) << 16 | Bits(a.e, 16);
    d[3] = Bits(a.toa, 8) << 16 | Bits(a.deltaI, 16);
    d[4] = Bits(a.omegaDot, 16) << 8 | Bits(a.health, 8);
    d[5] = Bits(a.sqrtA, 24);
    d[6] = Bits(a.omega0, 24);
    d[7] = Bits(a.omega, 24);
    d[8] = Bits(a.m0, 24);
    // The 11-bit af0 is split around af1: its upper eight bits (af0 >> 3) go in 23..16, af1 in
    // 15..5 and af0's lower three bits in 4..2.
    d[9] = Bits(a.af0 >> 3, 8) << 16 | Bits(a.af1, 11) << 5 | Bits(a.af0, 3) << 2;
}

void Page18DataWords(const VnAsstIono& io, const VnAsstUtc& u, u32 d[10])
{
    ClearWords(d);
    d[2] = kDataId << 22 | kPage18SvId << 16 | Bits(io.alpha[0], 8) << 8 | Bits(io.alpha[1], 8);
    d[3] = Bits(io.alpha[2], 8) << 16 | Bits(io.alpha[3], 8) << 8 | Bits(io.beta[0], 8);
    d[4] = Bits(io.beta[1], 8) << 16 | Bits(io.beta[2], 8) << 8 | Bits(io.beta[3], 8);
    d[5] = Bits(u.a1, 24);
    // a0 has 32 bits: the top 24 fill word 7 and the low 8 start word 8.
    d[6] = Bits(static_cast<u32>(u.a0) >> 8, 24);
    d[7] = Bits(u.a0, 8) << 16 | Bits(u.tot, 8) << 8 | Bits(u.wnt, 8);
    d[8] = Bits(u.dtls, 8) << 16 | Bits(u.wnlsf, 8) << 8 | Bits(u.dn, 8);
    d[9] = Bits(u.dtlsf, 8) << 16;
}

void Page25DataWords(u32 svId, u32 toaRaw, u32 wna, u32 fill, u32 d[10])
{
    ClearWords(d);
    u32 x = fill;
    for (u32 w = 2; w < 10; ++w)
    {
        // A linear congruential step seeded by fill gives repeatable filler, so the same fill
        // always yields the same words.
        x = x * 1103515245u + 12345u;
        d[w] = (x >> 4) & 0xFFFFFFu;
    }
    d[2] = kDataId << 22 | Bits(svId, 6) << 16 |
           (svId == 51 ? (toaRaw & 0xFFu) << 8 | (wna & 0xFFu) : d[2] & 0xFFFFu);
    d[9] &= ~3u;
}

} // namespace VnPeTest
