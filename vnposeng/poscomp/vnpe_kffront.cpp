// The filter as the request machine sees it: the leading request's parameters, the satellites
// whose data bits it wants, and the position manager's state at construction.
#include <algorithm>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

// A mask above this (a u16 up to 0xFFFF, "any") enters the signed mask saturated.
const u16 kMaxMaskM = 32767;
// The multipath count above which data bits are not wanted.
const i16 kMpCountForBits = 5;
const u32 kUnknownTimeUnc = 0xFFFFFFFFu;
// The dynamics model at construction: city.
const u32 kCityModel = 1;
const f64 kWeekS = 604800.0;
// What cmptHDop answers when the geometry cannot be computed.
const f64 kNoGeometryHdop = 99.0;

} // namespace

void VnPeKf::ResetRunState()
{
    std::memset(static_cast<void*>(&m_stPm), 0, sizeof(m_stPm));
    m_stPm.hdopCheckPending = 1;
    m_stPm.savedTimeUncUs = kUnknownTimeUnc;
    m_stReq.elapsedMs = 0;
    m_stReq.remainingMs = -1;
    m_stReq.respTimeS = -1;
    m_pBag = nullptr;
    VnPeSkf& s = m_stSKF;
    s.firstUpdate = 1;
    m_pack.m_stPrep.in.firstUpdatePending = 1;
    s.fixCount = 0;
    s.timeUncUs = kUnknownTimeUnc;
    s.dtsBaseMs = 0;
    s.dynModel = kCityModel;
    m_ulFlags |= kFlagSpeedRefReset | kFlagTrackReset | kFlagTrackReset2 | kFlagXeoCheckReset |
                 kFlagStartTimeCheck | kFlagReseedGoodPos;
    m_ulFlags &= ~static_cast<u32>(kFlagHasSolution | kFlagAltAsst | kFlagSpeedNotice);
    if (m_links.time)
    {
        VnGpsTime t = VnGpsTime();
        m_links.time->GetGpsTime(m_links.time->GetCurrentLms(), &t);
        m_stPm.startTimeS = t.week * kWeekS + t.ms / 1000;
    }
}

bool VnPeKf::ComputeFix(VnPeReqBag& bag, VnPeMsmtMgr& msmt)
{
    m_pBag = &bag;
    SetMsmtMgr(&msmt);
    m_stReq.elapsedMs = bag.GetElapsedMs();
    m_stReq.remainingMs = static_cast<i32>(bag.GetRemainingMs());
    m_stReq.respTimeS = bag.GetRespTimeSec();
    const u32 epoch = msmt.HasMeas() ? msmt.GetMeasTime()
                      : m_links.time ? m_links.time->GetCurrentLms()
                                     : m_ulEpochTime;
    SetEpoch(epoch, m_stReq.elapsedMs);
    m_stSKF.timeKnown = m_links.time && m_links.time->IsTimeValid() ? 1 : 0;
    TakeOscillatorInputs();
    m_pack.PrepareSkfMeas(PackInputs());
    VnPeFixRecord record;
    SkfNavFix(&record);
    NotePosScale();
    m_pBag = nullptr;
    SetMsmtMgr(nullptr);
    return m_links.fixStatus ? m_links.fixStatus->Update(record) : record.valid != 0;
}

void VnPeKf::NotePosScale()
{
    if (!m_ucUpdateDone)
    {
        return;
    }
    f64 hdop = 0.0;
    VnSet used;
    cmptHDop(&hdop, &used);
    m_posScale = hdop < kNoGeometryHdop ? hdop : 0.0;
}

void VnPeKf::SetCommonReqParms(const VnPeCommonReqParms& parms)
{
    m_stSKF.accMask = static_cast<i16>(std::min(parms.m_sAccuracyMaskM, kMaxMaskM));
    m_stSKF.singleShot = parms.m_singleShot ? 1 : 0;
}

VnSet VnPeKf::GetNeedBitSvSet()
{
    if (m_stOut.valid && m_stFix.mpCount <= kMpCountForBits)
    {
        return VnSet::FromWords(0xFFFFFFFFu, 0xFFFFFFFFu);
    }
    return VnSet();
}

void VnPeKf::EnterPowerSave(u8) {}
