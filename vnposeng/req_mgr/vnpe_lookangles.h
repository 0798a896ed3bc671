// The fix status's look angles of a satellite the range-aid generator has no entry for: the
// record's marker that the engine does not know where the satellite is yet (elevation 1,
// azimuth 0). The builder writes it; GSV leaves such angles empty.
#ifndef VNPE_LOOKANGLES_H
#define VNPE_LOOKANGLES_H

#include "vntypes.h"

constexpr i16 VNPE_NO_LOOK_ELEVATION_DEG = 1;
constexpr i16 VNPE_NO_LOOK_AZIMUTH_DEG = 0;

#endif // VNPE_LOOKANGLES_H
