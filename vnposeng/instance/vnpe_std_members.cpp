// Standard members: the stores, the satellite positions, the time manager, the range-aid generator
// and the measurement table wired to each other.
#include "vnposeng/instance/vnpe_std_members.h"

#include "vnmeaseng/vnme_measeng.h"

// The stores only keep each other's addresses while they are built.
VnPeStdMembers::VnPeStdMembers(const VnSettingsImpl* settings)
    : m_asst(&m_interim, &m_time, 0, settings, &m_rangeAid),
      m_satPos(&m_time, &m_asst.m_eph, &m_asst.m_alm, &m_asst.m_waas),
      m_time(&m_msmt, &m_rangeAid, &m_asst.m_osc),
      m_rangeAid(&m_time, &m_satPos, &m_asst.m_refPos, &m_asst.m_eph, &m_asst.m_alm, &m_asst.m_osc,
                 &m_asst.m_waas, settings),
      m_msmt(&m_asst.m_eph)
{
}

void VnPeStdMembers::Build(VnPosEng&, VnPeMembers& members)
{
    members.asst = &m_asst;
    members.time = &m_time;
    members.msmt = &m_msmt;
    members.reqSm = &m_reqSm;
    members.nv = &m_interim;
    members.cntin = &m_interim;
    members.dr = &m_interim;
}

void VnPeStdMembers::Tear(VnPeMembers& members)
{
    m_reqSm.StopAllRequests();
    members = VnPeMembers();
}

VnMeIf* VnPeStdMembers::CreateMeasEng(VnEventPump* pump, VnPeIf* pe, VnCallBacks* cb)
{
    return ::CreateMeasEng(pump, pe, cb);
}

void VnPeStdMembers::DestroyMeasEng(VnMeIf* me, VnCallBacks* cb)
{
    ::DestroyMeasEng(me, cb);
}
