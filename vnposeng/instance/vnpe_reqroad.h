// The request road of the standard members: the filter front, the fix-status builder, the request
// machine, its CNTIN manager, dead reckoning and the filter's predicted-orbit check, built once the
// instance's pump, callbacks and chip-dead flag are known.
#ifndef VNPE_REQROAD_H
#define VNPE_REQROAD_H

#include "vnposeng/instance/vnpe_relays.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/req_mgr/vnpe_reqsm.h"

class VnPeStdMembers;

// What the road needs of the instance besides the stores.
struct VnPeReqRoadLinks
{
    VnEventPump* pump;
    const VnSettingsImpl* settings;
    VnPeEngineCallBacks* callbacks;
    u32* chipDead;
    VnPeNvIf* nv;
    VnPeStoredReadsIf* reads;
};

class VnPeReqRoad
{
public:
    VnPeReqRoad(VnPeStdMembers& stores, const VnPeReqRoadLinks& links);

    // Null before the measurement engine is destroyed: nothing calls it from then on.
    void SetMeIf(VnMeIf* me);

    VnPeKf m_kf;
    VnPeFixStatus m_fixStatus;
    VnReqSm m_sm;
    VnPeCntinMgr m_cntin;        // built after the machine it reports to, destroyed before it
    VnPeDr m_dr;                 // the host's sensor samples; the filter reads it
    VnPeXeoCheckLink m_xeoCheck; // the filter's way to the predicted-orbit manager

private:
    static VnPeKfLinks FilterLinks(VnPeStdMembers& stores, const VnPeReqRoadLinks& links,
                                   VnPeFixStatus* fixStatus, VnPeDr* dr);
    static VnReqSmLinks MachineLinks(VnPeStdMembers& stores, const VnPeReqRoadLinks& links,
                                     VnPeKf* filter, VnPeFixStatus* fixStatus, VnPeCntinMgr* cntin);
};

#endif // VNPE_REQROAD_H
