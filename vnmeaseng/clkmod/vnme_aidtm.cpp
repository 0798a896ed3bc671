/*
 * Keeps a pointer to the position engine's aiding record and adds each valid satellite id of every
 * record to a set. It propagates one satellite's entry to a requested millisecond time with its
 * Doppler terms. It converts a local time to system time through 20-ms bit boundaries. GetAidSysTm
 * asserts that SetAiding has given a record first.
 */
#include "vnmeaseng/clkmod/vnme_aidtm.h"

#include <cmath>

#include "vnmeaseng/clkmod/vnme_clklog.h"

static const char kModule[] = "vnme_aidtm";

namespace
{
const u32 kBitMs = 20;  // the system time counts from a bit boundary of the stamp
const f64 kBitS = 0.02; // the same in seconds
const f64 kMsPerS = 1000.0;
} // namespace

void VnMeAidTm::SetAiding(const VnMeSatAiding* aiding)
{
    m_aiding = aiding;
    if (!aiding)
    {
        return;
    }
    for (const VnMeAidSv& sv : aiding->sv)
    {
        if (sv.svId != VnMeAidSv::kUnused && sv.svId < VnSet::kMaxIds)
        {
            m_aided.Add(sv.svId);
        }
    }
}

const VnMeAidSv* VnMeAidTm::GetAid(u16 svId, u32 timeMs)
{
    if (!m_aiding || svId == VnMeAidSv::kUnused)
    {
        return 0;
    }
    for (const VnMeAidSv& sv : m_aiding->sv)
    {
        if (sv.svId != svId)
        {
            continue;
        }
        m_work = sv;
        // The offset is taken modulo 2^16 and read as signed: a stamp 5 ms after timeMs gives d =
        // -5, and 100 ms before it gives 100.
        const i16 d = static_cast<i16>(static_cast<u16>(timeMs - m_aiding->timeStamp));
        m_work.msCount += static_cast<u32>(static_cast<i32>(d));
        const f64 s = d / kMsPerS;
        m_work.doppler += m_work.dopplerRate * s;
        m_work.codeOffsetUnc += m_work.dopplerUnc * s;
        m_work.codeOffset += m_work.doppler * s + 0.5 * m_work.dopplerRate * s * s;
        return &m_work;
    }
    return 0;
}

f64 VnMeAidTm::GetAidSysTm(u32 targetMs, f64* sysTimeUnc) const
{
    VN_ASSERT(kModule, m_aiding != 0);
    const f64 g = m_aiding->sysTime;
    const u32 ts = m_aiding->timeStamp;
    VnMeLog(VNME_CLK_LOG, "<DbgMkf> <GetAidSysTm> <TimeStamptLms=%i> <PeGlbSysTm=%f>\n",
            static_cast<int>(ts), g);
    // Both sides are floored to a bit: stamp 1047 floors to 1040, so target 1100 is 60 ms past it,
    // and system time 3.013 floors to 3.00, giving 3.06.
    const i32 sinceBit = static_cast<i32>(targetMs - ts / kBitMs * kBitMs);
    const f64 result = sinceBit / kMsPerS + std::floor(g / kBitS) * kBitS;
    if (sysTimeUnc)
    {
        *sysTimeUnc = m_aiding->sysTimeUnc;
    }
    VnMeLog(VNME_CLK_LOG, "<DbgMkf> <GetAidSysTm> <TargetLms=%i> <FiltGlbSysTm=%f>\n",
            static_cast<int>(targetMs), result);
    return result;
}
