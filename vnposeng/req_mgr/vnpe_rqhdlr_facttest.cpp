// Factory-test handler.
#include "vnposeng/req_mgr/vnpe_rqhdlr_facttest.h"

#include <cstring>

#include "vnmeas.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const f64 kLevelOffsetDb = 174.0; // the record shows levels also as dBm + 174
const f64 kLossDb = -1.9;         // constant loss figure the host's tools expect
const f64 kDopplerUncMax = 1e-8;  // Doppler below this uncertainty counts as measured
const u32 kMsPerS = 1000;         // the averaging time is given in seconds
} // namespace

VnPeRqHdlrFactTest::VnPeRqHdlrFactTest(VnRequest* request, u32 chipMs)
    : VnPeRqHdlr(request, chipMs), m_ridSent(0), m_averaged(0), m_deadline(0), m_seen(0)
{
    // The record starts zeroed with state -1, below every record state, meaning the satellite has
    // not been seen yet.
    std::memset(&m_record, 0, sizeof(m_record));
    m_record.state = -1;
    m_record.prn = Impl()->m_ftPrn;
    m_record.lossDb = kLossDb;
}

void VnPeRqHdlrFactTest::SetMeas(const VnPeMsmtMgr& msmt)
{
    if (m_stop)
    {
        return;
    }
    // averageReady is cleared every epoch, so the host sees it set only on the epoch the averaging
    // window closes.
    m_record.averageReady = 0;
    const u32 prn = m_record.prn;
    // The signal counts only when there are measurements and the PRN is present with the
    // VN_MEAS_CL flag.
    if (msmt.HasMeas() && msmt.PresentSet().IsMember(prn) &&
        (msmt.GetSvMeas(prn).flags & VN_MEAS_CL))
    {
        TakeSignal(msmt);
    }
    else
    {
        LoseSignal();
    }
    VnRequestImpl* r = Impl();
    // The record goes to the host on every epoch that is not stopped, with or without a signal.
    if (r->m_factTest)
    {
        r->m_factTest(r, &m_record);
    }
}

void VnPeRqHdlrFactTest::TakeSignal(const VnPeMsmtMgr& msmt)
{
    const VnMeasSv& sv = msmt.GetSvMeas(m_record.prn);
    const u32 now = msmt.GetMeasTime();
    VnFactTestResult& rec = m_record;
    // Lost signals are counted only after the satellite has once had a nonzero epoch count.
    if (sv.epochCount != 0)
    {
        m_seen = 1;
    }
    rec.present = 1;
    rec.levelDbm = sv.strength;
    // The state only rises from -1 to kStateSeen here, and the first level seeds the average.
    if (rec.state < kStateSeen)
    {
        rec.state = kStateSeen;
        rec.averageDbm = rec.levelDbm;
    }
    // A new window resets the sum and sets its deadline. With m_ftParam 5 and now 20000, the
    // deadline is 20000 + 5000 - 1100 = 23900.
    if (m_averaged == 0)
    {
        rec.averageDbm = 0.0;
        m_deadline = now + static_cast<u32>(Impl()->m_ftParam) * kMsPerS - kAverageLeadMs;
    }
    ++m_averaged;
    rec.averageDbm += rec.levelDbm;
    // The signed difference keeps the deadline test right across a wrap of the chip ms. When the
    // window closes, the sum becomes the mean and the count resets, so the next epoch opens a new
    // window.
    if (static_cast<i32>(now - m_deadline) > 0 && m_averaged > 0)
    {
        rec.averageDbm /= m_averaged;
        m_averaged = 0;
        rec.averageReady = 1;
    }
    rec.levelPlus174 = rec.levelDbm + kLevelOffsetDb;
    rec.averagePlus174 = rec.averageDbm + kLevelOffsetDb;
    if (sv.dopplerUnc < kDopplerUncMax)
    {
        if (rec.state < kStateDoppler)
        {
            rec.state = kStateDoppler;
        }
        rec.dopplerValid = 1;
        // The Doppler is stored with its sign flipped.
        rec.doppler = -sv.doppler;
        rec.dopplerUnc = sv.dopplerUnc;
    }
    else
    {
        rec.dopplerValid = 0;
    }
}

void VnPeRqHdlrFactTest::LoseSignal()
{
    m_record.present = 0;
    m_record.dopplerValid = 0;
    m_record.averageReady = 0;
    if (m_seen)
    {
        ++m_record.lostCount;
    }
}

void VnPeRqHdlrFactTest::SetCntinMeas(u32 status, f64 offset, f64)
{
    if (m_stop)
    {
        return;
    }
    m_record.cntinOffset = offset;
    m_record.cntinStatus = status;
    // cntinOk is 1 only for status kCntinOk; the uncertainty argument is not stored.
    m_record.cntinOk = status == kCntinOk ? 1 : 0;
}

void VnPeRqHdlrFactTest::SetPfm(const VnPePfmReport& pfm)
{
    if (m_stop)
    {
        return;
    }
    m_record.driftPresent = pfm.driftPresent;
    m_record.driftEstimate = pfm.driftEstimate;
    m_record.chipStatus = pfm.chipStatus;
    if (pfm.parityValid)
    {
        m_record.parityChecked = pfm.parityChecked;
        m_record.parityPassed = pfm.parityPassed;
        m_record.pfmValid = 1;
        // A valid parity result sets the state straight to kStatePfm. TakeSignal never lowers a
        // state.
        m_record.state = kStatePfm;
    }
}

void VnPeRqHdlrFactTest::OnNmea(u32 kind, const VN_FIX_STATUS&, const char* text, i16 length)
{
    // This handler keeps its own RID flag and forwards every sentence with no GSV rate. With no
    // NMEA callback it does nothing, so no FTS is built either.
    if (m_stop || !Impl()->m_nmea)
    {
        return;
    }
    if (!m_ridSent)
    {
        m_ridSent = 1;
        SendRid();
    }
    Forward(text, length < 0 ? 0 : static_cast<u32>(length));
    // An FTS sentence follows each GSA. A FIX follows it too once the state equals m_ftItems or
    // the request has timed out.
    if (kind != VNPE_NMEA_GSA)
    {
        return;
    }
    SendFts();
    if (m_record.state == static_cast<i32>(Impl()->m_ftItems) || m_timedOut)
    {
        SendFix(Impl()->GetReqElapsedTimeMs());
    }
}

void VnPeRqHdlrFactTest::SendFts()
{
    char text[kFtsBytes];
    const u32 length = VnPeNmeaGen::BuildFts(m_record, text, sizeof(text));
    VNPE_LOG(VNPE_RQ_LEVEL_NMEA, "VN_NMEA[%s", text);
    Forward(text, length);
}

void VnPeRqHdlrFactTest::Cleanup()
{
    const VnRequestImpl* r = Impl();
    // The test completes by itself only in mode 0 once the state reaches m_ftItems; in any other
    // mode it runs until time-out or stop.
    const bool complete = r->m_ftMode == 0 && m_record.state == static_cast<i32>(r->m_ftItems);
    FinishIf(complete || m_timedOut || m_stop);
}
