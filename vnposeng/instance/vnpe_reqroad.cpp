// Request road: the filter front and the machine linked to the real stores.
#include "vnposeng/instance/vnpe_reqroad.h"

#include "vnposeng/instance/vnpe_std_members.h"

VnPeReqRoad::VnPeReqRoad(VnPeStdMembers& stores, const VnPeReqRoadLinks& links)
    : m_kf(FilterLinks(stores, links, &m_fixStatus, &m_dr)),
      m_fixStatus(&stores.m_rangeAid, &stores.m_time, &stores.m_asst.m_osc, &m_kf),
      m_sm(MachineLinks(stores, links, &m_kf, &m_fixStatus, &m_cntin)),
      m_cntin(links.pump, &m_sm, links.callbacks), m_xeoCheck(&stores.m_asst.m_xeo)
{
    m_kf.SetXeoLink(&m_xeoCheck);
}

VnPeKfLinks VnPeReqRoad::FilterLinks(VnPeStdMembers& stores, const VnPeReqRoadLinks& links,
                                     VnPeFixStatus* fixStatus, VnPeDr* dr)
{
    VnPeKfLinks l = {};
    l.settings = links.settings;
    l.satPos = &stores.m_satPos;
    l.time = &stores.m_time;
    l.osc = &stores.m_asst.m_osc;
    l.eph = &stores.m_asst.m_eph;
    l.iono = &stores.m_asst.m_iono;
    l.waas = &stores.m_asst.m_waas;
    l.rangeAid = &stores.m_rangeAid;
    l.fixStatus = fixStatus; // only its address: the builder is built next
    l.refPos = &stores.m_asst.m_refPos;
    l.nv = &stores.m_nv; // the storage's ignore mask
    l.dr = dr;           // only its address: it is built last
    return l;
}

VnReqSmLinks VnPeReqRoad::MachineLinks(VnPeStdMembers& stores, const VnPeReqRoadLinks& links,
                                       VnPeKf* filter, VnPeFixStatus* fixStatus,
                                       VnPeCntinMgr* cntin)
{
    VnReqSmLinks l = {};
    l.pump = links.pump;
    l.settings = links.settings;
    l.time = &stores.m_time;
    l.asst = &stores.m_asst;
    l.filter = filter;
    l.quality = filter;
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
    m_kf.SetMeIf(me);
    m_sm.SetMeIf(me);
    m_cntin.SetMeIf(me);
}
