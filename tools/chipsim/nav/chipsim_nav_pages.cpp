#include "tools/chipsim/nav/chipsim_nav_pages.h"

namespace VnChipSim
{
namespace
{
// A run of bits in the data words: the width low bits of a field shifted right by shift (the
// most significant part of a field split over two words), or zeros for a reserved run.
template <typename Raw> struct Run
{
    i64 Raw::*field; // null: reserved
    u32 width;
    u32 shift;
};

template <typename Raw, std::size_t N>
void Write(DataWriter& out, const Raw& raw, const Run<Raw> (&layout)[N])
{
    for (const Run<Raw>& run : layout)
    {
        out.put(run.field ? static_cast<u64>(raw.*run.field >> run.shift) : 0u, run.width);
    }
}

using E = RawEphemeris;
// IS-GPS-200 figure 20-1, subframe 1 from word 3 on.
const Run<E> kSubframe1[] = {
    {&E::week, 10, 0}, {&E::codesOnL2, 2, 0}, {&E::ura, 4, 0},  {&E::health, 6, 0},
    {&E::iodc, 2, 8},  {&E::l2p, 1, 0},       {nullptr, 23, 0}, {nullptr, 24, 0},
    {nullptr, 24, 0},  {nullptr, 16, 0},      {&E::tgd, 8, 0},  {&E::iodc, 8, 0},
    {&E::toc, 16, 0},  {&E::af2, 8, 0},       {&E::af1, 16, 0}, {&E::af0, 22, 0},
};
// Subframe 2.
const Run<E> kSubframe2[] = {
    {&E::iode, 8, 0},   {&E::crs, 16, 0}, {&E::deltaN, 16, 0}, {&E::m0, 8, 24},  {&E::m0, 24, 0},
    {&E::cuc, 16, 0},   {&E::e, 8, 24},   {&E::e, 24, 0},      {&E::cus, 16, 0}, {&E::sqrtA, 8, 24},
    {&E::sqrtA, 24, 0}, {&E::toe, 16, 0}, {&E::fit, 1, 0},     {&E::aodo, 5, 0},
};
// Subframe 3.
const Run<E> kSubframe3[] = {
    {&E::cic, 16, 0},   {&E::omega0, 8, 24},   {&E::omega0, 24, 0}, {&E::cis, 16, 0},
    {&E::i0, 8, 24},    {&E::i0, 24, 0},       {&E::crc, 16, 0},    {&E::omega, 8, 24},
    {&E::omega, 24, 0}, {&E::omegaDot, 24, 0}, {&E::iode, 8, 0},    {&E::idot, 14, 0},
};

using A = RawAlmanac;
// Figure 20-1, subframes 4 and 5 almanac pages, after the data id and the SV id.
const Run<A> kAlmanacPage[] = {
    {&A::e, 16, 0},     {&A::toa, 8, 0},    {&A::deltaI, 16, 0}, {&A::omegaDot, 16, 0},
    {&A::health, 8, 0}, {&A::sqrtA, 24, 0}, {&A::omega0, 24, 0}, {&A::omega, 24, 0},
    {&A::m0, 24, 0},    {&A::af0, 8, 3},    {&A::af1, 11, 0},    {&A::af0, 3, 0},
};

using U = RawIonoUtc;
// Figure 20-2, subframe 4 page 18, after the data id and the SV id.
const Run<U> kIonoUtcPage[] = {
    {&U::alpha0, 8, 0}, {&U::alpha1, 8, 0}, {&U::alpha2, 8, 0}, {&U::alpha3, 8, 0},
    {&U::beta0, 8, 0},  {&U::beta1, 8, 0},  {&U::beta2, 8, 0},  {&U::beta3, 8, 0},
    {&U::a1, 24, 0},    {&U::a0, 24, 8},    {&U::a0, 8, 0},     {&U::tot, 8, 0},
    {&U::wnt, 8, 0},    {&U::dtls, 8, 0},   {&U::wnlsf, 8, 0},  {&U::dn, 8, 0},
    {&U::dtlsf, 8, 0},
};

const u32 kDataId = 1;             // data id 01 of the pages
const u32 kConfigBlockIIAs = 0x9u; // A-S on, Block II signal configuration
const u32 kFiller = 0xA5C3E1u;     // data of the filler pages' unused bits
const u32 kHealthBits = 6;

void Clear(u32 data[kNavWords])
{
    for (u32 w = 0; w < kNavWords; ++w)
    {
        data[w] = 0;
    }
}

// Data words 3-10 start with the page's data id and SV id.
DataWriter PageStart(u32 svId, u32 data[kNavWords])
{
    Clear(data);
    DataWriter out(data);
    out.put(kDataId, 2);
    out.put(svId, 6);
    return out;
}
} // namespace

void EphemerisDataWords(const RawEphemeris& eph, u32 subframeId, u32 data[kNavWords])
{
    Clear(data);
    DataWriter out(data);
    if (subframeId == 1)
    {
        Write(out, eph, kSubframe1);
    }
    else if (subframeId == 2)
    {
        Write(out, eph, kSubframe2);
    }
    else
    {
        Write(out, eph, kSubframe3);
    }
}

void AlmanacDataWords(const RawAlmanac& alm, u32 data[kNavWords])
{
    DataWriter out = PageStart(static_cast<u32>(alm.svId), data);
    Write(out, alm, kAlmanacPage);
}

void IonoUtcDataWords(const RawIonoUtc& ionoUtc, u32 data[kNavWords])
{
    DataWriter out = PageStart(kSvIdIonoUtc, data);
    Write(out, ionoUtc, kIonoUtcPage);
}

void Page25Sf5DataWords(i64 toa, i64 wna, const u8 health[kMaxGpsSv + 1], u32 data[kNavWords])
{
    DataWriter out = PageStart(kSvIdPage25Sf5, data);
    out.put(static_cast<u64>(toa), 8);
    out.put(static_cast<u64>(wna), 8);
    for (u32 prn = 1; prn < kFirstSf4AlmanacSv; ++prn)
    {
        out.put(health[prn], kHealthBits);
    }
}

void Page25Sf4DataWords(const u8 health[kMaxGpsSv + 1], u32 data[kNavWords])
{
    DataWriter out = PageStart(kSvIdPage25Sf4, data);
    for (u32 prn = 1; prn <= kMaxGpsSv; ++prn)
    {
        out.put(kConfigBlockIIAs, 4);
    }
    out.put(0, 2); // reserved
    for (u32 prn = kFirstSf4AlmanacSv; prn <= kMaxGpsSv; ++prn)
    {
        out.put(health[prn], kHealthBits);
    }
}

void FillerPageDataWords(u32 svId, u32 data[kNavWords])
{
    for (u32 w = 0; w < kNavWords; ++w)
    {
        data[w] = kFiller;
    }
    data[2] = kDataId << 22 | (svId & 0x3Fu) << 16 | (kFiller & 0xFFFFu);
}

} // namespace VnChipSim
