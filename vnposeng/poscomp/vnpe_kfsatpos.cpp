// Satellite positions at a measurement's transmit time, kept for the rest of the update.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_satpos.h"

namespace
{

// GPS ids run from 1 to this bound and SBAS ids from kFirstSbas to kLastSbas. The helpers below
// use these ranges to pick the position call and the light-time start; any other id gets no
// position.
const u16 kLastGps = 32;
const u16 kFirstSbas = 33;
const u16 kLastSbas = 51;
// A cached position serves asks up to this long after the epoch's measurement time.
const u32 kCacheSpanMs = 2001;
// Start of the light-time iteration: typical travel times of GPS and SBAS signals, s.
const f64 kGpsTravelS = 0.077;
const f64 kSbasTravelS = 0.125;
const u32 kLightTimeSteps = 2;
// The line the position service's failure is reported with.
const int kSatPosErrLine = 2864;
// The integrity checks' alarm state: every lookup recomputes while it holds.
const u32 kRaimAlarm = 1;

bool IsGps(u16 svId)
{
    return svId >= 1 && svId <= kLastGps;
}

bool IsSbas(u16 svId)
{
    return svId >= kFirstSbas && svId <= kLastSbas;
}

} // namespace

// Sources are tried in order: the cache, then the measured pseudorange, then the light-time
// iteration. SKF_MODEL_SKIP comes only from an unusable GPS ephemeris, and SKF_MODEL_FAIL only
// when the light-time iteration fails too.
u32 VnPeKf::GetSatPosAtMeas(u16 svId, u32 time, const SkfUser& user, VnPeSvState* out,
                            bool checkEph)
{
    if (checkEph && IsGps(svId) &&
        !(m_links.eph && m_links.eph->IsEphUsable(svId, time, user.ecef)))
    {
        return SKF_MODEL_SKIP;
    }
    // The subtraction is unsigned, so a time earlier than the measurement time wraps to a large
    // value and skips the cache. While the integrity checks hold an alarm, every lookup
    // recomputes.
    if (time - MeasTimeAtDts(user.dts) < kCacheSpanMs && m_qa.m_stQa.raimState != kRaimAlarm &&
        SatCacheLookup(svId, time, out))
    {
        return SKF_MODEL_OK;
    }
    if (SatAtMeasTime(svId, time, user, out))
    {
        return SKF_MODEL_OK;
    }
    return SatByLightTime(svId, time, user, out) ? SKF_MODEL_OK : SKF_MODEL_FAIL;
}

// Without a position service this gives false. GPS positions come from ephemeris, SBAS from their
// own call, and any other id gets false.
bool VnPeKf::SatPosAt(u16 svId, u32 time, f64 travel, VnPeSvState* out)
{
    if (!m_links.satPos)
    {
        return false;
    }
    if (IsGps(svId))
    {
        return m_links.satPos->GetSatPos(svId, time, travel, VNPE_SAT_FROM_EPH, out, true);
    }
    return IsSbas(svId) && m_links.satPos->GetSbasSatPos(svId, time, travel, out);
}

bool VnPeKf::SatAtMeasTime(u16 svId, u32 time, const SkfUser& user, VnPeSvState* out)
{
    if (!m_pMsmt || svId < VnPeMsmtMgr::kFirstId || svId > VnPeMsmtMgr::kLastId)
    {
        return false;
    }
    const VnPeMsmtEntry& e = m_pMsmt->GetEntry(svId);
    // The entry matches only if its time less the rounded dts equals the asked time. For example,
    // an entry time of 5000 with dts 0.0204 s (20 ms) matches a time of 4980.
    const u32 dtsMs = static_cast<u32>(VnRoundToI32(user.dts * 1000.0));
    if (e.wholeMs < 0 || e.time - dtsMs != time || !e.Has(VnPeMsmtEntry::kPrUsable))
    {
        return false;
    }
    // The measured pseudorange gives the transmit time.
    const f64 p = e.wholeMs * VNPE_M_PER_MS + e.smoothedRange;
    const u32 transmit = time - static_cast<u32>(VnRoundToI32(p / VN_PE_SPEED_OF_LIGHT * 1000.0));
    // The whole-millisecond transmit offset comes from the raw range. The travel time leaves out
    // the user's clock bias, so the satellite is placed by geometric travel.
    const f64 travel = (p - user.bias) / VN_PE_SPEED_OF_LIGHT;
    if (!SatPosAt(svId, transmit, travel, out))
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> GetSatPos(prn:%d) err at line %d. TimeLms(%d)!\n", svId,
                 kSatPosErrLine, static_cast<int>(transmit));
        return false;
    }
    // Stored under the asked time, so later lookups at that time in this update hit the cache.
    SatCacheStore(svId, time, *out);
    ++m_stSatCache.fromMeas;
    return true;
}

bool VnPeKf::SatByLightTime(u16 svId, u32 time, const SkfUser& user, VnPeSvState* out)
{
    if (!IsGps(svId) && !IsSbas(svId))
    {
        return false;
    }
    f64 travel = IsGps(svId) ? kGpsTravelS : kSbasTravelS;
    // Each step places the satellite at the current travel estimate, then recomputes travel from
    // its range to the user. With two steps, the kept position uses the travel from the first
    // placement.
    for (u32 step = 0; step < kLightTimeSteps; ++step)
    {
        const u32 transmit = time - static_cast<u32>(VnRoundToI32(travel * 1000.0));
        if (!SatPosAt(svId, transmit, travel, out))
        {
            return false;
        }
        travel = VnPeSatPos::GetRangeLos(out->pos, user.ecef, nullptr) / VN_PE_SPEED_OF_LIGHT;
    }
    SatCacheStore(svId, time, *out);
    ++m_stSatCache.byLightTime;
    return true;
}

// The slot must still hold this satellite at exactly this time, since slotOf can point at a slot
// that has since been reused.
bool VnPeKf::SatCacheLookup(u16 svId, u32 time, VnPeSvState* out)
{
    SkfSatPosCache& c = m_stSatCache;
    if (svId >= VnSet::kMaxIds || !c.svs.IsMember(svId))
    {
        return false;
    }
    const SkfSatPosCache::Slot& slot = c.slots[c.slotOf[svId]];
    if (slot.svId != svId || slot.time != time)
    {
        return false;
    }
    *out = slot.sv;
    ++c.hits;
    return true;
}

void VnPeKf::SatCacheStore(u16 svId, u32 time, const VnPeSvState& sv)
{
    SkfSatPosCache& c = m_stSatCache;
    if (svId >= VnSet::kMaxIds)
    {
        return;
    }
    u32 k = SkfSatPosCache::kSlots;
    if (c.svs.IsMember(svId))
    {
        k = c.slotOf[svId];
    }
    // The loop stops at the first free slot, because k no longer equals kSlots.
    for (u32 i = 0; k == SkfSatPosCache::kSlots && i < SkfSatPosCache::kSlots; ++i)
    {
        if (!c.slotsUsed.IsMember(i))
        {
            k = i;
        }
    }
    if (k == SkfSatPosCache::kSlots)
    {
        // Full: the oldest position gives way.
        k = 0;
        for (u32 i = 1; i < SkfSatPosCache::kSlots; ++i)
        {
            // A signed difference keeps the order right across the u32 wrap. For example, slot
            // times 0xFFFFFFF0 and 0x10 give +0x20, so 0xFFFFFFF0 is evicted as the older one.
            if (static_cast<i32>(c.slots[i].time - c.slots[k].time) < 0)
            {
                k = i;
            }
        }
        c.svs.Remove(c.slots[k].svId);
    }
    c.slots[k].svId = svId;
    c.slots[k].time = time;
    c.slots[k].sv = sv;
    c.slotsUsed.Add(k);
    c.svs.Add(svId);
    c.slotOf[svId] = static_cast<u8>(k);
}

f64 VnPeKf::LookAt(const VnPeSvState& sv, const SkfUser& user, f64* los, f64* losNed, f64* az,
                   f64* el)
{
    VnPeMatrix4d ecefLos;
    VnPeMatrix4d nedLos;
    const f64 range = m_links.satPos->GetAzElRange(sv.pos, user.ecef, user.lla, &ecefLos, &nedLos,
                                                   az, el, nullptr);
    // The matrices are indexed from 1: row 1, columns 1 to 3 hold the line of sight, copied into
    // 0-based arrays.
    for (u16 j = 1; j <= 3; ++j)
    {
        los[j - 1] = ecefLos.Get(1, j);
        losNed[j - 1] = nedLos.Get(1, j);
    }
    return range;
}
