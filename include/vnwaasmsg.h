// The SBAS message record: built by the measurement engine's SBAS frame manager, taken by the
// position engine's SBAS store.
#ifndef VNWAASMSG_H
#define VNWAASMSG_H

#include "vntypes.h"

struct VnMeWaasMsg
{
    enum
    {
        kWords = 8,
    };
    u16 svId;   // 33..51 for PRN 120..138
    u8 type;    // the 6 bits after the preamble
    u32 timeMs; // local ms of the report that completed it
    u32 reserved[2];
    u32 msg[kWords]; // 250 bits from bit 31 of word 0; the 6 lowest bits of word 7 zero
};

#endif // VNWAASMSG_H
