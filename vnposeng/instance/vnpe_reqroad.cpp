// Request road: the machine linked to the real stores. The filter is not linked yet: epochs take
// the machine's path without a filter.
#include "vnposeng/instance/vnpe_reqroad.h"

#include "vnposeng/instance/vnpe_std_members.h"

VnPeReqRoad::VnPeReqRoad(VnPeStdMembers& stores, const VnPeReqRoadLinks& links)
    : m_dynamics(),
      m_fixStatus(&stores.m_rangeAid, &stores.m_time, &stores.m_asst.m_osc, &m_dynamics),
      m_sm(MachineLinks(stores, links, &m_fixStatus, &m_cntin)),
      m_cntin(links.pump, &m_sm, links.callbacks)
{
}

VnReqSmLinks VnPeReqRoad::MachineLinks(VnPeStdMembers& stores, const VnPeReqRoadLinks& links,
                                       VnPeFixStatus* fixStatus, VnPeCntinMgr* cntin)
{
    VnReqSmLinks l = {};
    l.pump = links.pump;
    l.settings = links.settings;
    l.time = &stores.m_time;
    l.asst = &stores.m_asst;
    l.filter = 0;
    l.rangeAid = &stores.m_rangeAid;
    l.msmt = &stores.m_msmt;
    l.nv = links.nv;
    l.cntin = cntin; // only its address: the manager is built next
    l.callbacks = links.callbacks;
    l.chipDead = links.chipDead;
    l.fixStatus = fixStatus;
    l.reads = links.reads;
    return l;
}

void VnPeReqRoad::SetMeIf(VnMeIf* me)
{
    m_sm.SetMeIf(me);
    m_cntin.SetMeIf(me);
}
