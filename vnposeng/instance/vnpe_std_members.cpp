// Standard members: the landed stores wired to each other as the assistance store wires them.
#include "vnposeng/instance/vnpe_std_members.h"

#include "vnposeng/settings/vnpe_settings.h"
#include "vnwaasmsg.h"

VnPeLandedAsst::VnPeLandedAsst(VnPeTimeManager* time, const VnSettingsImpl* settings)
    : m_refPos(0, time), m_eph(time, settings, &m_refPos, 0),
      m_osc(settings ? settings->m_oscUnc : 0.0, time), m_alm(time),
      m_parser(&m_eph, &m_alm, &m_iono, &m_utc)
{
}

bool VnPeLandedAsst::GetAsstAlm(u32 prnIndex, VnAsstAlm& alm)
{
    return m_alm.GetAsstAlm(prnIndex, &alm);
}

void VnPeLandedAsst::TakeLoadedNv()
{
    // No NV storage yet, so no ignore mask: the built-in almanac fills what is missing.
    m_alm.LoadDefault();
}

void VnPeLandedAsst::SetWaasData(const VnMeWaasMsg& msg, const f32* latLon)
{
    // Without a position there is no ionosphere window: only GEO ephemerides are taken.
    const u8 kGeoNavigation = 9;
    if (latLon)
    {
        m_waas.SetIonoWindow(static_cast<u8>(msg.svId), latLon[0], latLon[1]);
    }
    else if (msg.type != kGeoNavigation)
    {
        return;
    }
    m_waas.SetMessage(msg);
}

bool VnPeLandedAsst::GetAsstEph(u32 prnIndex, VnAsstEph& eph)
{
    return m_eph.GetAsstEph(prnIndex, &eph);
}

void VnPeLandedAsst::ParseSubFrame(const VnNavSubFrame& subFrame)
{
    // The parser marks words in place; the caller's record stays as delivered.
    VnNavSubFrame copy = subFrame;
    m_parser.Parse(&copy);
}

// The stores only keep each other's addresses while they are built.
VnPeStdMembers::VnPeStdMembers(const VnSettingsImpl* settings)
    : m_asst(&m_time, settings), m_satPos(&m_time, &m_asst.m_eph, &m_asst.m_alm, &m_asst.m_waas),
      m_time(&m_msmt, 0, &m_asst.m_osc), m_msmt(&m_asst.m_eph)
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
