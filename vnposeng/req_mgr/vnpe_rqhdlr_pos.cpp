// Periodic and single-shot position handlers.
#include "vnposeng/req_mgr/vnpe_rqhdlr_pos.h"

#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const u32 kHalfSecondMs = 500;    // TTFF is printed rounded to whole seconds
const u32 kTtffMaxS = 3600;       // TTFF lines stop after an hour
const u32 kMsPerMinute = 60000;   // minutes of the TTFF line
const u32 kSecondsPerMinute = 60; // and its seconds

char Flag(bool set)
{
    return set ? 'T' : 'F';
}

// A limit of 0 or 0xFFFFFFFF (no limit) is never reached.
bool Reached(u32 limit, u32 count)
{
    return static_cast<i32>(limit) > 0 && count >= limit;
}
} // namespace

VnPeRqHdlrPosPeriodic::VnPeRqHdlrPosPeriodic(VnRequest* request, u32 chipMs)
    : VnPeRqHdlr(request, chipMs), m_fixCount(0), m_validCount(0), m_lastReport(kNever),
      m_epochsSinceReport(0), m_finished(0), m_fixTimeSwitched(0), m_fixRefMs(m_startMs)
{
}

void VnPeRqHdlrPosPeriodic::SetTime(u32 chipMs)
{
    // The first epoch at a new phase can fall on the last one's time: that is no new epoch.
    if (chipMs != m_lastTick)
    {
        ++m_epochsSinceReport;
    }
    VnPeRqHdlr::SetTime(chipMs);
}

// Every epoch counts as at least a whole epoch interval. When the 1 Hz phase moves to whole GPS
// seconds, one epoch comes up to half a second early; it is its second's epoch, and dropping it
// would leave that second without a report and its measurements out of every report.
bool VnPeRqHdlrPosPeriodic::IsDue() const
{
    if (m_stop)
    {
        return false;
    }
    if (m_lastReport == kNever)
    {
        return true;
    }
    const u32 elapsed = m_lastTick - m_lastReport;
    const u32 epochs = m_epochsSinceReport * kEpochMs;
    return (elapsed > epochs ? elapsed : epochs) + kEarlyMs > Impl()->m_periodMs;
}

void VnPeRqHdlrPosPeriodic::OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length)
{
    if (!IsDue())
    {
        return;
    }
    VnPeRqHdlr::OnNmea(kind, fix, text, length);
    if (kind == VNPE_NMEA_GSA && fix.posValid)
    {
        SendFixSentence(fix);
    }
}

void VnPeRqHdlrPosPeriodic::SetFixStatus(const VN_FIX_STATUS& fix)
{
    if (!IsDue())
    {
        return;
    }
    VnRequestImpl* r = Impl();
    ++m_fixCount;
    if (fix.posValid)
    {
        ++m_validCount;
    }
    const bool fixLimit = Reached(r->m_fixLimit, m_fixCount);
    const bool validLimit = Reached(r->m_validFixLimit, m_validCount);
    if (r->m_fix)
    {
        r->m_fix(r, &fix);
    }
    m_lastReport = m_lastTick;
    m_epochsSinceReport = 0;
    if (!fixLimit && !validLimit)
    {
        return;
    }
    if (m_validCount == 0)
    {
        SendFixSentence(fix);
    }
    VNPE_LOG(VNPE_RQ_LEVEL_NOTICE, "REQ Complete: TF=%c VF=%c TOUT=%c\n", Flag(fixLimit),
             Flag(validLimit), Flag(m_timedOut != 0));
    m_finished = 1;
}

// FIX tells the time since the request started, then the time between fixes.
void VnPeRqHdlrPosPeriodic::SendFixSentence(const VN_FIX_STATUS& fix)
{
    const u32 now = m_fixTimeSwitched ? fix.measTimeMs : m_startMs + Impl()->GetReqElapsedTimeMs();
    const u32 elapsed = now - m_fixRefMs;
    SendFix(elapsed);
    m_fixTimeSwitched = 1;
    m_fixRefMs = fix.measTimeMs;
    const u32 roundedS = (elapsed + kHalfSecondMs) / 1000u;
    if (m_validCount == 0 && roundedS < kTtffMaxS)
    {
        VNPE_LOG(VNPE_RQ_LEVEL_INFO, "\tTTFF=%02d:%02d\n",
                 static_cast<int>((elapsed + kHalfSecondMs) / kMsPerMinute % kSecondsPerMinute),
                 static_cast<int>(roundedS % kSecondsPerMinute));
    }
}

VnPeRqHdlrPosSigleShot::VnPeRqHdlrPosSigleShot(VnRequest* request, u32 chipMs,
                                               const VnPeRqHdlrLinks& links)
    : VnPeRqHdlr(request, chipMs), m_time(links.time), m_asst(links.asst), m_posValid(0),
      m_ridSent(0)
{
}

void VnPeRqHdlrPosSigleShot::OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text,
                                    i16 length)
{
    if (m_stop)
    {
        return;
    }
    m_posValid = fix.posValid ? 1 : 0;
    if (!m_timedOut && !m_posValid)
    {
        return;
    }
    if (!m_ridSent)
    {
        m_ridSent = 1;
        SendRid();
    }
    Forward(text, length < 0 ? 0 : static_cast<u32>(length));
    if (kind == VNPE_NMEA_GSA)
    {
        SendFix(Impl()->GetReqElapsedTimeMs());
    }
}

void VnPeRqHdlrPosSigleShot::SetFixStatus(const VN_FIX_STATUS& fix)
{
    if (m_stop)
    {
        return;
    }
    m_posValid = fix.posValid ? 1 : 0;
    if (!m_timedOut && !m_posValid)
    {
        return;
    }
    VnRequestImpl* r = Impl();
    VNPE_LOG(VNPE_RQ_LEVEL_INFO, "RequestResponse ");
    r->Dump(VNPE_RQ_LEVEL_INFO);
    if (!r->m_fix)
    {
        return;
    }
    VN_FIX_STATUS substitute;
    r->m_fix(r, !m_posValid && Substitute(fix, &substitute) ? &substitute : &fix);
}

bool VnPeRqHdlrPosSigleShot::Substitute(const VN_FIX_STATUS& fix, VN_FIX_STATUS* out) const
{
    u32 ageS = 0;
    f64 lla[3];
    if (!m_time || !m_asst || !m_time->IsTimeValid() || !m_asst->m_refPos.GetRefPosAge(&ageS) ||
        ageS > Impl()->m_maxAgeS || !m_asst->m_refPos.GetLla(lla))
    {
        return false;
    }
    VnGpsTime now;
    const u32 unc = m_time->GetGpsTime(m_time->GetCurrentLms(), &now);
    if (unc == VNPE_TIME_UNKNOWN)
    {
        return false;
    }
    VnPeTruncTime back = {now.ms, now.week, VNPE_MAX_WEEK_MODULUS};
    VnPeTimeManager::SubtractSeconds(ageS, &back);
    std::memset(out, 0, sizeof(*out));
    out->measTimeMs = fix.measTimeMs;
    out->gpsTime = now;
    out->gpsTime.week = static_cast<u16>(back.week);
    out->gpsTime.ms = back.ms;
    VnPeFixStatus::StampUtc(*out); // a substitute carries no time uncertainty
    out->posValid = 1;
    out->fixSource = kSubstituteSource;
    out->latitude = lla[0];
    out->longitude = lla[1];
    out->altitude = lla[2];
    return true;
}
