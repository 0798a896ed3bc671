// The built-in almanac for a cold start: a synthetic constellation written for this engine.
#ifndef VNPE_ALMDEFAULT_H
#define VNPE_ALMDEFAULT_H

#include "vntypes.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"

struct VnAsstAlm;

enum
{
    VNPE_BUILTIN_ALM_COUNT = 31,
};

// The entries, in host-record form (PRN 1..32 without 24).
const VnAsstAlm* VnPeBuiltInAlmanac();
// The UTC date the built-in almanac refers to; its age is counted from it.
VnUtcTime VnPeBuiltInAlmanacDate();

#endif // VNPE_ALMDEFAULT_H
