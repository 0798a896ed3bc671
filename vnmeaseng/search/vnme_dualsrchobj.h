// The dual search object: two satellites tracked on one chip channel by discrete tracking. It
// does not search: it starts in "DualDiscreteTrack" with a dual discrete tracker, and ends as
// soon as the signal is lost, it is told to stop or discrete tracking is switched off. Slot
// numbering, priority, channel handling and end reports are the single object's.
#ifndef VNME_DUALSRCHOBJ_H
#define VNME_DUALSRCHOBJ_H

#include "vnmeaseng/search/vnme_sobase.h"

class VnMeDualSrchObj : public VnMeSoBase
{
public:
    explicit VnMeDualSrchObj(const VnMeDualSoArgs& args);
    ~VnMeDualSrchObj() override {}

    // VnMeSrchObjView
    u8 GetSvId(u8 which) const override { return which ? m_ucSvIdB : m_ucSvIdA; }
    u32 GetPhase() const override { return VN_SO_PHASE_TRACKING; }
    bool IsInHacq() override { return false; }
    // A pair has no continuous tracker to take bit aiding.
    void SetBitAiding(const VnMeBitAid&) override {}

    bool IsTracking() { return IsIn(&DualDiscreteTrack); }
    bool IsWaiting() { return IsIn(&WaitHereToBeKilled); }

    u8 m_ucSvIdA;
    u8 m_ucSvIdB;

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState DualSearchObject(QHsm* me, const VnEvent* e);
    static VnState WaitHereToBeKilled(QHsm* me, const VnEvent* e);
    static VnState DualEnergyFound(QHsm* me, const VnEvent* e);
    static VnState DualTracking(QHsm* me, const VnEvent* e);
    static VnState DualDiscreteTrack(QHsm* me, const VnEvent* e);
};

// The container's placement maker for two-satellite objects.
VnMeSrchObjView* VnMeMakeDualSrchObjIn(const VnMeDualSoArgs& args);

#endif // VNME_DUALSRCHOBJ_H
