// Reference-frequency, required-assistance and GPS-data queries, and the timer.
#include "vnposeng/req_mgr/vnpe_rqhdlr_query.h"

#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const u32 kHalfRange = 0x80000000u; // a time difference beyond this lies in the past

// Flag letters of the ASST_STAT line, one per flag bit 0..3: upper case when set.
const char kAsstLetters[] = "APNT";
const u32 kAsstLetterCount = 4;
} // namespace

// Forwards the chip's measurement to the host callback, if one is set, and marks the query done so
// Cleanup finishes it. Only m_stop is checked, so a second measurement before Cleanup is forwarded
// too.
void VnPeRqHdlrCntin::SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb)
{
    if (m_stop)
    {
        return;
    }
    VnRequestImpl* r = Impl();
    if (r->m_cntin)
    {
        r->m_cntin(r, status, offset, uncertaintyPpb);
    }
    m_done = 1;
}

// The first expiry is one period after the request's start ms, not after the first NextExpiry
// call.
VnPeRqHdlrTimerPeriodic::VnPeRqHdlrTimerPeriodic(VnRequest* request, u32 chipMs)
    : VnPeRqHdlr(request, chipMs), m_expiries(0),
      m_next(m_startMs + VnRequestImpl::From(request)->m_periodMs), m_finished(0)
{
}

u32 VnPeRqHdlrTimerPeriodic::NextExpiry(u32 now)
{
    // Unsigned difference, so it stays right across the ms wrap. For example, m_next 1000 and now
    // 400 give 600 still to wait, while now 1000 gives 0, and 0 - 1 wraps past kHalfRange, so the
    // timer fires.
    const u32 ahead = m_next - now;
    if (ahead - 1 < kHalfRange) // 1..0x80000000: still to come, also across the ms wrap
    {
        return m_finished ? kNone : ahead;
    }
    // An expiry reached after the count is used up never calls the timer again.
    if (m_finished)
    {
        return kNone;
    }
    VnRequestImpl* r = Impl();
    r->CallTimer(now);
    ++m_expiries;
    // The next expiry moves on from the scheduled one, not from now, so a late call does not shift
    // every later expiry.
    m_next += r->m_periodMs;
    // The timer id counts the expiries asked for.
    m_finished = r->m_timerId <= m_expiries ? 1 : 0;
    if (m_finished)
    {
        return kNone;
    }
    // Behind by more than a period: fire again at once rather than wait for the count to wrap.
    const u32 left = m_next - now;
    // Example with period 100: m_next 1000 is reached only at now 1250, so the timer fires and
    // m_next becomes 1100. Then left = 1100 - 1250 wraps high, so 1 is returned, and the next call
    // fires again, catching up one period per call.
    return left - 1 < kHalfRange ? left : 1;
}

void VnPeRqHdlrTimerPeriodic::Cleanup()
{
    FinishIf(m_stop || m_finished);
}

void VnPeRqHdlrAsstStat::SetAsstStatus(const VnPeRqdAsstData& record)
{
    if (m_stop || m_done)
    {
        return;
    }
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(VNPE_RQ_LEVEL_ASST))
    {
        char flags[kAsstLetterCount + 1];
        for (u32 i = 0; i < kAsstLetterCount; ++i)
        {
            const char c = kAsstLetters[i];
            // A clear bit gives the lower-case letter, so flags 0b0101 print as {ApNt}.
            flags[i] = (record.flags >> i) & 1u ? c : static_cast<char>(c - 'A' + 'a');
        }
        flags[kAsstLetterCount] = 0;
        log->Printf(VNPE_RQ_LEVEL_ASST, "ASST_STAT {%s} n=%d", flags, record.ephCount);
        const u32 prns = VnPeRqdAsstData::kPrns;
        // ephCount can be larger than the prn array; only the first kPrns entries are listed.
        const u32 listed = record.ephCount < prns ? record.ephCount : prns;
        for (u32 i = 0; i < listed; ++i)
        {
            log->Printf(VNPE_RQ_LEVEL_ASST, " %02d", record.prn[i]);
        }
        log->Printf(VNPE_RQ_LEVEL_ASST, "\n");
    }
    VnRequestImpl* r = Impl();
    if (r->m_rqdAsst)
    {
        r->m_rqdAsst(r, &record);
    }
    // Done is set even without a callback, so a second record is ignored, and Cleanup then
    // finishes the request.
    m_done = 1;
}

VnPeRqHdlrGpsData::VnPeRqHdlrGpsData(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links)
    : VnPeRqHdlr(request, chipMs), m_asst(links.asst), m_time(links.time)
{
}

// Answers and finishes on the first Cleanup call; there is nothing to wait for.
void VnPeRqHdlrGpsData::Cleanup()
{
    typedef void (VnPeRqHdlrGpsData::*Step)();
    // Mask bits in the order the host receives them.
    static const struct
    {
        u32 bit;
        Step step;
    } kSteps[] = {
        {kEph, &VnPeRqHdlrGpsData::SendEphemerides}, {kAlm, &VnPeRqHdlrGpsData::SendAlmanacs},
        {kTime, &VnPeRqHdlrGpsData::SendTime},       {kPosition, &VnPeRqHdlrGpsData::SendPosition},
        {kIono, &VnPeRqHdlrGpsData::SendIono},       {kUtc, &VnPeRqHdlrGpsData::SendUtc},
    };
    // A stopped or already answered request sends nothing but is still finished below.
    if (!m_stop && !m_done)
    {
        for (const auto& s : kSteps)
        {
            // The table is walked in order, so the host always gets ephemerides first and UTC
            // last, whatever the mask's bit order.
            if (Impl()->m_gpsDataMask & s.bit)
            {
                (this->*s.step)();
            }
        }
    }
    Finish();
}

// A null record tells the host that the kind has no data or that its list has ended.
void VnPeRqHdlrGpsData::Send(u32 kind, const void* record)
{
    VnRequestImpl* r = Impl();
    if (r->m_gpsData)
    {
        r->m_gpsData(r, kind, record);
    }
}

void VnPeRqHdlrGpsData::SendEphemerides()
{
    // Without an assistance manager the loop runs no times, and only the end marker below is sent.
    for (u32 i = 0; m_asst && i < kPrns; ++i)
    {
        VnAsstEph eph;
        if (m_asst->GetAsstEph(i, eph))
        {
            Send(kEph, &eph);
        }
    }
    // The end marker follows every list, empty or not, so the host can tell when the ephemerides
    // are complete.
    Send(kEph, 0);
}

void VnPeRqHdlrGpsData::SendAlmanacs()
{
    for (u32 i = 0; m_asst && i < kPrns; ++i)
    {
        VnAsstAlm alm;
        if (m_asst->GetAsstAlm(i, alm))
        {
            Send(kAlm, &alm);
        }
    }
    Send(kAlm, 0);
}

void VnPeRqHdlrGpsData::SendTime()
{
    VnGpsTime now;
    if (!m_time || m_time->GetGpsTime(m_time->GetCurrentLms(), &now) == VNPE_TIME_UNKNOWN)
    {
        Send(kTime, 0);
        return;
    }
    // The uncertainty is clamped to at least 1000000 us, so an engine time good to 20 us is sent
    // as good to 1 s.
    now.unc = now.unc < kMinTimeUncUs ? static_cast<u32>(kMinTimeUncUs) : now.unc;
    Send(kTime, &now);
}

void VnPeRqHdlrGpsData::SendPosition()
{
    VnAsstPos pos;
    const bool held = m_asst && m_asst->m_refPos.GetRefPos(&pos) != VNPE_REFPOS_NONE;
    Send(kPosition, held ? &pos : 0);
}

void VnPeRqHdlrGpsData::SendIono()
{
    VnAsstIono iono;
    Send(kIono, m_asst && m_asst->m_iono.GetAsstIono(&iono) ? &iono : 0);
}

void VnPeRqHdlrGpsData::SendUtc()
{
    VnAsstUtc utc;
    Send(kUtc, m_asst && m_asst->m_utc.GetAsstUtc(&utc) ? &utc : 0);
}
