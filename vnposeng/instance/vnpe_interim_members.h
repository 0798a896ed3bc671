// The members the instance uses until their own code exists: stores that hold nothing.
#ifndef VNPE_INTERIM_MEMBERS_H
#define VNPE_INTERIM_MEMBERS_H

#include "vnposeng/instance/vnpe_members.h"

// Stores that hold nothing: NV storage without a file, no CNTIN manager and no dead reckoning.
class VnPeInterimStores : public VnPeNvIf, public VnPeCntinIf, public VnPeDrIf
{
public:
    // VnPeNvIf
    void WriteNow() override {}
    void SetDataToIgnore(u32) override {}
    VnNvStorageReader* BeginRead() override { return 0; }
    u32 EndRead() override { return 0; }
    u32 Status() override { return 0; }
    // VnPeCntinIf
    void RefFreqStatus(const VnRefFreqStatus&) override {}
    void SetCntinMeas(u32, f64, f64) override {}
    // VnPeDrIf
    void SetSensorData(i16, const VnSensorData*) override {}
};

#endif // VNPE_INTERIM_MEMBERS_H
