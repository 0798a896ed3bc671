// The instance's standard members: the assistance store with every manager, the satellite
// positions, the GPS time manager, the range-aid generator, the measurement table, and the request
// road (request machine, CNTIN manager, fix status, dead reckoning) built on them, and the NV
// storage over the stores.
#ifndef VNPE_STD_MEMBERS_H
#define VNPE_STD_MEMBERS_H

#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_nvmem.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_members.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/instance/vnpe_relays.h"
#include "vnposeng/instance/vnpe_reqroad.h"
#include "vnposeng/poscomp/vnpe_satpos.h"

class VnSettingsImpl;

class VnPeStdMembers : public VnPeMemberSource
{
public:
    explicit VnPeStdMembers(VnSettingsImpl* settings);
    ~VnPeStdMembers() override;

    void Build(VnPosEng& owner, VnPeMembers& members) override;
    void Tear(VnPeMembers& members) override;
    // The real measurement engine; null when the host's allocator fails.
    VnMeIf* CreateMeasEng(VnEventPump* pump, VnPeIf* pe, VnCallBacks* cb) override;
    void DestroyMeasEng(VnMeIf* me, VnCallBacks* cb) override;

    // Before the stores that report through them: the filter is built with the road, the
    // measurement engine last.
    VnPeInitPosRelay m_initPos;
    VnPeRtcRelay m_rtc;
    // In the instance's order; each keeps its neighbours' addresses only while they are built.
    VnPeAsstMgr m_asst;
    VnPeSatPos m_satPos;
    VnPeTimeManager m_time;
    VnPeRangeAidGen m_rangeAid;
    VnPeMsmtMgr m_msmt;
    VnNvMemImpl m_nv; // reads and writes through the host once Build gives it the callbacks

    // Built by Build (it needs the instance's pump, callbacks and chip-dead flag), gone after Tear.
    VnPeReqRoad* Road() { return m_road; }

private:
    const VnSettingsImpl* m_settings;
    VnPeReqRoad* m_road;
    alignas(VnPeReqRoad) u8 m_roadSpace[sizeof(VnPeReqRoad)];
};

#endif // VNPE_STD_MEMBERS_H
