// The members the instance uses until their own code exists: stores that hold nothing.
#ifndef VNPE_INTERIM_MEMBERS_H
#define VNPE_INTERIM_MEMBERS_H

#include "vnposeng/instance/vnpe_members.h"

// Stores that hold nothing: no CNTIN manager and no dead reckoning.
class VnPeInterimStores : public VnPeCntinIf, public VnPeDrIf
{
public:
    // VnPeCntinIf
    void RefFreqStatus(const VnRefFreqStatus&) override {}
    void SetCntinMeas(u32, f64, f64) override {}
    // VnPeDrIf
    void SetSensorData(i16, const VnSensorData*) override {}
};

#endif // VNPE_INTERIM_MEMBERS_H
