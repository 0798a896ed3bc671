// Building blocks of the measurement reports: the code phase as chips, the pseudorange RMS code,
// the per-satellite averaging of the sub-millisecond received time along the carrier, and the
// handlers' short list of C/N0 values.
#ifndef VNPE_MEASREP_H
#define VNPE_MEASREP_H

#include "vntypes.h"
#include "vninc_array.h"

class VnPeMsmtMgr;

// A code phase in ms (one code period) as whole chips 0..1022 and 1/1024 chips.
void VnPeCodeChips(f64 ms, u32* whole, u32* frac);
// A pseudorange RMS error in metres as 3-bit exponent x 8 + 3-bit mantissa.
u32 VnPeRmsCode(f32 metres);

// One satellite's averaged sub-millisecond received time, carried along the carrier range.
struct VnPeAccRngAvg
{
    enum
    {
        kMaxAhead = 1500, // epoch count jumps beyond these restart the average
        kMaxBehind = 500, //
        kMaxCount = 0x7FFFFFFF,
    };

    VnPeAccRngAvg() { Reset(); }
    void Reset();
    // Received time and carrier range in s at epoch count `epoch`.
    void Update(f64 rcvdS, f64 carrierS, u32 epoch, u32 prn, bool forceReset);

    f64 m_dAccRngSubMs; // [0, 1)
    u32 m_ulLatestEpochCount;
    u32 m_spare;
    i32 m_iMeasCount; // updates + 1
    f64 m_dPrevAccCarRngMs;
    f64 m_dRcvdTimeMs; // the last received time, ms
};

// The averagers of up to ten satellites, keyed by satellite id.
class VnPeAccRngAvgSet
{
public:
    enum
    {
        kCapacity = 10,
        kFirstId = 1,
        kIds = 51,
        kNearEndMs = 10000, // averaging runs only this close to the leading request's end
    };

    VnPeAccRngAvgSet();

    // One epoch's averaging; remainingMs is the leading request's remaining time as signed.
    void Average(const VnPeMsmtMgr& msmt, i32 remainingMs);
    // Null when the satellite has no averager.
    const VnPeAccRngAvg* Find(u32 sat) const;

private:
    VnPeAccRngAvg* Take(u32 sat, const VnPeMsmtMgr& msmt);
    void DropAbsent(const VnPeMsmtMgr& msmt);

    VnPeAccRngAvg m_items[kCapacity];
    u8 m_keys[kIds];
    u8 m_slots[kCapacity];
    VnArray m_array;
};

// C/N0 (dB-Hz) of up to 12 satellites, in the order they were first seen.
class VnPeCn0List
{
public:
    enum
    {
        kCapacity = 12,
    };

    VnPeCn0List() : m_count(0) {}
    void Clear() { m_count = 0; }
    // Sets the satellite's value; a new satellite is dropped when the list is full.
    void Set(u32 sat, u8 cn0);
    // False when the satellite is not listed.
    bool Find(u32 sat, u8* cn0) const;
    u32 Count() const { return m_count; }
    u8 ValueAt(u32 i) const { return m_cn0[i]; }

private:
    u8 m_sat[kCapacity];
    u8 m_cn0[kCapacity];
    u8 m_count;
};

#endif // VNPE_MEASREP_H
