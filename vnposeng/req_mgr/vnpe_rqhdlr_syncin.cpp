// SYNCIN query handler.
#include "vnposeng/req_mgr/vnpe_rqhdlr_syncin.h"

#include <math.h>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
// Factors that turn the us and ns parts of a GPS time into ms for Correction.
const f64 kMsPerUs = 0.001; // sub-millisecond parts of a GPS time
const f64 kMsPerNs = 1e-6;  //

const char* const kStatusNames[] = {"VN_SYNCIN_STAT_ARM",         "VN_SYNCIN_STAT_RCVD_PULSE",
                                    "VN_SYNCIN_STAT_REPORT_TIME", "VN_SYNCIN_STAT_TOUT",
                                    "VN_SYNCIN_STAT_FAIL",        "VN_SYNCIN_STAT_ABORT"};

// The event value indexes the table directly, and anything past its end gets a fixed name.
const char* StatusName(u32 event)
{
    return event < sizeof(kStatusNames) / sizeof(kStatusNames[0]) ? kStatusNames[event]
                                                                  : "INVALID STATUS";
}
} // namespace

VnPeRqHdlrSyncin::VnPeRqHdlrSyncin(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links)
    : VnPeRqHdlr(request, chipMs), m_time(links.time), m_pulseTime(), m_pulseChipMs(0.0), m_flags(0)
{
}

void VnPeRqHdlrSyncin::Status(u32 event)
{
    VnRequestImpl* r = Impl();
    if (r->m_syncinStatus)
    {
        r->m_syncinStatus(r, event);
    }
}

// Pulse and host time can arrive in either order; both paths end in ApplyPulse, so the one that
// comes second applies the correction. A chip time-out or failure ends the query, and kFailed
// makes Cleanup report a time-out.
void VnPeRqHdlrSyncin::SetSyncinEvent(u32 event, f64 value)
{
    if (m_stop || m_done)
    {
        return;
    }
    VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrSyncin::SetSyncinEvent(%s, %f)\n", StatusName(event),
             value);
    if (event == VN_SYNCIN_STAT_RCVD_PULSE)
    {
        m_pulseChipMs = value;
        m_flags |= kPulse;
        VnRequestImpl* r = Impl();
        if (r->m_syncinPulse)
        {
            r->m_syncinPulse(r, event, value);
        }
    }
    else
    {
        Status(event);
        if (event == VN_SYNCIN_STAT_TOUT || event == VN_SYNCIN_STAT_FAIL)
        {
            m_flags |= kFailed;
            m_done = 1;
        }
    }
    ApplyPulse();
}

void VnPeRqHdlrSyncin::SetGpsTime(const VnGpsTime& time, u32 direction)
{
    if (m_stop || m_done)
    {
        return;
    }
    VNPE_LOG(VNPE_RQ_LEVEL_INFO, "SyncinPulseTime(Prec %lu,%s)\n", VnLu(time.unc),
             direction == kDirDownlink ? "VN_DOWNLINK" : "VN_UPLINK");
    // The host time is kept until a pulse has been seen, and ApplyPulse uses it once.
    m_flags |= kGpsTime;
    m_pulseTime = time;
    if (direction == kDirDownlink)
    {
        m_flags |= kDownlink;
    }
    ApplyPulse();
}

// Needs both a pulse and an unapplied host time. Clearing kGpsTime keeps one host time from being
// applied twice, while kPulse stays, so a later host time corrects against the same pulse.
void VnPeRqHdlrSyncin::ApplyPulse()
{
    if ((m_flags & (kPulse | kGpsTime)) != (kPulse | kGpsTime) || !m_time)
    {
        return;
    }
    m_flags &= ~static_cast<u32>(kGpsTime);
    if (!m_time->IsTimeValid())
    {
        // With no valid engine time, the host's week and ms seed the time manager first, so
        // GetGpsTime below has a time to convert.
        const VnPeWeekMs host = {m_pulseTime.week, m_pulseTime.ms};
        m_time->SetAsstTime(host, VnPeTimeManager::kSrcHost);
    }
    VnGpsTime engine;
    // The pulse's chip ms is cut to a whole ms here; Correction adds its fraction back.
    m_time->GetGpsTime(static_cast<u32>(m_pulseChipMs), &engine);
    m_time->SetTimeCorrection(Correction(engine, m_pulseChipMs, m_pulseTime), m_pulseTime.unc);
    if (m_flags & kDownlink)
    {
        m_done = 1;
    }
}

f64 VnPeRqHdlrSyncin::Correction(const VnGpsTime& engine, f64 pulseChipMs, const VnGpsTime& host)
{
    // In 64 bits: weeks apart times a week of ms overflows 32 bits from 4 weeks on.
    const i64 weeks = static_cast<i64>(engine.week) - VnPeResolveGpsWeek(host.week);
    // Signed, so an engine time earlier in the week than the host's gives a negative difference.
    const i32 ms = static_cast<i32>(engine.ms - host.ms);
    // Example: equal weeks, engine ms 1000, host ms 990, pulse at chip 123.4 ms and equal us and
    // ns give 10 + 0.4 = 10.4 ms.
    return static_cast<f64>(weeks * static_cast<i64>(VNPE_MS_PER_WEEK) + ms) +
           (pulseChipMs - floor(pulseChipMs)) +
           (static_cast<i32>(engine.us) - static_cast<i32>(host.us)) * kMsPerUs +
           (static_cast<i32>(engine.ns) - static_cast<i32>(host.ns)) * kMsPerNs;
}

// The precise conversion: the plain one never gets below a millisecond, the correction a
// pulse brings does.
void VnPeRqHdlrSyncin::SetFixStatus(const VN_FIX_STATUS& fix)
{
    if (m_stop || m_done || !m_time)
    {
        return;
    }
    VnGpsTime now;
    f64 correction = 0.0;
    const u32 unc = m_time->GetPreciseGpsTime(fix.measTimeMs, &now, &correction);
    // Without a pulse, or while the engine time's uncertainty is 21 us or more, the report waits
    // for a later fix.
    if (!(m_flags & kPulse) || unc >= kMaxReportUncUs)
    {
        return;
    }
    VnGpsTime pulse;
    // The pulse's own GPS time uses the fractional chip ms, not the fix's time.
    m_time->GetPreciseGpsTime(m_pulseChipMs, &pulse, &correction);
    VnRequestImpl* r = Impl();
    if (r->m_syncinTime)
    {
        r->m_syncinTime(r, VN_SYNCIN_STAT_REPORT_TIME, &pulse);
    }
    m_done = 1;
}

// A query still pending keeps running. Stop reports ABORT, a time-out or chip failure reports
// TOUT, and a reported pulse time ends with no further status.
void VnPeRqHdlrSyncin::Cleanup()
{
    if (!m_stop && !m_done && !m_timedOut)
    {
        return;
    }
    if (m_stop)
    {
        Status(VN_SYNCIN_STAT_ABORT);
    }
    else if (m_timedOut || (m_flags & kFailed))
    {
        Status(VN_SYNCIN_STAT_TOUT);
    }
    Finish();
}
