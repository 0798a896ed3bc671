// The almanac in engineering units, and its conversions to and from the broadcast almanac page
// (subframe 4 or 5, words 3..10) and the host record. Layout in vnpe_almpack.cpp.
#ifndef VNPE_ALMPACK_H
#define VNPE_ALMPACK_H

#include "vntypes.h"

struct VnAsstAlm;

// Health of an empty almanac slot.
constexpr i16 VNPE_ALM_EMPTY = -1; // 65535 as the u16 it is stored as

// Sources of an almanac entry.
enum VnPeAlmSource
{
    VNPE_ALM_SRC_HOST = 0,
    VNPE_ALM_SRC_DECODED = 1,
    VNPE_ALM_SRC_BUILTIN = 2,
};

struct VnPeAlm
{
    i16 prn;
    i16 health;
    f64 e;
    u32 toa;         // s
    f64 inclination; // rad
    f64 omegaDot;    // rad/s
    f64 sqrtA;       // m^1/2
    f64 omega0;      // rad
    f64 omega;       // rad
    f64 m0;          // rad
    f64 af0;         // s
    f64 af1;         // s/s
    u16 week;
    u32 source; // VnPeAlmSource
};

// Fields of the broadcast page, in the order of the host record.
enum VnPeAlmField
{
    VNPE_AF_E,
    VNPE_AF_TOA,
    VNPE_AF_DELTA_I,
    VNPE_AF_OMEGA_DOT,
    VNPE_AF_HEALTH,
    VNPE_AF_SQRT_A,
    VNPE_AF_OMEGA0,
    VNPE_AF_OMEGA,
    VNPE_AF_M0,
    VNPE_AF_AF0,
    VNPE_AF_AF1,
    VNPE_AF_COUNT,
};

// Raw (sign-extended) field values of an almanac page; word n is words[n - 3].
void VnPeAlmRawFromPage(const u32 words[8], i32 raw[VNPE_AF_COUNT]);
// The data bits (29..6) of page word 3..10 without the data ID and SV id of word 3.
u32 VnPeAlmPageWord(const i32 raw[VNPE_AF_COUNT], u32 word);

// Scales the raw fields; PRN, week and source are left to the caller.
void VnPeAlmFromRaw(const i32 raw[VNPE_AF_COUNT], VnPeAlm* alm);
// The raw fields of an entry, rounded half away from zero or truncated.
void VnPeAlmToRaw(const VnPeAlm& alm, bool round, i32 raw[VNPE_AF_COUNT]);

// Host record fields, in raw units.
void VnPeAlmRawFromAsst(const VnAsstAlm& asst, i32 raw[VNPE_AF_COUNT]);
void VnPeAlmRawToAsst(const i32 raw[VNPE_AF_COUNT], VnAsstAlm* asst);

#endif // VNPE_ALMPACK_H
