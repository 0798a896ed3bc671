// Standard members: the stores, the satellite positions, the time manager, the range-aid generator
// and the measurement table wired to each other.
#include "vnposeng/instance/vnpe_std_members.h"

#include <new>

#include "vnme_if.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/instance/vnpe_poseng.h"

namespace
{
const char kModule[] = "VnPeStdMembers";
} // namespace

// The stores only keep each other's addresses while they are built.
VnPeStdMembers::VnPeStdMembers(VnSettingsImpl* settings)
    : m_asst(&m_nv, &m_time, &m_initPos, settings, &m_rangeAid),
      m_satPos(&m_time, &m_asst.m_eph, &m_asst.m_alm, &m_asst.m_waas),
      m_time(&m_msmt, &m_rangeAid, &m_asst.m_osc),
      m_rangeAid(&m_time, &m_satPos, &m_asst.m_refPos, &m_asst.m_eph, &m_asst.m_alm, &m_asst.m_osc,
                 &m_asst.m_waas, settings),
      m_msmt(&m_asst.m_eph),
      m_nv(VnNvMemLinks{&m_time, &m_asst.m_refPos, &m_asst.m_eph, &m_asst.m_alm, &m_asst.m_xeo,
                        &m_asst.m_osc, &m_asst.m_iono, &m_asst.m_utc},
           0, settings),
      m_settings(settings), m_road(0)
{
    m_time.SetMeIf(&m_rtc);
}

VnPeStdMembers::~VnPeStdMembers()
{
    VnPeMembers none = VnPeMembers();
    Tear(none); // done already on the instance's path
}

void VnPeStdMembers::Build(VnPosEng& owner, VnPeMembers& members)
{
    VN_ASSERT(kModule, m_road == 0);
    m_nv.SetCallbacks(owner.Callbacks());
    const VnPeReqRoadLinks links = {owner.Pump(),      m_settings, owner.Callbacks(),
                                    &owner.m_chipDead, &m_nv,      &owner};
    m_road = new (m_roadSpace) VnPeReqRoad(*this, links);
    m_initPos.SetTarget(&m_road->m_kf);
    members.asst = &m_asst;
    members.time = &m_time;
    members.msmt = &m_msmt;
    members.reqSm = &m_road->m_sm;
    members.nv = &m_nv;
    members.cntin = &m_road->m_cntin;
    members.dr = &m_road->m_dr;
}

void VnPeStdMembers::Tear(VnPeMembers& members)
{
    members = VnPeMembers();
    if (VnPeReqRoad* road = m_road)
    {
        // Requests are released here, where the host's callbacks may throw, not in a destructor.
        road->m_sm.StopAllRequests();
        m_road = 0;
        m_initPos.SetTarget(0);
        road->~VnPeReqRoad();
    }
}

VnMeIf* VnPeStdMembers::CreateMeasEng(VnEventPump* pump, VnPeIf* pe, VnCallBacks* cb)
{
    VnMeIf* me = ::CreateMeasEng(pump, pe, cb);
    m_rtc.SetMeIf(me);
    if (m_road)
    {
        m_road->SetMeIf(me);
    }
    return me;
}

void VnPeStdMembers::DestroyMeasEng(VnMeIf* me, VnCallBacks* cb)
{
    m_rtc.SetMeIf(0);
    if (m_road)
    {
        m_road->SetMeIf(0);
    }
    ::DestroyMeasEng(me, cb);
}
