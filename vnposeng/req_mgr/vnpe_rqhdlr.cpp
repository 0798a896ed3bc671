// Request-handler base: stop flag, time-out test, release on the way out.
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const u32 kMsPerS = 1000; // time-outs are given in seconds
} // namespace

VnPeRqHdlr::VnPeRqHdlr(VnRequest* request, u32 chipMs)
    : m_request(request), m_nmeaStarted(0), m_done(0), m_stop(0), m_timedOut(0), m_lastTick(chipMs),
      m_startMs(VnRequestImpl::From(request)->m_startTimeMs), m_nmeaEpochs(0)
{
}

VnRequestImpl* VnPeRqHdlr::Impl() const
{
    return VnRequestImpl::From(m_request);
}

void VnPeRqHdlr::SetCntinMeas(u32, f64, f64) {}

void VnPeRqHdlr::SetAsstStatus(const VnPeRqdAsstData&) {}

void VnPeRqHdlr::SetTime(u32 chipMs)
{
    m_lastTick = chipMs;
    const i16 timeoutS = Impl()->m_timeoutS;
    // Times out one second early: the answer must reach the host before the limit.
    if (timeoutS >= 0 &&
        Impl()->GetReqElapsedTimeMs() + kMsPerS > static_cast<u32>(timeoutS) * kMsPerS)
    {
        m_timedOut = 1;
    }
}

void VnPeRqHdlr::Stop()
{
    m_stop = 1;
}

void VnPeRqHdlr::Cleanup() {}

void VnPeRqHdlrPlain::Cleanup()
{
    if ((m_stop || m_timedOut) && !m_released)
    {
        m_released = 1;
        Impl()->CallRelease();
    }
}

bool VnPeRqHdlrPlain::IsDone()
{
    return m_released != 0;
}
