// Interpolation cache of GPS satellite states: finding, building, advancing and evaluating slots.
#include "vnposeng/poscomp/vnpe_satcache.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"

static const char kModule[] = "vnpe_satcache";

namespace
{
// A request at t is served by a slot whose middle sample lies 30 s later.
const u32 kRefAheadMs = 30000;
// A request more than 35 s before the middle sample rebuilds the slot.
const i32 kEarliestMs = -35000;
// Another satellite's slot this far from the span being built is released.
const u32 kStaleMs = 60000;
// The ephemeris must be valid and fit 5 min before or after the span.
const u32 kEphMarginMs = 300000;
// HasCachedPos: a slot whose middle sample lies within 30 s.
const u32 kCachedWithinMs = 30000;
// Seconds between samples, and its reciprocal for the velocity of the quadratic.
const f64 kStepS = 30.0;
const f64 kHalfStepRate = 1.0 / 60.0;
// Logged when an ephemeris valid in time is not usable at the reference position.
const VnLogLevel kInternalError = LOG_DEV06 + LOG_ERR;

u32 AbsDiff(u32 a, u32 b)
{
    i32 d = static_cast<i32>(a - b);
    return d < 0 ? static_cast<u32>(-static_cast<i64>(d)) : static_cast<u32>(d);
}

// A broadcast time (s of week) in the week the ephemeris names, or in any week when it names none.
VnPeTruncTime EphTime(const VnPeEph& eph, i32 seconds)
{
    VnPeTruncTime t;
    t.ms = static_cast<u32>(seconds) * 1000u;
    t.week = eph.weekKnown ? eph.week : 0;
    t.modulus = eph.weekKnown ? VNPE_GPS_WEEK_MODULUS : 1;
    return t;
}
} // namespace

VnPeSatCache::VnPeSatCache(VnPeTimeManager* time, VnPeEphMgr* eph)
    : m_time(time), m_eph(eph), m_used(), m_slots()
{
}

const VnPeSatCache::Slot& VnPeSatCache::SlotAt(u32 index) const
{
    VN_ASSERT(kModule, index < kSlots);
    return m_slots[index];
}

const VnPeSatCache::Slot* VnPeSatCache::Find(u32 svId, u32 lms)
{
    VN_ASSERT(kModule, m_used.Count() <= kSlots);
    const u32 ref = lms + kRefAheadMs;
    VnSet stale;
    u32 own = kSlots;
    for (VnSetIter it(m_used); !it.AtEnd(); it.Next())
    {
        const u32 i = it.Index();
        VN_ASSERT(kModule, i < kSlots);
        if (m_slots[i].svId == svId)
        {
            own = i;
            break;
        }
        if (AbsDiff(m_slots[i].refLms, ref) > kStaleMs)
        {
            stale.Add(i);
        }
    }
    m_used.AndAssign(stale.Not());

    if (own < kSlots)
    {
        Slot* slot = &m_slots[own];
        if (Advance(slot, lms) || Build(slot, svId, ref))
        {
            return slot;
        }
        // Nothing in it serves this satellite any more.
        m_used.Remove(own);
        return 0;
    }
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_used.IsMember(i))
        {
            if (!Build(&m_slots[i], svId, ref))
            {
                return 0;
            }
            m_used.Add(i);
            return &m_slots[i];
        }
    }
    return 0;
}

bool VnPeSatCache::Build(Slot* slot, u32 svId, u32 refLms)
{
    if (!m_eph->IsEphValid(svId, refLms - kEphMarginMs) &&
        !m_eph->IsEphValid(svId, refLms + kEphMarginMs))
    {
        return false;
    }
    if (!m_eph->IsEphUsableHere(svId, refLms, true))
    {
        VNPE_LOG(kInternalError, "PE Internal Error(100): %d\n", static_cast<int>(svId));
    }
    EphAt at;
    if (!LoadEph(svId, refLms, &at))
    {
        return false;
    }
    VnPeSvState sample;
    Slot built;
    built.svId = static_cast<u8>(svId);
    Sample(at, refLms - kStepMs, &sample);
    Seed(&built, sample);
    built.refLms = refLms - 2 * kStepMs;
    Sample(at, refLms, &sample);
    Shift(&built, sample);
    Sample(at, refLms + kStepMs, &sample);
    Shift(&built, sample);
    *slot = built;
    return true;
}

bool VnPeSatCache::Advance(Slot* slot, u32 lms)
{
    const i32 d = static_cast<i32>(lms - slot->refLms);
    if (d < kEarliestMs || d > kStepMs)
    {
        return false;
    }
    if (d <= 0)
    {
        return true;
    }
    const u32 next = slot->refLms + 2 * kStepMs;
    EphAt at;
    if (!LoadEph(slot->svId, next, &at))
    {
        return false;
    }
    VnPeSvState sample;
    Sample(at, next, &sample);
    Shift(slot, sample);
    return true;
}

bool VnPeSatCache::LoadEph(u32 svId, u32 lms, EphAt* at) const
{
    if (!m_eph->GetEph(svId, &at->eph) ||
        m_time->ResolveWeek(&at->toeLms, EphTime(at->eph, at->eph.toe)) == VNPE_TIME_UNKNOWN ||
        m_time->ResolveWeek(&at->tocLms, EphTime(at->eph, at->eph.toc)) == VNPE_TIME_UNKNOWN)
    {
        return false;
    }
    const i32 before = static_cast<i32>(lms - kEphMarginMs - at->tocLms);
    const i32 after = static_cast<i32>(lms + kEphMarginMs - at->tocLms);
    return VnPeEphMgr::IsWithinFitInterval(at->eph, before) ||
           VnPeEphMgr::IsWithinFitInterval(at->eph, after);
}

void VnPeSatCache::Sample(const EphAt& at, u32 lms, VnPeSvState* out)
{
    const f64 sinceToe = static_cast<i32>(lms - at.toeLms) / 1000.0;
    const f64 sinceToc = static_cast<i32>(lms - at.tocLms) / 1000.0;
    VnPeEphState(at.eph, sinceToe, sinceToc, 0.0, out);
}

void VnPeSatCache::Seed(Slot* slot, const VnPeSvState& first)
{
    for (u32 a = 0; a < 3; ++a)
    {
        slot->pos[a][0] = first.pos[a];
        slot->pos[a][1] = 0.0;
        slot->pos[a][2] = 0.0;
    }
    slot->clock[0] = first.clockCorr;
    slot->clock[1] = 0.0;
    slot->clockThird = 0.0;
    slot->orbitSource = first.orbitSource;
}

// The new sample becomes c0; the differences move up one order.
void VnPeSatCache::Shift(Slot* slot, const VnPeSvState& next)
{
    for (u32 a = 0; a < 3; ++a)
    {
        f64* c = slot->pos[a];
        c[2] = c[1] - (c[0] - next.pos[a]);
        c[1] = c[0] - next.pos[a];
        c[0] = next.pos[a];
    }
    slot->clockThird = slot->clock[1] - (slot->clock[0] - next.clockCorr);
    slot->clock[1] = slot->clock[0] - next.clockCorr;
    slot->clock[0] = next.clockCorr;
    slot->orbitSource = next.orbitSource;
    slot->refLms += kStepMs;
}

void VnPeSatCache::Evaluate(const Slot& slot, u32 lms, bool withVelocity, VnPeSvState* out)
{
    const f64 u = (static_cast<i32>(slot.refLms - lms) + static_cast<f64>(kStepMs)) / kStepMs;
    const f64 q = (u - 1.0) * u / 2.0;
    for (u32 a = 0; a < 3; ++a)
    {
        const f64* c = slot.pos[a];
        out->pos[a] = c[0] + u * c[1] + q * c[2];
        out->vel[a] = withVelocity ? -c[1] / kStepS - c[2] * (2.0 * u - 1.0) * kHalfStepRate : 0.0;
    }
    out->clockCorr = slot.clock[0] + u * slot.clock[1];
    out->clockDrift = -slot.clock[1] / kStepS;
    out->orbitSource = slot.orbitSource;
}

void VnPeSatCache::Invalidate(u32 svId)
{
    for (VnSetIter it(m_used); !it.AtEnd(); it.Next())
    {
        VN_ASSERT(kModule, it.Index() < kSlots);
        if (m_slots[it.Index()].svId == svId)
        {
            m_used.Remove(it.Index());
        }
    }
}

bool VnPeSatCache::HasCachedPos(u32 svId, u32 lms) const
{
    for (VnSetIter it(m_used); !it.AtEnd(); it.Next())
    {
        VN_ASSERT(kModule, it.Index() < kSlots);
        const Slot& slot = m_slots[it.Index()];
        if (slot.svId == svId)
        {
            return AbsDiff(lms, slot.refLms) <= kCachedWithinMs;
        }
    }
    return false;
}
