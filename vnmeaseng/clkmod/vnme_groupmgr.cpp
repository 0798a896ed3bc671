#include "vnmeaseng/clkmod/vnme_groupmgr.h"

#include <cmath>

#include "vnchipms.h"

#include "vnmeaseng/clkmod/vnme_clklog.h"

static const char kModule[] = "vnme_groupmgr";

namespace
{
const i32 kHeartbeatLeadMs = 100; // heartbeats come this long after the epoch phase
const i32 kJumpLimitMs = 10;      // a heartbeat further off than this is a phase jump

// A difference within the period moved into (-period / 2, period / 2].
i32 Centred(i16 d, i32 period)
{
    i32 centred = d;
    if (centred < -(period / 2))
    {
        centred += period;
    }
    if (centred > period / 2)
    {
        centred -= period;
    }
    return centred;
}
} // namespace

VnMeGroupMgr::VnMeGroupMgr(u16 periodMs)
    : m_d1HzPhaseMs(0.0), m_initialised(0), m_period(periodMs), m_heartbeatSeen(0), m_phaseSet(0),
      m_oscOffset(0.0f), m_lastHeartbeatMs(0), m_lastHeartbeatKnown(0), m_countWrapped(0)
{
    VN_ASSERT(kModule, periodMs > 0);
}

u16 VnMeGroupMgr::WholeMs(f64 phaseMs)
{
    return static_cast<u16>(static_cast<i64>(std::floor(phaseMs + 0.5)));
}

void VnMeGroupMgr::Set1HzPhaseMs(f64 phaseMs)
{
    if (!std::isfinite(phaseMs))
    {
        VnMeLog(VNME_CLK_LOG_WARN, "<VnMeGroupMgr::Set1HzPhaseMs> phase %f refused\n", phaseMs);
        return;
    }
    m_phaseSet = 1;
    // A chip time from the other side of the count's wrap is taken in the current count's terms:
    // 2^32 is no multiple of the period.
    if (m_lastHeartbeatKnown)
    {
        phaseMs = m_lastHeartbeatMs + VnLmsFold(phaseMs - m_lastHeartbeatMs);
    }
    m_d1HzPhaseMs = Reduced(phaseMs);
    VnMeLog(VNME_GRP_LOG, "<VnMeGroupMgr::Set1HzPhaseMs>  m_d1HzPhaseMs = %f (arg=%f) \n",
            m_d1HzPhaseMs, phaseMs);
}

f64 VnMeGroupMgr::Reduced(f64 phaseMs) const
{
    const f64 phase = phaseMs - m_period * std::floor(phaseMs / m_period);
    return phase >= 0.0 && phase < m_period ? phase : 0.0; // 0: a remainder rounded up to period
}

bool VnMeGroupMgr::rcvdHeartbeat(u32 heartbeatMs, u16* newPhase)
{
    m_heartbeatSeen = 1;
    // The count wrapped: the same instants now lie 2^32 mod period earlier within the period, so
    // the epochs (and with them the heartbeats) keep their place in true time.
    if (m_lastHeartbeatKnown && heartbeatMs < m_lastHeartbeatMs &&
        VnLmsDiff(heartbeatMs, m_lastHeartbeatMs) > 0)
    {
        m_d1HzPhaseMs = Reduced(m_d1HzPhaseMs - std::fmod(VN_LMS_CIRCLE_MS, m_period));
        m_countWrapped = 1;
        VnMeLog(VNME_GRP_LOG, "<VnMeGroupMgr::rcvdHeartbeat> <count wrapped, phase %f>\n",
                m_d1HzPhaseMs);
    }
    m_lastHeartbeatMs = heartbeatMs;
    m_lastHeartbeatKnown = 1;
    const u16 heartbeatPhase = static_cast<u16>(heartbeatMs % m_period);
    if (!m_initialised)
    {
        m_initialised = 1;
        *newPhase = heartbeatPhase;
        i32 phase = heartbeatPhase - kHeartbeatLeadMs;
        while (phase < 0)
        {
            phase += m_period;
        }
        m_d1HzPhaseMs = phase;
        VnMeLog(VNME_GRP_LOG, "<VnMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, XXX>\n",
                static_cast<unsigned long>(heartbeatMs));
        return false;
    }
    *newPhase = static_cast<u16>(WholeMs(m_d1HzPhaseMs + kHeartbeatLeadMs) % m_period);
    VnMeLog(VNME_GRP_LOG,
            "<VnMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, m_d1HzPhaseMs=%f> <NewLmsPhase = %i>\n",
            static_cast<unsigned long>(heartbeatMs), m_d1HzPhaseMs, *newPhase);
    const i32 d = Centred(static_cast<i16>(*newPhase - heartbeatPhase), m_period);
    return d < -kJumpLimitMs || d > kJumpLimitMs;
}

u32 VnMeGroupMgr::getTargetTimeLms(u32 nowMs) const
{
    const u16 p = WholeMs(m_d1HzPhaseMs);
    const i32 d = Centred(static_cast<i16>(static_cast<i32>(nowMs % m_period) - p), m_period);
    // Just after power-on the count has nothing before it: the target stays at now. Just after
    // the wrap the target lies on the counter's circle just before it.
    const bool beforeStart = d > 0 && nowMs < static_cast<u32>(d) && !m_countWrapped;
    const u32 target = beforeStart ? nowMs : nowMs - static_cast<u32>(d);
    VnMeLog(VNME_GRP_LOG,
            "<VnMeGroupMgr::getTargetTimeLms> <TargetTime = %lu> ,CurrentTime=%lu, "
            "usReqPhase=%d\n",
            static_cast<unsigned long>(target), static_cast<unsigned long>(nowMs), p);
    return target;
}
