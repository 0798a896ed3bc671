// Request state machine: one epoch, from the filter and the fix status through the NMEA sentences,
// the reference position, the hand-outs to the request handlers and the aiding, to the 1 Hz
// phase, PPS aiding and the status lines.
#include "vnposeng/req_mgr/vnpe_reqsm.h"

#include "vnconst.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const VnLogLevel kStatusLevel = LOG_VNLAPI + LOG_INFO;   // the "VN100" lines
const VnLogLevel kStitchLevel = LOG_RAWDATA + LOG_DEBUG; // the stitching line
const VnLogLevel kPpsLevel = LOG_DEV01 + LOG_DEBUG;      // PPS aiding
const f64 kOwnFixVerticalUncM = 100.0; // vertical uncertainty of a reference position from a fix
const u32 kAidAheadMs = 1000;          // aiding is computed for the next epoch
const u32 kPhaseMaxUncUs = 5;          // the 1 Hz phase needs GPS time better than this
const u32 kMsPerS = 1000;
const u32 kHalfSecondMs = 500;
const f64 kPpsPeriodMs = 1000.0;
const u32 kStitchPeriodMs = 30000;   // the stitching line once per 30 s of GPS time
const f64 kRefPosAidUncM = 50000.0;  // a reference position this poor widens the oscillator
const f64 kOscPerRefPosM = 6.7e-13;  // oscillator uncertainty added per metre of it
const f64 kFactoryDopplerUnc = 1e-8; // a factory-test Doppler this good calibrates
const u32 kMaxPrn = 32;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char kModule[] = "vnpe_reqsm_epoch";

// Kinds whose epochs run the filter.
bool RunsFilter(const VnSet& kinds)
{
    static const u32 kFilterKinds[] = {VN_REQ_PERIODIC,         VN_REQ_SINGLE_SHOT,
                                       VN_REQ_MEAS_SINGLE_SHOT, VN_REQ_MEAS_PERIODIC,
                                       VN_REQ_COLLECT_EPH,      VN_REQ_QUERY_SYNCIN};
    for (u32 kind : kFilterKinds)
    {
        if (kinds.IsMember(kind))
        {
            return true;
        }
    }
    return false;
}
} // namespace

void VnReqSm::ProcessEpoch()
{
    VnPeMsmtMgr& msmt = *m_l.msmt;
    VnPeFixStatus& status = *m_l.fixStatus;
    const u32 now = m_l.time->GetCurrentLms();
    const bool factory = m_bag.IsKindActive(VN_REQ_FACTORY_TEST);
    m_fan->SetTime(now);
    m_fan->LogLeading();
    bool nmea = false;
    RunFilter(&nmea);
    m_pwr.Update(&status, &msmt);
    status.SetFixMode(m_pwr.IsEnabled(), m_pwr.PowerSaveSet().IsEmpty() ? 1 : 0);
    f64 offset = 0.0;
    f64 unc = 0.0;
    m_l.asst->m_osc.GetOscOff(&offset, &unc);
    m_pfm.SetOscillator(now, offset, unc);
    const bool pfm = m_pfm.AddMeas(msmt);
    m_fan->SetPfm(m_pfm.Report());
    const VN_FIX_STATUS& fix = *status.Record();
    if (nmea)
    {
        EmitNmea(fix, pfm);
    }
    if (fix.posValid)
    {
        const VnAsstPos own = {fix.latitude, fix.longitude, fix.altitude, fix.estAccuracy,
                               kOwnFixVerticalUncM};
        m_l.asst->m_refPos.SetRefPos(own, VNPE_REFPOS_OWN_FIX, 0);
    }
    if (m_in.flags[0] & kRqdAsstDue)
    {
        ReportRqdAsst();
        m_in.flags[0] &= ~kRqdAsstDue;
    }
    m_fan->SetFixStatus(fix);
    m_fan->SetMeas(msmt);
    m_bag.Update();
    if (!factory)
    {
        UpdateAiding(msmt.GetMeasTime() + kAidAheadMs, msmt.PresentSet(), fix);
    }
    PushOscAiding();
    m_pfm.EndEpoch();
    if (m_me)
    {
        m_me->MeasureRefTime();
    }
    PhaseAndPps(fix);
    StitchLine();
    StatusLines(fix);
}

// The filter for the kinds that want fixes; a factory test alone only calibrates the oscillator.
void VnReqSm::RunFilter(bool* nmea)
{
    VnPeFixStatus& status = *m_l.fixStatus;
    if (RunsFilter(m_bag.GetActiveKinds()))
    {
        status.SetSvTable(*m_l.msmt);
        if (m_l.filter)
        {
            m_l.filter->ComputeFix(m_bag, *m_l.msmt);
        }
        *nmea = true;
        return;
    }
    if (m_bag.IsKindActive(VN_REQ_FACTORY_TEST))
    {
        FactoryOscUpdate();
        *nmea = true;
    }
    status.SetSvTable(*m_l.msmt);
}

// The factory test's satellite, well measured, gives the oscillator its offset.
void VnReqSm::FactoryOscUpdate()
{
    const u16 prn = m_bag.FactoryTestPrn();
    const VnPeMsmtMgr& msmt = *m_l.msmt;
    if (prn == 0 || !msmt.PresentSet().IsMember(prn))
    {
        return;
    }
    const VnMeasSv& sv = msmt.GetSvMeas(prn);
    if ((sv.flags & VN_MEAS_CL) && sv.dopplerUnc < kFactoryDopplerUnc)
    {
        m_l.asst->m_osc.SetOscOff(-sv.doppler, sv.dopplerUnc);
    }
}

void VnReqSm::PushOscAiding()
{
    f64 offset = 0.0;
    f64 unc = 0.0;
    m_l.asst->m_osc.GetOscOff(&offset, &unc);
    VnAsstPos pos;
    if (m_l.asst->m_refPos.GetRefPos(&pos) != VNPE_REFPOS_NONE &&
        pos.horizontalUncM > kRefPosAidUncM)
    {
        unc += pos.horizontalUncM * kOscPerRefPosM;
    }
    if (m_me)
    {
        m_me->SetOscOffsAiding(m_l.time->GetCurrentLms(), offset, unc);
    }
}

void VnReqSm::PhaseAndPps(const VN_FIX_STATUS& fix)
{
    if (fix.posValid)
    {
        // The refined time: the plain one is never better than the anchor's second.
        VnGpsTime gps;
        f64 correction = 0.0;
        const u32 unc = m_l.time->GetPreciseGpsTime(fix.measTimeMs, &gps, &correction);
        if (unc < kPhaseMaxUncUs)
        {
            const u32 inSecond = gps.ms % kMsPerS;
            const i32 frac = inSecond >= kHalfSecondMs ? static_cast<i32>(inSecond) - 1000
                                                       : static_cast<i32>(inSecond);
            if (m_me)
            {
                m_me->Set1HzPhaseMs(static_cast<f64>(fix.measTimeMs) - frac);
            }
            m_phaseSent = 1;
            if (m_ppsEnable)
            {
                m_phaseKnown = 1;
                m_ppsPending = 1;
                m_phaseCorrMs = -(inSecond + gps.us * 0.001 + gps.ns * 1e-6);
            }
        }
    }
    if (m_ppsPending)
    {
        const f64 offsetMs = m_ppsOffsetUs / 1000.0;
        f64 d = 0.0;
        if (m_phaseKnown)
        {
            d = offsetMs + m_phaseCorrMs;
            if (d > kHalfSecondMs)
            {
                d -= kPpsPeriodMs;
            }
            else if (d < -static_cast<f64>(kHalfSecondMs))
            {
                d += kPpsPeriodMs;
            }
        }
        if (!(m_ppsEnable && !m_phaseKnown))
        {
            VNPE_LOG(kPpsLevel, "SetPpsAiding(%c, %f, %f, 1000.0)[%f]\n", m_ppsEnable ? 'T' : 'F',
                     static_cast<f64>(fix.measTimeMs), d, offsetMs);
        }
        if (m_me)
        {
            m_me->SetPpsAiding(m_ppsEnable, static_cast<f64>(fix.measTimeMs), d, kPpsPeriodMs);
        }
        m_ppsPending = 0;
    }
    if (m_phaseSent)
    {
        m_wakeFlag = 1;
    }
}

// Once per 30 s of GPS time: the boundary was crossed within the last second.
void VnReqSm::StitchLine()
{
    if (!m_l.time->IsTimeValid())
    {
        return;
    }
    VnGpsTime gps;
    m_l.time->GetGpsTime(m_l.time->GetCurrentLms(), &gps);
    if (gps.ms / kStitchPeriodMs != (gps.ms - kMsPerS) / kStitchPeriodMs)
    {
        m_l.asst->m_eph.LogStitchStatus(kStitchLevel);
    }
}

void VnReqSm::StatusLines(const VN_FIX_STATUS& fix)
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(kStatusLevel))
    {
        return;
    }
    TimeLine(log, fix);
    PositionLine(log, fix);
    PrnLines(log);
}

// The fix's time, else the time manager's; empty without either.
void VnReqSm::TimeLine(VnLog* log, const VN_FIX_STATUS& fix)
{
    VnUtcTime utc = VnUtcTime();
    if (fix.posValid)
    {
        utc = {fix.utcYear,   fix.utcMonth,       fix.utcDay,         fix.utcHour,  fix.utcMinute,
               fix.utcSecond, fix.utcMillisecond, fix.utcMicrosecond, fix.timeUncUs};
    }
    else if (m_l.time->IsTimeValid())
    {
        VnGpsTime gps;
        const u32 unc = m_l.time->GetGpsTime(m_l.time->GetCurrentLms(), &gps);
        VnPeTimeManager::GpsToUtcCalendar(gps, &utc);
        utc.unc = unc;
    }
    else
    {
        log->Printf(kStatusLevel, "VN100 Tim [ ]\n");
        return;
    }
    VN_ASSERT(kModule, utc.month >= 1 && utc.month <= 12);
    VN_ASSERT(kModule, utc.millisecond >= 0 && utc.millisecond <= 999);
    VN_ASSERT(kModule, utc.microsecond <= 999);
    log->Printf(kStatusLevel, "VN100 Tim [ %04d-%s-%02d %02d:%02d:%02d.%03d%03d, +/- %g sec ]\n",
                utc.year, kMonths[utc.month - 1], utc.day, utc.hour, utc.minute, utc.second,
                utc.millisecond, utc.microsecond, utc.unc * 1e-6);
}

// The fix's position, else the reference position; empty without either.
void VnReqSm::PositionLine(VnLog* log, const VN_FIX_STATUS& fix)
{
    VnAsstPos pos = {fix.latitude, fix.longitude, fix.altitude, 0.0, 0.0};
    if (!fix.posValid && m_l.asst->m_refPos.GetRefPos(&pos) == VNPE_REFPOS_NONE)
    {
        log->Printf(kStatusLevel, "VN100 Pos [ ]\n");
        return;
    }
    log->Printf(kStatusLevel, "VN100 Pos [ %.15g %.15g %.3g ]\n", pos.latitudeDeg, pos.longitudeDeg,
                pos.altitudeM);
}

// The GPS PRNs with an almanac, an ephemeris and range aiding.
void VnReqSm::PrnLines(VnLog* log)
{
    const VnSet held = m_l.rangeAid->HeldSet();
    VnSet alm;
    VnSet eph;
    VnPeAlm a;
    for (u32 prn = 1; prn <= kMaxPrn; ++prn)
    {
        if (m_l.asst->m_alm.GetAlmAny(prn, &a))
        {
            alm.Add(prn);
        }
        if (m_l.asst->m_eph.IsPresent(prn))
        {
            eph.Add(prn);
        }
    }
    const struct
    {
        const char* head;
        const VnSet* set;
    } lines[] = {{"VN100 Alm [ ", &alm}, {"VN100 Eph [ ", &eph}, {"VN100 Aid [ ", &held}};
    for (const auto& l : lines)
    {
        log->Printf(kStatusLevel, "%s", l.head);
        for (u32 prn = 1; prn <= kMaxPrn; ++prn)
        {
            if (l.set->IsMember(prn))
            {
                log->Printf(kStatusLevel, "%02d ", static_cast<int>(prn));
            }
        }
        log->Printf(kStatusLevel, "]\n");
    }
}
