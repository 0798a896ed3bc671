// Broadcast fields described as data: where a field's bits sit in the 30-bit navigation words
// and how its raw value scales. The almanac pages and page 18 are read and rebuilt through these.
#ifndef VNPE_FIELDPACK_H
#define VNPE_FIELDPACK_H

#include "vnconst.h"
#include "vntypes.h"

// Data ID of the subframe 4 and 5 pages (bits 29..28 of word 3).
constexpr u32 VNPE_NAV_DATA_ID = 1;

// value = raw x 2^scaleExp, times pi for semicircle fields.
struct VnPeFieldScale
{
    u8 width;
    u8 isSigned;
    i8 scaleExp;
    u8 semicircles;
};

// Bits lsb..lsb+width-1 of broadcast word `word` (1..10, data bits in 29..6) hold field bits
// shift..shift+width-1.
struct VnPeWordPiece
{
    u8 field;
    u8 word;
    u8 lsb;
    u8 width;
    u8 shift;
};

i32 VnPeSignExtend(u32 raw, u32 width);
f64 VnPeScaleRaw(i32 raw, const VnPeFieldScale& scale);
// The raw value of a scaled one, rounded half away from zero or truncated toward zero.
i32 VnPeUnscale(f64 value, const VnPeFieldScale& scale, bool round);

// Each field's raw bits (not sign-extended) from the words; word n is words[n - firstWord].
void VnPeGatherFields(const VnPeWordPiece* pieces, u32 count, const u32* words, u32 firstWord,
                      u32* raw);
// The data bits (29..6) of one word built from the fields' raw values.
u32 VnPeWordFromFields(const VnPeWordPiece* pieces, u32 count, u32 word, const u32* raw);
// Words first..last carry no error mark; word n is words[n - firstWord].
bool VnPeWordsClean(const u32* words, u32 firstWord, u32 first, u32 last);

#endif // VNPE_FIELDPACK_H
