// Request-handler base: NMEA forwarding, stop flag, time-out test, release on the way out.
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const u32 kMsPerS = 1000; // time-outs are given in seconds
} // namespace

// The start time is read once from the request's implementation, and the tick starts at the
// creation time, so the time-out test works from the first SetTime.
VnPeRqHdlr::VnPeRqHdlr(VnRequest* request, u32 chipMs)
    : m_request(request), m_nmeaStarted(0), m_done(0), m_stop(0), m_timedOut(0), m_lastTick(chipMs),
      m_startMs(VnRequestImpl::From(request)->m_startTimeMs), m_nmeaEpochs(0)
{
}

VnRequestImpl* VnPeRqHdlr::Impl() const
{
    return VnRequestImpl::From(m_request);
}

void VnPeRqHdlr::SetFixStatus(const VN_FIX_STATUS&) {}

void VnPeRqHdlr::SetHostFixStatus(const VN_FIX_STATUS&) {}

void VnPeRqHdlr::OnNmea(u32 kind, const VN_FIX_STATUS&, const char* text, i16 length)
{
    // The RID sentence goes out once, ahead of the first forwarded sentence, whatever kind that
    // sentence is.
    if (!m_nmeaStarted)
    {
        m_nmeaStarted = 1;
        SendRid();
    }
    // GSV pages pass only while the epoch counter is 0. Each GGA advances the counter, which wraps
    // to 0 on reaching m_nmeaRate. With rate 3, GSV passes in one epoch of every three; a rate of
    // 0 or 1 resets the counter on every GGA, so no GSV is dropped.
    if (kind == VNPE_NMEA_GSV && m_nmeaEpochs != 0)
    {
        return;
    }
    if (kind == VNPE_NMEA_GGA && ++m_nmeaEpochs >= Impl()->m_nmeaRate)
    {
        m_nmeaEpochs = 0;
    }
    // A negative length becomes 0, and Forward then sends nothing.
    Forward(text, length < 0 ? 0 : static_cast<u32>(length));
}

void VnPeRqHdlr::SetCntinMeas(u32, f64, f64) {}

void VnPeRqHdlr::SetMeas(const VnPeMsmtMgr&) {}

void VnPeRqHdlr::SetDataSubFrame(const VnNavSubFrame&) {}

void VnPeRqHdlr::SetAsstStatus(const VnPeRqdAsstData&) {}

void VnPeRqHdlr::SetPfm(const VnPePfmReport&) {}

void VnPeRqHdlr::SetTime(u32 chipMs)
{
    m_lastTick = chipMs;
    // A negative time-out disables the test.
    const i16 timeoutS = Impl()->m_timeoutS;
    // Times out one second early: the answer must reach the host before the limit.
    if (timeoutS >= 0 &&
        Impl()->GetReqElapsedTimeMs() + kMsPerS > static_cast<u32>(timeoutS) * kMsPerS)
    {
        // With timeoutS 30 the limit is 30000 ms; elapsed 29001 gives 30001 > 30000, so the
        // handler times out. The flag is never cleared afterwards.
        m_timedOut = 1;
    }
}

void VnPeRqHdlr::SetSyncinEvent(u32, f64) {}

void VnPeRqHdlr::SetGpsTime(const VnGpsTime&, u32) {}

void VnPeRqHdlr::Stop()
{
    m_stop = 1;
}

void VnPeRqHdlr::Cleanup() {}

void VnPeRqHdlr::Forward(const char* text, u32 length)
{
    VnRequestImpl* r = Impl();
    // Nothing is sent without a callback or for an empty sentence.
    if (r->m_nmea && length)
    {
        r->m_nmea(r, text, static_cast<i16>(length));
    }
}

void VnPeRqHdlr::SendRid()
{
    char text[kNmeaBytes];
    // The builder returns the length written into the kNmeaBytes buffer, which is also what gets
    // forwarded.
    const u32 length = VnPeNmeaGen::BuildRid(text, sizeof(text));
    VNPE_LOG(VNPE_RQ_LEVEL_NMEA, "VN_NMEA[%s", text);
    Forward(text, length);
}

void VnPeRqHdlr::SendFix(u32 elapsedMs)
{
    char text[kNmeaBytes];
    const u32 length = VnPeNmeaGen::BuildFix(elapsedMs, text, sizeof(text));
    VNPE_LOG(VNPE_RQ_LEVEL_NMEA, "VN_NMEA[%s", text);
    Forward(text, length);
}

void VnPeRqHdlr::Finish()
{
    // The done flag is set before the release callback runs.
    m_done = 1;
    Impl()->CallRelease();
}

void VnPeRqHdlr::FinishIf(bool finished)
{
    if (finished)
    {
        Finish();
    }
}
