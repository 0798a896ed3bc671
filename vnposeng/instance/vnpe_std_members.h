// The instance's standard members: the stores that exist (GPS time, oscillator, reference
// position, ephemerides, almanac, ionosphere, UTC and SBAS with the navigation-message parser), the
// satellite positions, the measurement table, and the interim members for the rest (request
// machine, NV storage, CNTIN, dead reckoning and predicted orbits) until their own code replaces
// them.
#ifndef VNPE_STD_MEMBERS_H
#define VNPE_STD_MEMBERS_H

#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/instance/vnpe_interim_members.h"
#include "vnposeng/instance/vnpe_members.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_satpos.h"

class VnSettingsImpl;

// The assistance stores that exist, in the assistance store's order; each holds pointers to the
// others and to the time manager only. Predicted orbits are not kept yet.
class VnPeLandedAsst : public VnPeAsstIf
{
public:
    VnPeLandedAsst(VnPeTimeManager* time, const VnSettingsImpl* settings);

    bool GetAsstEph(u32 prnIndex, VnAsstEph& eph) override;
    bool GetAsstAlm(u32 prnIndex, VnAsstAlm& alm) override;
    void TakeLoadedNv() override;
    void ParseSubFrame(const VnNavSubFrame& subFrame) override;
    bool GetLla(f64 lla[3]) override { return m_refPos.GetLla(lla); }
    void SetWaasData(const VnMeWaasMsg& msg, const f32* latLon) override;
    VnXEOFileReader* BeginXeoRead(f64) override { return 0; }
    u32 EndXeoRead() override { return 0; }

    VnPeAsstPosMgr m_refPos;
    VnPeEphMgr m_eph;
    VnPeOscMgr m_osc;
    VnPeAlmMgr m_alm;
    VnPeIonoMgr m_iono;
    VnPeUtcMgr m_utc;
    VnPeWaasMgr m_waas;
    VnPeNavMsgParser m_parser; // after the stores it hands subframes to
};

class VnPeStdMembers : public VnPeMemberSource
{
public:
    explicit VnPeStdMembers(const VnSettingsImpl* settings);

    void Build(VnPosEng& owner, VnPeMembers& members) override;
    void Tear(VnPeMembers& members) override;
    VnPeMeasEngLink* CreateMeasEng(VnEventPump*, VnPeIf*, VnCallBacks*) override { return 0; }
    void DestroyMeasEng(VnPeMeasEngLink*, VnCallBacks*) override {}

    VnPeLandedAsst m_asst;
    VnPeSatPos m_satPos;
    VnPeTimeManager m_time;
    VnPeMsmtMgr m_msmt;
    VnPeInterimReqSm m_reqSm;
    VnPeInterimStores m_interim;
};

#endif // VNPE_STD_MEMBERS_H
