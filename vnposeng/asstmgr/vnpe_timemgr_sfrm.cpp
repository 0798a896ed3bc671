// Time from decoded subframes: the time of week of a subframe, placed at the chip ms at which the
// next subframe starts, checked against the subframe 1 of the same frame.
#include "vnposeng/asstmgr/vnpe_timemgr.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"

namespace
{
// A subframe of id n starts (n - 1) x 6000 ms after subframe 1, within 25 ms.
const i32 kSubframeMs = 6000;
const i32 kSubframeSlackMs = 25;
const i32 kFrameWindowMs = 25000;
const i64 kNeedResetMs = 100000;

bool WordsClean(const VnNavSubFrame& subframe, u32 count)
{
    for (u32 i = 0; i < count; ++i)
    {
        if (subframe.words[i] & VN_NAV_WORD_ERROR_MASK)
        {
            return false;
        }
    }
    return true;
}
} // namespace

void VnPeTimeManager::SetDataSubFrmMeas(const VnNavSubFrame& subframe)
{
    u32 setLms = 0;
    f64 received = 0.0;
    if ((m_sources & (1u << kSrcSubframe2)) || !m_meas ||
        !m_meas->GetSubframeTiming(subframe.prn, &setLms, &received))
    {
        return;
    }
    f64 flt = subframe.tow * 1000.0 - received * 1000.0;
    i32 d = static_cast<i32>(std::lround(flt));
    u32 s = setLms + static_cast<u32>(d);

    if (subframe.id == 1 && WordsClean(subframe, 5))
    {
        m_sf1Lms = s;
        m_sf1Word3 = subframe.words[2];
    }
    if (m_sf1Word3 & VN_NAV_WORD_ERROR_MASK)
    {
        return;
    }
    i32 offset = static_cast<i32>(s - m_sf1Lms);
    if (offset < 0 || offset >= kFrameWindowMs)
    {
        return;
    }
    i32 expected = subframe.id * kSubframeMs - kSubframeMs;
    if (!(offset > expected - kSubframeSlackMs && offset < expected + kSubframeSlackMs))
    {
        return;
    }

    u32 transitUnc = 0;
    u32 ms = TransitMs(subframe.prn, s, &transitUnc) + subframe.tow * 1000u;
    u32 week = VnPeResolveGpsWeek(m_sf1Word3 >> 20);
    if (ms >= VNPE_MS_PER_WEEK)
    {
        ++week;
        ms -= VNPE_MS_PER_WEEK;
    }

    if (m_sources != 0)
    {
        // Signed on both sides: a decoded time on the wrong side of the reference is a mismatch
        // too.
        i64 byLms = static_cast<i32>(s - m_refLms);
        i64 byGps = (static_cast<i64>(week) - m_refWeek) * VNPE_MS_PER_WEEK +
                    (static_cast<i64>(ms) - m_refMs);
        i64 gap = byLms > byGps ? byLms - byGps : byGps - byLms;
        if (gap > kNeedResetMs)
        {
            VNPE_LOG(LOG_DEV01 + LOG_ERR, "--VnPeTimeManager::NeedReset(%lu > 10000)[%lu]\n",
                     static_cast<unsigned long>(gap), VnLu(s));
            VNPE_LOG(LOG_DEV01 + LOG_ERR, "--VnPeTimeManager::[%lu, %lu][%u, %u][%lu, %lu]\n",
                     VnLu(s), VnLu(m_refLms), static_cast<unsigned>(week), m_refWeek, VnLu(ms),
                     VnLu(m_refMs));
            m_needReset = 1;
        }
    }
    m_sources |=
        (m_sources & (1u << kSrcSubframe1)) ? (1u << kSrcSubframe2) : (1u << kSrcSubframe1);
    if (!IsTimeValid())
    {
        UpdateIniInfo(s, ms, static_cast<u16>(week));
        m_unc = transitUnc * 1000u;
        SendRtc(m_needReset);
    }
    m_sf1Lms = VNPE_LMS_NONE;
    m_sf1Word3 = VNPE_LMS_NONE;
    VNPE_LOG(LOG_DEV07 + LOG_DEBUG,
             "--VnPeTimeManager::SetDataSubFrmMeas[%d] msm_st(rounded)=%lu sfrm_st=%lu d_st=%ld "
             "t=%lu lms=%lu tow=%ld flt=%ld \n",
             subframe.prn, VnLu(setLms), VnLu(s), static_cast<long>(d), VnLu(ms), VnLu(m_refLms),
             static_cast<long>(subframe.tow), static_cast<long>(flt));
    WriteTime(nullptr);
}
