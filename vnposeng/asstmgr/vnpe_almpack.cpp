// The almanac page layout, described once: each field's scale, its offset, the entry member it
// fills and its pieces in the broadcast words.
#include "vnposeng/asstmgr/vnpe_almpack.h"

#include "vnposeng/asstmgr/vnpe_fieldpack.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace
{
struct AlmFieldDef
{
    VnPeFieldScale scale;
    f64 offset;           // semicircles added after scaling (the inclination's 0.3)
    f64 VnPeAlm::*member; // null for toa and health, which are integers
};

// Indexed by VnPeAlmField, so the rows must stay in that enum's order; the third scale value is
// the power of two, as the 2^-21 of e shows.
const AlmFieldDef kFields[VNPE_AF_COUNT] = {
    {{16, 0, -21, 0}, 0.0, &VnPeAlm::e},           // e
    {{8, 0, 12, 0}, 0.0, nullptr},                 // toa
    {{16, 1, -19, 1}, 0.3, &VnPeAlm::inclination}, // delta i
    {{16, 1, -38, 1}, 0.0, &VnPeAlm::omegaDot},    // OMEGA DOT
    {{8, 0, 0, 0}, 0.0, nullptr},                  // health
    {{24, 0, -11, 0}, 0.0, &VnPeAlm::sqrtA},       // square root of A
    {{24, 1, -23, 1}, 0.0, &VnPeAlm::omega0},      // OMEGA0
    {{24, 1, -23, 1}, 0.0, &VnPeAlm::omega},       // omega
    {{24, 1, -23, 1}, 0.0, &VnPeAlm::m0},          // M0
    {{11, 1, -20, 0}, 0.0, &VnPeAlm::af0},         // af0
    {{11, 1, -38, 0}, 0.0, &VnPeAlm::af1},         // af1
};

// af0 is the only field split into two pieces, 8 and 3 bits, whose widths add up to its 11.
const VnPeWordPiece kPieces[] = {
    {VNPE_AF_E, 3, 6, 16, 0},          {VNPE_AF_TOA, 4, 22, 8, 0},   {VNPE_AF_DELTA_I, 4, 6, 16, 0},
    {VNPE_AF_OMEGA_DOT, 5, 14, 16, 0}, {VNPE_AF_HEALTH, 5, 6, 8, 0}, {VNPE_AF_SQRT_A, 6, 6, 24, 0},
    {VNPE_AF_OMEGA0, 7, 6, 24, 0},     {VNPE_AF_OMEGA, 8, 6, 24, 0}, {VNPE_AF_M0, 9, 6, 24, 0},
    {VNPE_AF_AF0, 10, 22, 8, 3},       {VNPE_AF_AF0, 10, 8, 3, 0},   {VNPE_AF_AF1, 10, 11, 11, 0},
};
const u32 kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
// words[0] holds page word 3.
const u32 kFirstWord = 3;
} // namespace

void VnPeAlmRawFromPage(const u32 words[8], i32 raw[VNPE_AF_COUNT])
{
    u32 bits[VNPE_AF_COUNT];
    VnPeGatherFields(kPieces, kPieceCount, words, kFirstWord, bits);
    for (u32 f = 0; f < VNPE_AF_COUNT; ++f)
    {
        const VnPeFieldScale& s = kFields[f].scale;
        // Signed fields are sign-extended from their own width; the others are taken as unsigned.
        raw[f] = s.isSigned ? VnPeSignExtend(bits[f], s.width) : static_cast<i32>(bits[f]);
    }
}

u32 VnPeAlmPageWord(const i32 raw[VNPE_AF_COUNT], u32 word)
{
    u32 bits[VNPE_AF_COUNT];
    for (u32 f = 0; f < VNPE_AF_COUNT; ++f)
    {
        bits[f] = static_cast<u32>(raw[f]);
    }
    // Paging and unpacking share kPieces, so one layout serves both directions.
    return VnPeWordFromFields(kPieces, kPieceCount, word, bits);
}

void VnPeAlmFromRaw(const i32 raw[VNPE_AF_COUNT], VnPeAlm* alm)
{
    for (u32 f = 0; f < VNPE_AF_COUNT; ++f)
    {
        const AlmFieldDef& def = kFields[f];
        if (def.member)
        {
            // The offset is in semicircles, so multiplying by pi turns it into radians; for
            // example a delta i of raw 0 gives an inclination of 0.3 pi.
            alm->*def.member = VnPeScaleRaw(raw[f], def.scale) + def.offset * VNPE_GPS_PI;
        }
    }
    // toa and health have no member pointer and are set here as integers; toa is scaled by 2^12,
    // so raw 2 gives 8192 s.
    alm->toa = static_cast<u32>(VnPeScaleRaw(raw[VNPE_AF_TOA], kFields[VNPE_AF_TOA].scale));
    alm->health = static_cast<i16>(raw[VNPE_AF_HEALTH]);
}

void VnPeAlmToRaw(const VnPeAlm& alm, bool round, i32 raw[VNPE_AF_COUNT])
{
    for (u32 f = 0; f < VNPE_AF_COUNT; ++f)
    {
        const AlmFieldDef& def = kFields[f];
        if (def.member)
        {
            // The offset is removed before unscaling, the inverse of VnPeAlmFromRaw.
            raw[f] = VnPeUnscale(alm.*def.member - def.offset * VNPE_GPS_PI, def.scale, round);
        }
    }
    raw[VNPE_AF_TOA] = VnPeUnscale(alm.toa, kFields[VNPE_AF_TOA].scale, round);
    raw[VNPE_AF_HEALTH] = alm.health;
}

void VnPeAlmRawFromAsst(const VnAsstAlm& a, i32 raw[VNPE_AF_COUNT])
{
    raw[VNPE_AF_E] = a.e;
    raw[VNPE_AF_TOA] = a.toa;
    raw[VNPE_AF_DELTA_I] = a.deltaI;
    raw[VNPE_AF_OMEGA_DOT] = a.omegaDot;
    raw[VNPE_AF_HEALTH] = a.health;
    // The 24-bit square root of A fits in i32.
    raw[VNPE_AF_SQRT_A] = static_cast<i32>(a.sqrtA);
    raw[VNPE_AF_OMEGA0] = a.omega0;
    raw[VNPE_AF_OMEGA] = a.omega;
    raw[VNPE_AF_M0] = a.m0;
    raw[VNPE_AF_AF0] = a.af0;
    raw[VNPE_AF_AF1] = a.af1;
}

void VnPeAlmRawToAsst(const i32 raw[VNPE_AF_COUNT], VnAsstAlm* a)
{
    a->e = static_cast<u16>(raw[VNPE_AF_E]);
    // Each cast narrows to the host record's field; toa keeps its 8 raw bits.
    a->toa = static_cast<u8>(raw[VNPE_AF_TOA]);
    a->deltaI = static_cast<i16>(raw[VNPE_AF_DELTA_I]);
    a->omegaDot = static_cast<i16>(raw[VNPE_AF_OMEGA_DOT]);
    a->health = static_cast<i16>(raw[VNPE_AF_HEALTH]);
    a->sqrtA = static_cast<u32>(raw[VNPE_AF_SQRT_A]);
    a->omega0 = raw[VNPE_AF_OMEGA0];
    a->omega = raw[VNPE_AF_OMEGA];
    a->m0 = raw[VNPE_AF_M0];
    a->af0 = static_cast<i16>(raw[VNPE_AF_AF0]);
    a->af1 = static_cast<i16>(raw[VNPE_AF_AF1]);
}
