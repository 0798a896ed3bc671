// Interpolation cache of GPS satellite states: one slot per satellite holds a quadratic in Newton
// form through three broadcast-ephemeris states 30 s apart, so that a position costs a handful of
// multiplications instead of a full ephemeris evaluation. A slot is extended by one evaluation
// every 30 s and rebuilt with three when its satellite was not asked for a while.
//
// Slot time: the reference time R is the middle sample. A slot serves requests from R - 35 s to R;
// a request up to 30 s after R advances it by one sample, anything else rebuilds it.
#ifndef VNPE_SATCACHE_H
#define VNPE_SATCACHE_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/asstmgr/vnpe_eph.h"

class VnPeTimeManager;
class VnPeEphMgr;

class VnPeSatCache
{
public:
    enum
    {
        kSlots = 16,
        kStepMs = 30000, // spacing of the samples
    };

    // One GPS satellite over a 60-s span. With u = (R - t + 30 s) / 30 s (0 at R + 30 s, 1 at R,
    // 2 at R - 30 s): value = c0 + u c1 + (u - 1) u / 2 c2.
    struct Slot
    {
        u8 svId;
        u32 refLms;      // chip ms of the middle sample
        f64 pos[3][3];   // per axis c0 (the sample at R + 30 s), c1, c2
        f64 clock[2];    // c0 (the bias at R + 30 s), c1: the bias is linear in u
        f64 clockThird;  // second difference of the clock samples; kept, not used
        u32 orbitSource; // VnPeOrbitSource of the latest sample
    };

    VnPeSatCache(VnPeTimeManager* time, VnPeEphMgr* eph);

    // The satellite's slot for a request at lms, advanced or rebuilt as needed; null when the
    // ephemeris cannot serve the span or every slot is taken. Slots of other satellites that lie
    // more than 60 s from the span are released on the way.
    const Slot* Find(u32 svId, u32 lms);
    // Position, clock bias and drift at lms (velocity only when asked, else 0).
    static void Evaluate(const Slot& slot, u32 lms, bool withVelocity, VnPeSvState* out);

    void Invalidate(u32 svId);
    // True when the first slot of the satellite has its reference time within 30 s of lms.
    bool HasCachedPos(u32 svId, u32 lms) const;

    VnSet UsedSlots() const { return m_used; }
    const Slot& SlotAt(u32 index) const;

private:
    // The ephemeris of a satellite with its time of ephemeris and time of clock in chip ms.
    struct EphAt
    {
        VnPeEph eph;
        u32 toeLms;
        u32 tocLms;
    };

    bool Build(Slot* slot, u32 svId, u32 refLms);
    bool Advance(Slot* slot, u32 lms);
    // The ephemeris, when its fit interval covers lms 5 min before or after.
    bool LoadEph(u32 svId, u32 lms, EphAt* at) const;
    static void Sample(const EphAt& at, u32 lms, VnPeSvState* out);
    // Newton form: the slot starts at one sample and takes the next ones 30 s apart.
    static void Seed(Slot* slot, const VnPeSvState& first);
    static void Shift(Slot* slot, const VnPeSvState& next);

    VnPeTimeManager* m_time;
    VnPeEphMgr* m_eph;
    VnSet m_used; // slot indexes
    Slot m_slots[kSlots];
};

#endif // VNPE_SATCACHE_H
