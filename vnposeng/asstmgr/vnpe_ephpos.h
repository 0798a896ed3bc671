// Satellite position, velocity and clock from a broadcast ephemeris (the IS-GPS-200 user
// algorithm).
#ifndef VNPE_EPHPOS_H
#define VNPE_EPHPOS_H

#include "vntypes.h"
#include "vnposeng/asstmgr/vnpe_eph.h"

// tk: seconds since toe, tc: seconds since toc; extraRotS turns the earth further (signal
// transit). The clock drift is not written.
void VnPeEphState(const VnPeEph& eph, f64 tk, f64 tc, f64 extraRotS, VnPeSvState* state);

#endif // VNPE_EPHPOS_H
