// The instance's standard members: the assistance store with every manager, the satellite
// positions, the GPS time manager, the range-aid generator and the measurement table, and the
// interim members for the rest (request machine, NV storage, CNTIN and dead reckoning) until their
// own code replaces them.
#ifndef VNPE_STD_MEMBERS_H
#define VNPE_STD_MEMBERS_H

#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_interim_members.h"
#include "vnposeng/instance/vnpe_members.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_satpos.h"

class VnSettingsImpl;

class VnPeStdMembers : public VnPeMemberSource
{
public:
    explicit VnPeStdMembers(const VnSettingsImpl* settings);

    void Build(VnPosEng& owner, VnPeMembers& members) override;
    void Tear(VnPeMembers& members) override;
    // The real measurement engine; null when the host's allocator fails.
    VnMeIf* CreateMeasEng(VnEventPump* pump, VnPeIf* pe, VnCallBacks* cb) override;
    void DestroyMeasEng(VnMeIf* me, VnCallBacks* cb) override;

    // In the instance's order; each keeps its neighbours' addresses only while they are built.
    VnPeAsstMgr m_asst;
    VnPeSatPos m_satPos;
    VnPeTimeManager m_time;
    VnPeRangeAidGen m_rangeAid;
    VnPeMsmtMgr m_msmt;
    VnPeInterimReqSm m_reqSm;
    VnPeInterimStores m_interim;
};

#endif // VNPE_STD_MEMBERS_H
