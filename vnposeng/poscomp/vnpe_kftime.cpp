// The filter's time offset from received satellite times, and the whole milliseconds kept out of
// the clock bias.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_satpos.h"

static const char kModule[] = "vnpe_kftime";

namespace
{

typedef VnPeMsmtEntry E;

// Satellites received more than this before the newest one are left out, s.
const f64 kOldTowS = 0.025;
// Nominal travel time of a GPS signal, ms and s.
const f64 kTravelMs = 77.0;
const f64 kTravelS = 0.077;
// Time uncertainties the estimate gives (us): from positions with a poor track, with a good
// one, and from the nominal travel time alone; the track error that counts as poor, m.
const u32 kDtsUncPoorUs = 10;
const u32 kDtsUncGoodUs = 1;
const u32 kDtsUncCoarseUs = 12000;
const f64 kPoorTrackM = 400.0;
// A time offset this certain has no whole millisecond left to find, us.
const u32 kKnownOffsetUncUs = 1000;
// A GPS week and half of it, ms.
const f64 kWeekMs = 6.048e8;
// Clock bias within this much of a whole millisecond stays, ms.
const f64 kBiasDeadBandMs = 0.1;
const u16 kLastGps = 32;

f64 FoldWeek(f64 ms)
{
    return ModWithMode(ms, kWeekMs, VN_PE_MOD_NEAREST);
}

} // namespace

void VnPeKf::SetDtsFromTow(VnSet set)
{
    VN_ASSERT(kModule, m_pMsmt != nullptr && m_pMsmt->HasMeas());
    if (!m_links.time || !m_links.time->IsTimeValid())
    {
        return;
    }
    VnPeSkf& s = m_stSKF;
    f64 newest = -1.0;
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        if (set.IsMember(id) && m_pMsmt->PresentSet().IsMember(id))
        {
            newest = std::fmax(newest, m_pMsmt->GetSvMeas(id).rxTime);
        }
        else
        {
            set.Remove(id);
        }
    }
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        if (set.IsMember(id) && m_pMsmt->GetSvMeas(id).rxTime < newest - kOldTowS)
        {
            VNPE_LOG(kSkfErr, "<SKFNAV> old towSvId: %d\n", id);
            set.Remove(id);
        }
    }
    if (set.IsEmpty())
    {
        return;
    }
    const u32 epoch = m_pMsmt->GetMeasTime();
    VnGpsTime g;
    m_links.time->GetGpsTime(epoch, &g);
    const f64 t = g.ms + g.us * 1e-3 + g.ns * 1e-6;

    f64 sum = 0.0;
    u32 n = 0;
    if (s.updateTimeValid && m_links.satPos)
    {
        f64 user[3];
        LlaToEcef(user, s.lla);
        const u32 at = epoch - static_cast<u32>(s.dtsBaseMs) - VNPE_NOMINAL_TRAVEL_MS;
        for (u16 id = 1; id <= kLastGps; ++id)
        {
            VnPeSvState sv;
            if (!set.IsMember(id) ||
                !m_links.satPos->GetSatPos(id, at, kTravelS, VNPE_SAT_FROM_EPH, &sv, false))
            {
                continue;
            }
            const f64 range = VnPeSatPos::GetRangeLos(sv.pos, user, nullptr);
            const f64 rx = m_pMsmt->GetSvMeas(id).rxTime;
            sum += FoldWeek(t - s.biasBase / VNPE_M_PER_MS - (rx - sv.clockCorr) * 1000.0 -
                            range / VNPE_M_PER_MS);
            ++n;
        }
        if (n > 0)
        {
            s.timeUncUs = s.rt.estPosErr > kPoorTrackM ? kDtsUncPoorUs : kDtsUncGoodUs;
        }
    }
    if (n == 0)
    {
        for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
        {
            if (set.IsMember(id))
            {
                sum += FoldWeek(t - m_pMsmt->GetSvMeas(id).rxTime * 1000.0 - kTravelMs);
                ++n;
            }
        }
        s.timeUncUs = kDtsUncCoarseUs;
    }
    s.dtsBaseMs = VnRoundToI32(sum / n);
    m_pack.m_stPrep.savedTimeOffsetMs = s.dtsBaseMs;
    m_pack.m_stPrep.savedTimeUncUs = s.timeUncUs;
    VNPE_LOG(kSkfDebug,
             "<SKFNAV> Set dts from Tow, bc %5.3fms, dts %5.3fs, sigma %5.3fms, towSvIds: ",
             s.biasBase / VNPE_M_PER_MS, s.dtsBaseMs * 0.001, s.timeUncUs * 0.001);
    m_pack.LogSet(set);
}

void VnPeKf::NormalizeClockBiasMs()
{
    VnPeSkf& s = m_stSKF;
    const f64 b = s.biasBase / VN_PE_SPEED_OF_LIGHT * 1000.0;
    const f64 f = ModWithMode(b, 1.0, VN_PE_MOD_FLOOR);
    const f64 k = f - b;
    if (std::fabs(k) < kBiasDeadBandMs)
    {
        return;
    }
    const i32 whole = VnRoundToI32(k);
    s.biasBase = f * VNPE_M_PER_MS;
    if (m_pMsmt)
    {
        for (u16 id = VnPeMsmtMgr::kFirstId; id <= VnPeMsmtMgr::kLastId; ++id)
        {
            VnPeMsmtEntry& e = m_pMsmt->GetEntry(id);
            if (e.wholeMs >= 0)
            {
                e.wholeMs += whole;
            }
        }
    }
    // A first update takes the bias's whole milliseconds from the ranges' own grid (bit edges, a
    // nominal travel time). Once the time offset is known finer than a millisecond they belong to
    // the ranges alone: moved into the offset too, every restart of the filter shifted the time
    // the satellites are placed at by them (range rate x that time on every range).
    if (!(s.firstUpdate && s.timeUncUs < kKnownOffsetUncUs))
    {
        s.dtsBaseMs -= whole;
    }
}
