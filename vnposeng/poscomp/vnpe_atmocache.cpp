/*
 * Holds the atmospheric delays of one line of sight and a 16-slot cache keyed by chip time, user
 * position and look angle rounded to whole degrees. Lookup and Store both first recompute
 * m_validity through ValidSlots, dropping slots that are too old or too far from the given
 * position, so every call also ages the cache. Store fills the lowest free slot and evicts
 * round-robin through m_nextVictim when all 16 stay valid. The Dump methods print only when the
 * developer trace level is on.
 */
#include "vnposeng/poscomp/vnpe_atmocache.h"

#include <cmath>
#include <cstdlib>

#include "vnposeng/asstmgr/vnpe_asstlog.h"

static const char kModule[] = "vnpe_atmocache";

namespace
{

// The cache's own lines are a developer's trace.
const VnLogLevel kCacheLog = LOG_DEV09 + LOG_DEBUG;
// A user moved this far is somewhere else for the ionosphere.
const f64 kMaxMoveDeg = 0.1;
const f64 kMaxClimbM = 1000.0;

// Look angles are kept in whole degrees, rounded as value + 0.5 truncated.
i16 WholeDegrees(f64 deg)
{
    // Truncation goes toward zero, so negative angles round up: 12.5 gives 13, but -0.6 gives 0.
    return static_cast<i16>(deg + 0.5);
}

bool LogOn()
{
    VnLog* log = VnLog::Get();
    return log && log->IsEnabled(kCacheLog);
}

} // namespace

void AtmosDelays::Dump() const
{
    if (!LogOn())
    {
        return;
    }
    VnLog* log = VnLog::Get();
    f64 m = 0.0;
    if (GetBroadcast(&m))
    {
        log->Printf(kCacheLog, "broadcast %.5e, ", m);
    }
    else
    {
        log->Printf(kCacheLog, "broadcast xxxxx, ");
    }
    if (GetSbas(&m))
    {
        log->Printf(kCacheLog, "sbas %.5e, ", m);
    }
    else
    {
        log->Printf(kCacheLog, "sbas xxxxx, ");
    }
    if (GetTropo(&m))
    {
        log->Printf(kCacheLog, "tropo %.5e\n", m);
    }
    else
    {
        log->Printf(kCacheLog, "tropo xxxxx\n");
    }
}

void CachedAtmosDelays::Clear()
{
    m_validity = 0;
    m_nextVictim = 0;
    for (u32 k = 0; k < kSlots; ++k)
    {
        m_slots[k] = Slot();
    }
}

bool CachedAtmosDelays::IsNear(const Slot& slot, u32 time, const f64* lla)
{
    // The 32-bit times are compared both ways round, so an entry "from the future" ages too.
    const u32 ahead = time - slot.time;
    const u32 behind = slot.time - time;
    // The smaller wrapped difference is the age: slot time 100 at time 50 gives ahead 0xFFFFFFCE
    // and behind 50, so the age is 50.
    const u32 age = ahead < behind ? ahead : behind;
    // All limits are strict: an age of exactly 600000 ms, a 0.1 deg move or a 1000 m climb makes
    // the slot unusable.
    return age < static_cast<u32>(kMaxAgeMs) && std::fabs(slot.lla[0] - lla[0]) < kMaxMoveDeg &&
           std::fabs(slot.lla[1] - lla[1]) < kMaxMoveDeg &&
           std::fabs(slot.lla[2] - lla[2]) < kMaxClimbM;
}

u32 CachedAtmosDelays::ValidSlots(u32 time, const f64* lla) const
{
    u32 mask = 0;
    for (u32 k = 0; k < kSlots; ++k)
    {
        if ((m_validity & (1u << k)) != 0 && IsNear(m_slots[k], time, lla))
        {
            mask |= 1u << k;
        }
    }
    return mask;
}

AtmosDelays CachedAtmosDelays::Lookup(u32 time, const f64* lla, f64 azDeg, f64 elDeg)
{
    // Lookup rewrites m_validity, so stale or distant slots are freed for the next Store as a side
    // effect.
    m_validity = ValidSlots(time, lla);
    const i16 az = WholeDegrees(azDeg);
    const i16 el = WholeDegrees(elDeg);
    for (u32 k = 0; k < kSlots; ++k)
    {
        const Slot& slot = m_slots[k];
        // The first matching slot in index order is returned: azimuth 10 shares with 15 but not
        // with 16.
        if ((m_validity & (1u << k)) != 0 && std::abs(slot.azimuth - az) < kAzimuthTolDeg &&
            std::abs(slot.elevation - el) < kElevationTolDeg)
        {
            return slot.delays;
        }
    }
    return AtmosDelays();
}

void CachedAtmosDelays::Store(u32 time, const f64* lla, f64 azDeg, f64 elDeg,
                              const AtmosDelays& delays)
{
    m_validity = ValidSlots(time, lla);
    // Only when all 16 slots survive aging is a victim forced out: its bit is cleared so the scan
    // below picks it, and m_nextVictim steps round 0..15 (victim 3 is overwritten, 4 is next).
    if (m_validity == kAllSlots)
    {
        VNPE_LOG(kCacheLog, "Cache full!\n");
        m_validity &= ~(1u << m_nextVictim);
        m_nextVictim = (m_nextVictim + 1) % kSlots;
    }
    VNPE_LOG(kCacheLog, "m_validity before = %08X\n", m_validity);
    u32 k = 0;
    // The lowest free slot is taken, which may lie below the victim when some slot aged out.
    while (k < kSlots && (m_validity & (1u << k)) != 0)
    {
        ++k;
    }
    VN_ASSERT(kModule, k < kSlots);
    VNPE_LOG(kCacheLog, "storing in slot %u\n", k);
    Slot& slot = m_slots[k];
    slot.time = time;
    slot.lla[0] = lla[0];
    slot.lla[1] = lla[1];
    slot.lla[2] = lla[2];
    // Angles are stored rounded so that Lookup compares rounded values with rounded values.
    slot.azimuth = WholeDegrees(azDeg);
    slot.elevation = WholeDegrees(elDeg);
    slot.delays = delays;
    m_validity |= 1u << k;
    VNPE_LOG(kCacheLog, "m_validity after = %08X\n", m_validity);
}

void CachedAtmosDelays::Dump() const
{
    if (!LogOn())
    {
        return;
    }
    VnLog* log = VnLog::Get();
    log->Printf(kCacheLog, "CachedAtmosDelays:\n");
    log->Printf(kCacheLog, "    m_validity = %08X\n", m_validity);
    for (u32 k = 0; k < kSlots; ++k)
    {
        // Validity here is as of the last Lookup or Store; Dump does not recheck age or position.
        if ((m_validity & (1u << k)) == 0)
        {
            continue;
        }
        const Slot& slot = m_slots[k];
        log->Printf(kCacheLog, "    slot %u valid:\n", k);
        log->Printf(kCacheLog, "        time %lu\n", VnLu(slot.time));
        log->Printf(kCacheLog, "        lat lon alt (%.3f %.3f %.3f)\n", slot.lla[0], slot.lla[1],
                    slot.lla[2]);
        log->Printf(kCacheLog, "        az el (%hd %hd)\n", slot.azimuth, slot.elevation);
        log->Printf(kCacheLog, "        ");
        slot.delays.Dump();
    }
}
