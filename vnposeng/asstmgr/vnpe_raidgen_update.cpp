// Range-aiding generator: the periodic recomputation.
#include "vnposeng/asstmgr/vnpe_raidgen.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const u32 kNoUnc = 0xFFFFFFFFu;
// A better time rebuilds the aiding when it improves by more than the first step (us), or by
// more than the second once it is below the first.
const u32 kRebuildStepUs = 100000;
const u32 kRebuildFineStepUs = 15000;
// Entries older than this (ms) are dropped.
const u32 kMaxAgeMs = 32000;
// Fit interval widening of the horizon test, ms.
const i64 kFitWideningMs = 300000;
// The settings' SBAS mode that aids SBAS satellites from their table.
const u32 kSbasAidedMode = 2;
// SBAS states above this elevation (degrees) are aided.
const i16 kSbasMinElevation = 5;
// Range-rate uncertainty of SBAS aiding (s/s), and for a flying user.
const f64 kSbasRateUnc = 1e-6;
const f64 kSbasFlyingRateUnc = 2e-6;
// Chip ms in a u32 count.
const f64 kLmsWrap = 4294967296.0;
const u32 kAllOrbits = VNPE_SAT_FROM_EPH | VNPE_SAT_FROM_ALM;
} // namespace

bool VnPeRangeAidGen::RecomputeNow(u32 lms, u32 full)
{
    if (full)
    {
        Reset(0);
    }
    else
    {
        m_ephSeen = 0;
        ClearAiding(0);
    }
    Recompute(lms, VnSet());
    return HasAiding();
}

bool VnPeRangeAidGen::Recompute(u32 lms, const VnSet& measured)
{
    i32 dt = static_cast<i32>(lms - m_header.refLms);
    m_header.refLms = lms;
    u32 chipTime = 0;
    if (!TakeTime(lms, &chipTime))
    {
        ClearAiding(0);
        return false;
    }
    Propagate(dt, lms, measured);
    AddNewSatellites(chipTime);
    TakeSbasStates();
    m_roundRobin = m_roundRobin >= kMaxGps ? 1 : m_roundRobin + 1;
    return true;
}

bool VnPeRangeAidGen::TakeTime(u32 lms, u32* chipTime)
{
    VnGpsTime gps;
    f64 correction = 0.0;
    u32 unc = m_time->GetPreciseGpsTime(lms, &gps, &correction);
    if (unc == VNPE_TIME_UNKNOWN || !m_time->IsTimeValid())
    {
        return false;
    }
    CheckUncertainty(unc);
    m_header.timeOfWeek = gps.ms * 0.001 + gps.us * 1e-6 + gps.ns * 1e-9;
    m_header.timeUnc = unc * 1e-6;
    f64 chip = static_cast<f64>(lms) - correction;
    if (chip <= 0.0)
    {
        // A chip time before the count's start: the entries refer to 0, the header says how
        // far off that is.
        *chipTime = 0;
        f64 behind = (correction - lms) / 1000.0;
        m_header.timeUnc = behind > m_header.timeUnc ? behind : m_header.timeUnc;
        return true;
    }
    *chipTime = static_cast<u32>(chip >= kLmsWrap ? chip - kLmsWrap : chip);
    return true;
}

void VnPeRangeAidGen::CheckUncertainty(u32 unc)
{
    if (m_lastUnc != kNoUnc && unc >= m_lastUnc)
    {
        m_lastUnc = unc;
        return;
    }
    // Small improvements add up in the stored value until one crosses a threshold.
    u32 gain = m_lastUnc - unc;
    if (gain > kRebuildStepUs || (unc < kRebuildStepUs && gain > kRebuildFineStepUs))
    {
        VNPE_LOG(LOG_DEV01 + LOG_DEBUG, "VnPeRangeAidGen: recomputing aiding(%lu, %lu)\n",
                 VnLu(unc), VnLu(m_lastUnc));
        Reset(0);
        m_lastUnc = unc;
    }
}

void VnPeRangeAidGen::Propagate(i32 dtMs, u32 lms, const VnSet& measured)
{
    f64 dt = dtMs / 1000.0;
    u32 dyn = m_refPos->GetUserDyn();
    u32 doomed[kSlots];
    u32 count = 0;
    for (VnArrayIter it(m_entries); it.HasMore();)
    {
        u32 sat = it.Next();
        if (sat > kMaxGps)
        {
            continue;
        }
        VnPeRangeAidEntry& e = *Find(sat);
        i64 age = static_cast<i64>(e.age) + dtMs;
        e.age = age < 0 ? 0u : (age > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<u32>(age));
        if (e.age > kMaxAgeMs || e.elevation < 0)
        {
            doomed[count++] = sat;
            continue;
        }
        if (e.source == VNPE_SRC_ALMANAC && measured.IsMember(sat))
        {
            m_almStamp[sat - 1] = lms;
        }
        e.codeDelay += e.rangeAccel * dt * dt / 2.0 + e.rangeRate * dt;
        e.rangeRate += e.rangeAccel * dt;
        e.codeDelayUnc += e.rangeRateUnc * std::fabs(dt);
        // The floor stands for the receiver's unknown velocity; a rate the filter has just
        // given holds that velocity with its own sigma. One the filter stops renewing gets the
        // floor at the next pass.
        if (!m_filterRates.IsMember(sat))
        {
            e.rangeRateUnc = DynamicsFloor(e.rangeRateUnc, dyn);
        }
    }
    m_filterRates.Clear();
    for (u32 k = 0; k < count; ++k)
    {
        Free(doomed[k]);
    }
}

void VnPeRangeAidGen::AddNewSatellites(u32 chipTime)
{
    f64 user[3];
    if (!m_refPos->GetEcef(user) || !m_time->IsTimeValid())
    {
        return;
    }
    u32 present = 0;
    for (u32 prn = 1; prn <= kMaxGps; ++prn)
    {
        present |= m_eph->IsPresent(prn) ? 1u << (prn - 1) : 0u;
    }
    u32 fresh = present & ~m_ephSeen;
    m_ephSeen = present;
    VnSet tried;
    for (u32 prn = 1; prn <= kMaxGps; ++prn)
    {
        if (fresh & (1u << (prn - 1)))
        {
            TrySatellite(prn, chipTime, user);
            tried.Add(prn);
        }
    }
    if (m_entries.Count() == 0)
    {
        for (u32 prn = 1; prn <= kMaxGps; ++prn)
        {
            if (!Find(prn) && !tried.IsMember(prn))
            {
                TrySatellite(prn, chipTime, user);
                tried.Add(prn);
            }
        }
    }
    if (!tried.IsMember(m_roundRobin))
    {
        TrySatellite(m_roundRobin, chipTime, user);
    }
}

bool VnPeRangeAidGen::TrySatellite(u32 prn, u32 chipTime, const f64 user[3])
{
    i32 elevation = 0;
    if (!ElevationGuess(prn, chipTime, user, &elevation) || elevation < 0)
    {
        return false;
    }
    if (!Find(prn) && m_entries.Count() >= kSlots)
    {
        u32 lowest = LowestElevation();
        if (lowest == 0 || Find(lowest)->elevation >= elevation)
        {
            return false;
        }
        Free(lowest);
    }
    return ComputeEntry(prn, chipTime, kAllOrbits);
}

u32 VnPeRangeAidGen::LowestElevation() const
{
    u32 lowest = 0;
    i32 elevation = 0;
    for (VnArrayIter it(m_entries); it.HasMore();)
    {
        u32 sat = it.Next();
        const VnPeRangeAidEntry& e = *GetEntry(sat);
        if (sat <= kMaxGps && (lowest == 0 || e.elevation < elevation))
        {
            lowest = sat;
            elevation = e.elevation;
        }
    }
    return lowest;
}

bool VnPeRangeAidGen::ElevationGuess(u32 prn, u32 chipTime, const f64 user[3], i32* elevation)
{
    VnPeEph eph;
    u32 toeLms = 0;
    if (m_eph->GetEph(prn, &eph) && m_eph->ResolveToe(prn, &toeLms))
    {
        i64 d = static_cast<i32>(chipTime - toeLms);
        i64 half = VnPeEphMgr::FitIntervalMs(eph.source, eph.fitInterval, eph.iodc) / 2;
        i64 late = d - kFitWideningMs;
        i64 early = d + kFitWideningMs;
        if ((late < 0 ? -late : late) < half || (early < 0 ? -early : early) < half)
        {
            *elevation = VnPeEphMgr::ElevationEstimate(static_cast<f64>(d) / 1000.0, user, eph);
            return true;
        }
    }
    VnPeAlm alm;
    i32 since = 0;
    if (m_alm->GetAlm(prn, &alm))
    {
        VnPeTruncTime toa = VnPeAlmMgr::ToaTime(alm);
        if (m_time->TimeSince(&since, chipTime, toa) != VNPE_TIME_UNKNOWN)
        {
            *elevation = VnPeAlmMgr::AlmElevationEstimate(alm, since, user);
            return true;
        }
    }
    return false;
}

void VnPeRangeAidGen::TakeSbasStates()
{
    f64 lla[3];
    if (!m_settings || m_settings->m_sbasMode != kSbasAidedMode || !m_refPos->GetLla(lla))
    {
        return;
    }
    m_waas->SetUserPosition(lla[0], lla[1]);
    u32 count = m_waas->TableCount();
    count = count < VnPeWaasMgr::kStates ? count : static_cast<u32>(VnPeWaasMgr::kStates);
    f64 rateUnc = m_refPos->GetUserDyn() == VNPE_USR_FLYING ? kSbasFlyingRateUnc : kSbasRateUnc;
    for (u32 k = 0; k < count; ++k)
    {
        const VnPeRangeAidEntry& state = m_waas->GetState(k);
        if (state.elevation <= kSbasMinElevation)
        {
            continue;
        }
        VnPeRangeAidEntry* e = FindOrAdd(state.satellite);
        if (e)
        {
            *e = state;
            e->rangeRateUnc = rateUnc;
        }
    }
}
