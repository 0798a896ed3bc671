// Atmospheric delays of one line of sight, and the filter's cache of recent ones. The ionospheric
// delay is the costly part: the filter keeps up to 16 by time, user position and look angle.
#ifndef VNPE_ATMOCACHE_H
#define VNPE_ATMOCACHE_H

#include "vntypes.h"

class AtmosDelays
{
public:
    enum
    {
        kBroadcastBit = 0x1, // broadcast (Klobuchar) ionosphere
        kSbasBit = 0x2,      // SBAS grid ionosphere
        kTropoBit = 0x4,     // troposphere
    };

    AtmosDelays() : m_validity(0), m_broadcast(0.0), m_sbas(0.0), m_tropo(0.0) {}

    void SetBroadcast(f64 m) { Set(&m_broadcast, m, kBroadcastBit); }
    void SetSbas(f64 m) { Set(&m_sbas, m, kSbasBit); }
    void SetTropo(f64 m) { Set(&m_tropo, m, kTropoBit); }
    bool GetBroadcast(f64* m) const { return Get(m_broadcast, kBroadcastBit, m); }
    bool GetSbas(f64* m) const { return Get(m_sbas, kSbasBit, m); }
    bool GetTropo(f64* m) const { return Get(m_tropo, kTropoBit, m); }
    bool HasBroadcast() const { return (m_validity & kBroadcastBit) != 0; }
    bool HasSbas() const { return (m_validity & kSbasBit) != 0; }
    u32 Validity() const { return m_validity; }

    // The record's delays in one log line's end: "broadcast ..., sbas ..., tropo ...\n".
    void Dump() const;

private:
    void Set(f64* field, f64 m, u32 bit)
    {
        *field = m;
        m_validity |= bit;
    }
    bool Get(f64 field, u32 bit, f64* m) const
    {
        if ((m_validity & bit) == 0)
        {
            return false;
        }
        *m = field;
        return true;
    }

    u32 m_validity;
    f64 m_broadcast; // m
    f64 m_sbas;      // m
    f64 m_tropo;     // m
};

class CachedAtmosDelays
{
public:
    enum
    {
        kSlots = 16,
        kAllSlots = 0xFFFF,
        kMaxAgeMs = 600000, // an entry older than this is dropped
        kAzimuthTolDeg = 6, // look angles closer than these share a delay
        kElevationTolDeg = 4,
    };

    CachedAtmosDelays() { Clear(); }
    void Clear();

    // Mask of usable slots for a time and a user position (lat deg, lon deg, alt m).
    u32 ValidSlots(u32 time, const f64* lla) const;
    // The cached record of a nearby geometry; a record without validity bits when none.
    AtmosDelays Lookup(u32 time, const f64* lla, f64 azDeg, f64 elDeg);
    void Store(u32 time, const f64* lla, f64 azDeg, f64 elDeg, const AtmosDelays& delays);
    void Dump() const;

    u32 Validity() const { return m_validity; }
    u32 NextVictim() const { return m_nextVictim; }
    // Chip ms at which slot k (0..kSlots-1) was stored.
    u32 SlotTime(u32 k) const { return m_slots[k % kSlots].time; }

private:
    struct Slot
    {
        u32 time;
        f64 lla[3];
        i16 azimuth;   // whole degrees
        i16 elevation; // whole degrees
        AtmosDelays delays;
    };

    static bool IsNear(const Slot& slot, u32 time, const f64* lla);

    u32 m_validity; // bit k: slot k usable
    u32 m_nextVictim;
    Slot m_slots[kSlots];
};

#endif // VNPE_ATMOCACHE_H
