// An SBAS message as the measurement engine's SBAS frame manager hands it to the position engine.
#ifndef VNPE_WAASMSG_H
#define VNPE_WAASMSG_H

#include "vntypes.h"

struct VnMeWaasMsg
{
    enum
    {
        kWords = 8,
    };
    u16 satId; // 33..51 for PRN 120..138
    u8 type;   // 6 bits after the preamble
    u32 localTime;
    u32 reserved[2];
    u32 words[kWords]; // 250 bits, most significant bit of word 0 first
};

#endif // VNPE_WAASMSG_H
