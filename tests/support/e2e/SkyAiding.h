// The sky's broadcast data as the engine's host records: the edge where the simulator's own
// fields become what a host hands the engine for an assisted start.
#pragma once

#include "tools/chipsim/nav/chipsim_nav_fields.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace VnE2e
{

VnAsstEph AsstEphOf(const VnChipSim::RawEphemeris& eph, u8 prn);
VnAsstAlm AsstAlmOf(const VnChipSim::RawAlmanac& alm);
VnAsstIono AsstIonoOf(const VnChipSim::RawIonoUtc& ionoUtc);
VnAsstUtc AsstUtcOf(const VnChipSim::RawIonoUtc& ionoUtc);

} // namespace VnE2e
