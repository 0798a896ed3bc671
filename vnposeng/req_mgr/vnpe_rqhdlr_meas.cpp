// Measurement handlers and their report.
#include "vnposeng/req_mgr/vnpe_rqhdlr_meas.h"

#include <math.h>
#include <string.h>

#include "vnchipms.h"
#include "vnconst.h"
#include "vnmeas.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const VnLogLevel kPeriodicLevel = LOG_DEV01 + LOG_INFO; // the periodic handler's epoch line
const f64 kDopplerUnits = VN_L1_HZ * 5.0;               // Doppler fraction to 0.2 Hz
const f64 kCn0OffsetDb = 173.0;                         // dBm to dB-Hz
const f64 kMsPerS = 1000.0;                             // received times in s
const u32 kUsPerMs = 1000;                              // conversion uncertainty in us
const u32 kReportMsModulus = 14400000; // the report's second time field wraps every 4 h
const f64 kMinScale = 0.8;             // the filter's scale is never taken below this
const u32 kQualityMax = 65535;         // the report's quality saturates here
const f64 kU32Max = 4294967295.0;      // sigma saturates here

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

u32 Saturate(f64 x)
{
    return x >= kU32Max ? 0xFFFFFFFFu : static_cast<u32>(x);
}

// A satellite's pseudorange error in whole metres, squared.
f64 SquaredError(const VnMeasSv& sv)
{
    // The error is floored before squaring, so 3.7 m counts as 3 m and adds 9.
    const f64 m = floor(sv.rxTimeUnc * VN_PE_SPEED_OF_LIGHT);
    return m * m;
}
} // namespace

VnPeRqHdlrMeas::VnPeRqHdlrMeas(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links,
                               const VnPeAccRngAvgSet* averages)
    : VnPeRqHdlr(request, chipMs), m_posValid(0), m_refChipMs(chipMs), m_refGpsMs(0),
      m_towUncMs(VNPE_TIME_UNKNOWN / kUsPerMs), m_time(links.time), m_rangeAid(links.rangeAid),
      m_eph(links.asst ? &links.asst->m_eph : 0), m_filter(links.filter), m_avg(averages)
{
    // Without a time manager the reference GPS ms stays 0 and the uncertainty stays at
    // VNPE_TIME_UNKNOWN in ms, until RefineTime finds a locked satellite.
    if (m_time)
    {
        VnGpsTime g;
        const u32 unc = m_time->GetGpsTime(chipMs, &g);
        m_refGpsMs = g.ms;
        m_towUncMs = unc / kUsPerMs;
    }
}

void VnPeRqHdlrMeas::SetFixStatus(const VN_FIX_STATUS& fix)
{
    m_posValid = fix.posValid ? 1 : 0;
    VNPE_LOG(VNPE_RQ_LEVEL_MEAS, "VnPeRqHdlrMeas::SetFixStatus m_bPosValid = %s\n",
             TrueFalse(m_posValid != 0));
}

void VnPeRqHdlrMeas::TakeEpoch(const VnPeMsmtMgr& msmt)
{
    RefineTime(msmt);
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        const f64 cn0 = msmt.GetSvMeas(it.Index()).strength + kCn0OffsetDb;
        // C/N0 is strength + 173, truncated to an integer; -140 dBm gives 33 dB-Hz.
        m_cn0.Set(it.Index(), static_cast<u8>(static_cast<i32>(cn0)));
    }
}

// A satellite with frame lock gives the time of week to a transit time; with subframe time lock
// the time is good to 12 ms.
void VnPeRqHdlrMeas::RefineTime(const VnPeMsmtMgr& msmt)
{
    // Once the uncertainty is kBitSyncUncMs or better, the time is no longer refined.
    if (m_towUncMs <= kBitSyncUncMs)
    {
        return;
    }
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        const VnMeasSv& sv = msmt.GetSvMeas(it.Index());
        // A satellite is used only with both the VN_MEAS_EP and VN_MEAS_FL flags.
        if ((sv.flags & (VN_MEAS_EP | VN_MEAS_FL)) != (VN_MEAS_EP | VN_MEAS_FL))
        {
            continue;
        }
        m_refChipMs = msmt.GetMeasTime();
        // The reference is 77 minus the truncated rxTime in ms times -1. rxTime 0.123 s gives
        // -123, so the reference is 77 + 123 = 200 ms.
        m_refGpsMs = static_cast<u32>(kBitSyncTransitMs -
                                      static_cast<i32>(static_cast<i64>(sv.rxTime * -kMsPerS)));
        m_towUncMs = kBitSyncUncMs;
        if (sv.flags & VN_MEAS_STL)
        {
            return;
        }
        // Without subframe time lock the uncertainty stays at 13, one above the bound, so a later
        // satellite with VN_MEAS_STL in this loop, or the next epoch, can still bring it to 12.
        m_towUncMs = kBitSyncUncMs + 1;
    }
}

f64 VnPeRqHdlrMeas::SumSquares(const VnPeMsmtMgr& msmt)
{
    f64 sum = 0.0;
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        sum += SquaredError(msmt.GetSvMeas(it.Index()));
    }
    return sum;
}

u32 VnPeRqHdlrMeas::CountMultipath(const VnPeMsmtMgr& msmt)
{
    u32 n = 0;
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        n += msmt.GetSvMeas(it.Index()).detail == kMultipathBad ? 1 : 0;
    }
    return n;
}

u32 VnPeRqHdlrMeas::CountUsableEph(const VnPeMsmtMgr& msmt) const
{
    u32 n = 0;
    // A null ephemeris manager gives 0. Only indices up to kMaxGps are checked.
    for (VnSetIter it(msmt.PresentSet()); m_eph && !it.AtEnd(); it.Next())
    {
        if (it.Index() <= VnPeRangeAidGen::kMaxGps &&
            m_eph->IsEphUsableHere(it.Index(), msmt.GetMeasTime(), false))
        {
            ++n;
        }
    }
    return n;
}

void VnPeRqHdlrMeas::GetMeas(const VnPeMsmtMgr& msmt, VnMeasReport* report, bool useMeas)
{
    // Fields no branch writes go out as 0, not as stack contents.
    memset(report, 0, sizeof(*report));
    VNPE_LOG(VNPE_RQ_LEVEL_MEAS, "VnPeRqHdlrMeas::GetMeas m_bPosValid = %s\n",
             TrueFalse(m_posValid != 0));
    // Without the filter's quality there is no position branch.
    if (m_posValid && m_rangeAid && m_rangeAid->HasAiding() && m_filter && m_time)
    {
        PositionBranch(msmt, report);
    }
    else if (useMeas)
    {
        // Without the position branch and without useMeas the report stays all zero.
        MeasBranch(msmt, report);
    }
    // The modulus follows whichever branch set msOfWeek, and is 0 when neither did.
    report->msOfWeekMod = report->msOfWeek % kReportMsModulus;
}

void VnPeRqHdlrMeas::PositionBranch(const VnPeMsmtMgr& msmt, VnMeasReport* report)
{
    VnGpsTime g;
    const u32 unc = m_time->GetGpsTime(msmt.GetMeasTime(), &g);
    report->towUncMs = unc / kUsPerMs;
    report->msOfWeek = g.ms;
    // The scale is floored at kMinScale: an RMS of 8 m with scale 0.5 is divided by 0.8, giving 10
    // m.
    const f64 scale = m_filter->GetPosScale();
    const u32 rms = VnPeRmsCode(
        static_cast<f32>(m_filter->GetPosRms() / (scale > kMinScale ? scale : kMinScale)));
    VnArrayIter it(m_rangeAid->Iterate());
    // At most kMaxSv entries are reported. An aided satellite is skipped when its entry is
    // missing, when it has no C/N0 in m_cn0, or when its source is outside 0..1.
    while (it.HasMore() && report->count < VnMeasReport::kMaxSv)
    {
        const u32 sat = it.Next();
        const VnPeRangeAidEntry* e = m_rangeAid->GetEntry(sat);
        u8 cn0 = 0;
        // Entries predicted from a broadcast or host ephemeris.
        if (!e || !m_cn0.Find(sat, &cn0) || e->source < 0 || e->source > 1)
        {
            continue;
        }
        VnMeasReportSv& out = report->sv[report->count++];
        // The report's satellite index is zero-based.
        out.svIndex = sat - 1;
        out.cn0 = cn0;
        out.doppler = static_cast<i32>(e->rangeRate * kDopplerUnits);
        // Only the sub-millisecond part of the code delay is turned into chips.
        const f64 ms = fabs(e->codeDelay) * kMsPerS;
        VnPeCodeChips(ms - floor(ms), &out.wholeChip, &out.fracChip);
        out.multipath = 0;
        out.rmsCode = rms;
    }
}

void VnPeRqHdlrMeas::MeasBranch(const VnPeMsmtMgr& msmt, VnMeasReport* report)
{
    // The epoch may lie on either side of the reference epoch, and across the chip ms's wrap.
    i64 ms = (static_cast<i64>(m_refGpsMs) + VnLmsDiff(msmt.GetMeasTime(), m_refChipMs)) %
             static_cast<i64>(VNPE_MS_PER_WEEK);
    // A negative remainder is lifted by one week into 0..VNPE_MS_PER_WEEK.
    report->msOfWeek = static_cast<u32>(ms < 0 ? ms + VNPE_MS_PER_WEEK : ms);
    report->towUncMs = m_towUncMs;
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        if (report->count >= VnMeasReport::kMaxSv)
        {
            break;
        }
        const u32 sat = it.Index();
        const VnMeasSv& sv = msmt.GetSvMeas(sat);
        const VnPeAccRngAvg* avg = m_avg ? m_avg->Find(sat) : 0;
        f64 sub = 0.0;
        // The averaged sub-ms is used only when it is nonzero and its received time is no more
        // than 500 ms before the report's ms of week.
        if (avg && avg->m_dAccRngSubMs != 0.0 && avg->m_dRcvdTimeMs + 500.0 >= report->msOfWeek)
        {
            VNPE_LOG(VNPE_RQ_LEVEL_MEAS, "m_dAccRngSubMs: Use avg value\n");
            sub = avg->m_dAccRngSubMs;
        }
        else
        {
            VNPE_LOG(VNPE_RQ_LEVEL_MEAS, "m_dAccRngSubMs: Do not use avg value\n");
            const f64 ms = sv.rxTime * kMsPerS;
            sub = ms - floor(ms);
        }
        VnMeasReportSv& out = report->sv[report->count++];
        out.svIndex = sat - 1;
        out.cn0 = static_cast<u32>(static_cast<i32>(sv.strength + kCn0OffsetDb));
        out.doppler = static_cast<i32>(sv.doppler * kDopplerUnits);
        // The code phase reported is the complement of the sub-ms part, 1 - sub.
        VnPeCodeChips(1.0 - sub, &out.wholeChip, &out.fracChip);
        out.multipath = sv.detail == kMultipathNone ? 0 : sv.detail;
        out.rmsCode = VnPeRmsCode(static_cast<f32>(sv.rxTimeUnc * VN_PE_SPEED_OF_LIGHT));
    }
}

void VnPeRqHdlrMeas::Send(VnMeasReport* report)
{
    VnRequestImpl* r = Impl();
    // The callback is not checked here; every caller tests m_meas before building a report.
    r->m_meas(r, report);
}

VnPeRqHdlrMeasSingleShot::VnPeRqHdlrMeasSingleShot(VnRequest* request, u32 chipMs,
                                                   const VnPeRqHdlrLinks& links,
                                                   const VnPeAccRngAvgSet* averages)
    : VnPeRqHdlrMeas(request, chipMs, links, averages), m_ready(0), m_multipath(0)
{
}

void VnPeRqHdlrMeasSingleShot::SetMeas(const VnPeMsmtMgr& msmt)
{
    if (m_stop)
    {
        return;
    }
    TakeEpoch(msmt);
    const u32 n = msmt.PresentSet().Count();
    // Fewer than 3 satellites inflate sigma 100 times, 3 or 4 satellites 10 times, and more
    // satellites not at all.
    const u32 factor = n < 3 ? 100 : (n <= 4 ? 10 : 1);
    if (CountMultipath(msmt))
    {
        // Once multipath is seen, it blocks readiness for the rest of the request.
        m_multipath = 1;
    }
    u32 strong = 0;
    u32 weak = 0;
    // Strong and weak are counted over the whole C/N0 list, which this handler never clears, so
    // satellites from earlier epochs count too.
    for (u32 i = 0; i < m_cn0.Count(); ++i)
    {
        strong += m_cn0.ValueAt(i) > kStrongCn0 ? 1 : 0;
        weak += m_cn0.ValueAt(i) < kWeakCn0 ? 1 : 0;
    }
    // Sigma is the root of the summed squared errors times the factor. Six satellites of 3 m each
    // sum to 54, and the root is about 7.3, so sigma is 7 with factor 1.
    const u32 sigma = Saturate(sqrt(SumSquares(msmt)) * factor);
    const u32 accuracy = Impl()->m_accuracyM;
    // The set is good only with accuracy at least 1 m and at least sigma, under kMaxWeak weak
    // satellites, at least kMinGoodSats present, time under kMaxGoodTowUncMs and factor below
    // kPoorFactor.
    const bool good = weak < kMaxWeak && !m_multipath && n >= kMinGoodSats &&
                      TowUncMs() < kMaxGoodTowUncMs && factor < kPoorFactor && accuracy >= 1 &&
                      accuracy >= sigma;
    const bool unblocked = strong != kBlockingStrong;
    // There are two ways to be ready, and both need something other than exactly kBlockingStrong
    // strong satellites. One is a valid position with at least kMinCn0Entries C/N0 entries and no
    // multipath. The other is a good set while fewer than kMinUsableEph ephemerides are usable.
    m_ready = ((m_posValid && m_cn0.Count() >= kMinCn0Entries && !m_multipath && unblocked) ||
               (CountUsableEph(msmt) < kMinUsableEph && good && unblocked))
                  ? 1
                  : 0;
    VNPE_LOG(VNPE_RQ_LEVEL_MEAS,
             "m_dAccRngMs:bGoodMeas:%c,mbMultipathDetected=%c,ulTimeOfWeekUncMs:%lu,iHdop:%d,"
             "GetAccuracyMeters():%d,ulSigma%d\n",
             good ? 'T' : 'F', m_multipath ? 'T' : 'F', VnLu(TowUncMs()), static_cast<int>(factor),
             static_cast<int>(accuracy), static_cast<int>(sigma));
    // A report goes out on each epoch that is ready or timed out; Cleanup then finishes the
    // handler.
    if (!m_timedOut && !m_ready)
    {
        return;
    }
    VNPE_LOG(VNPE_RQ_LEVEL_INFO, "RequestResponse ");
    Impl()->Dump(VNPE_RQ_LEVEL_INFO);
    if (Impl()->m_meas)
    {
        VnMeasReport report;
        GetMeas(msmt, &report, true);
        // The quality is sigma clipped at kQualityMax.
        report.quality = static_cast<i16>(sigma < kQualityMax ? sigma : kQualityMax);
        Send(&report);
    }
}

VnPeRqHdlrMeasPeriodic::VnPeRqHdlrMeasPeriodic(VnRequest* request, u32 chipMs,
                                               const VnPeRqHdlrLinks& links,
                                               const VnPeAccRngAvgSet* averages)
    : VnPeRqHdlrMeas(request, chipMs, links, averages), m_lastReport(kNever)
{
}

bool VnPeRqHdlrMeasPeriodic::IsDue() const
{
    if (m_stop)
    {
        return false;
    }
    // Unsigned subtraction keeps the test right across a wrap of the tick. With period 1000, last
    // report 5000 and tick 5800, 800 + 300 > 1000, so a report is due.
    return m_lastReport == kNever || m_lastTick - m_lastReport + kEarlyMs > Impl()->m_periodMs;
}

// The quality's factor from the satellites without a disturbed signal.
u32 VnPeRqHdlrMeasPeriodic::Factor(u32 period, u32 clean)
{
    // Three clean satellites or fewer give 100. Long periods give 10 for 4 or 5 and 1 above. Short
    // periods give 10, 5 and 2 for 4, 5 and 6, and 1 above.
    if (clean <= 3)
    {
        return 100;
    }
    if (period > kLongPeriodMs)
    {
        return clean <= 5 ? 10 : 1;
    }
    static const u32 kShort[] = {10, 5, 2}; // 4, 5 and 6 clean satellites
    return clean <= 6 ? kShort[clean - 4] : 1;
}

void VnPeRqHdlrMeasPeriodic::SetMeas(const VnPeMsmtMgr& msmt)
{
    if (m_stop)
    {
        return;
    }
    TakeEpoch(msmt);
    VNPE_LOG(kPeriodicLevel, "VnPeRqHdlrMeasPeriodic::SetSIGMeasuement\n");
    if (!IsDue())
    {
        return;
    }
    const u32 period = Impl()->m_periodMs;
    if (Impl()->m_meas)
    {
        // Long periods allow the measurement branch only while fewer than kMinUsableEph
        // ephemerides are usable; short periods always allow it.
        const bool useMeas = period > kLongPeriodMs ? CountUsableEph(msmt) < kMinUsableEph : true;
        VnMeasReport report;
        GetMeas(msmt, &report, useMeas);
        const u32 n = msmt.PresentSet().Count();
        const u32 clean = n - CountMultipath(msmt);
        // A quality is rated only with at least 4 satellites and, for short periods, a time
        // uncertainty of kMaxTowUncMs or better; otherwise it is -1.
        const bool rated = n >= 4 && (period > kLongPeriodMs || report.towUncMs <= kMaxTowUncMs);
        report.quality = -1;
        if (rated)
        {
            const u32 q = Saturate(sqrt(SumSquares(msmt)) * Factor(period, clean));
            report.quality = static_cast<i16>(q < kQualityMax ? q : kQualityMax);
        }
        Send(&report);
    }
    // The report time advances even without a callback, so the period keeps running, and the C/N0
    // list restarts for the next report.
    m_lastReport = m_lastTick;
    m_cn0.Clear();
}
