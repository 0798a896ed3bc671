// Packed unsigned values of the chip's command words: a code of `bits` bits whose top
// `expBits` bits are an exponent and the rest a mantissa; small values are stored as they are.
#ifndef VNME_ASICUTILS_H
#define VNME_ASICUTILS_H

#include "vntypes.h"

namespace VnMeAsicUtils
{
// Truncating encoding; values too large for the code saturate to all ones.
u32 EncodePacked(u32 value, u8 bits, u8 expBits);
u32 DecodePacked(u32 code, u8 bits, u8 expBits);
// The code whose decoded value lies nearest (a tie keeps the truncated code).
u32 EncodePackedNearest(u32 value, u8 bits, u8 expBits);
} // namespace VnMeAsicUtils

#endif // VNME_ASICUTILS_H
