// Satellite ids of the fix status and the sentences (GPS 1..32, SBAS 33..51) and their bits in
// the record's pairs of masks: bit n-1 of the GPS mask for GPS n, bit n-33 of the SBAS mask for
// SBAS n.
#ifndef VNPE_SATMASK_H
#define VNPE_SATMASK_H

#include "vntypes.h"

constexpr u32 VNPE_SAT_FIRST_GPS = 1;
constexpr u32 VNPE_SAT_LAST_GPS = 32;
constexpr u32 VNPE_SAT_FIRST_SBAS = 33;
constexpr u32 VNPE_SAT_LAST = 51;

inline bool VnPeSatIsKnown(i32 sat)
{
    return sat >= static_cast<i32>(VNPE_SAT_FIRST_GPS) && sat <= static_cast<i32>(VNPE_SAT_LAST);
}

// The satellite's bit in its mask of the pair; sat is 1..51.
inline bool VnPeSatInMasks(u32 gpsMask, u32 sbasMask, u32 sat)
{
    return sat <= VNPE_SAT_LAST_GPS ? ((gpsMask >> (sat - VNPE_SAT_FIRST_GPS)) & 1u) != 0
                                    : ((sbasMask >> (sat - VNPE_SAT_FIRST_SBAS)) & 1u) != 0;
}

inline void VnPeSatAddToMasks(u32 sat, u32* gpsMask, u32* sbasMask)
{
    if (sat <= VNPE_SAT_LAST_GPS)
    {
        *gpsMask |= 1u << (sat - VNPE_SAT_FIRST_GPS);
    }
    else
    {
        *sbasMask |= 1u << (sat - VNPE_SAT_FIRST_SBAS);
    }
}

#endif // VNPE_SATMASK_H
