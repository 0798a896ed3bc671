// Field access to the packed ephemeris, its conversion to engineering units and to and from the
// broadcast subframe words and the host record.
#ifndef VNPE_EPHPACK_H
#define VNPE_EPHPACK_H

#include "vntypes.h"
#include "vnposeng/asstmgr/vnpe_eph.h"

struct VnAsstEph;

// Raw field value, right-aligned (signed fields are not sign-extended).
u32 VnPeEphGet(const VnPePackedEph& eph, u32 field);
// Signed fields sign-extended, others as VnPeEphGet.
i32 VnPeEphGetSigned(const VnPePackedEph& eph, u32 field);
// Writes the low bits of value that the field holds.
void VnPeEphSet(VnPePackedEph* eph, u32 field, u32 value);

// Scales every field; the week is copied as held.
void VnPeEphUnpack(const VnPePackedEph& packed, VnPeEph* eph);

// Subframes 1-3 as 3 x 8 data words (words 3..10, 24 bits each) into the broadcast fields;
// PRN, week and source are left to the caller.
void VnPeEphFromSubframes(const u32 words[3][8], VnPePackedEph* eph);
// The 24 data bits of one broadcast word (subframe 1..3, word 3..10) without the week, which
// the caller adds to subframe 1 word 3.
u32 VnPeEphSubframeData(const VnPePackedEph& eph, u32 subframe, u32 word);

// Host record fields (SV index, codes ... IDOT) into the packed record, and back; the predicted
// flag and the unused word are neither read nor written.
void VnPeEphFromAsst(const VnAsstEph& asst, VnPePackedEph* eph);
void VnPeEphToAsst(const VnPePackedEph& eph, VnAsstEph* asst);

#endif // VNPE_EPHPACK_H
