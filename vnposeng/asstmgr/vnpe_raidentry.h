// One range-aiding entry: where a satellite's signal is predicted, as the range-aid generator
// hands it to the measurement engine. The SBAS store prepares entries of the same layout.
#ifndef VNPE_RAIDENTRY_H
#define VNPE_RAIDENTRY_H

#include "vntypes.h"
#include "vnset.h"

// Satellite id of a free entry.
constexpr u16 VNPE_RAID_FREE = 4095;

struct VnPeRangeAidEntry
{
    u16 satellite; // 1..32 GPS, 33..51 SBAS
    u32 age;       // ms since computed
    u32 flags;
    u32 reserved;
    f64 codeDelay;    // s
    f64 codeDelayUnc; // s
    f64 rangeRate;    // s/s
    f64 rangeRateUnc; // s/s
    f64 rangeAccel;   // 1/s
    u16 azimuth;      // degrees
    i16 elevation;    // degrees
    i32 source;       // orbit source of the prediction
};

// What readers of the range aiding see of the generator: an entry by satellite and the satellites
// that have one.
class VnPeRangeAidView
{
public:
    virtual ~VnPeRangeAidView() {}
    // Null when the satellite has no entry.
    virtual const VnPeRangeAidEntry* GetEntry(u32 sat) const = 0;
    virtual VnSet HeldSet() const = 0;
};

#endif // VNPE_RAIDENTRY_H
