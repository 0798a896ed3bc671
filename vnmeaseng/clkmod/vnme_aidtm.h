// The aiding-time filter: holds the position engine's satellite acquisition aiding and
// propagates one satellite's entry to a requested time. The record stays the position engine's:
// the filter keeps a pointer to it, valid until the next record replaces it.
#ifndef VNME_AIDTM_H
#define VNME_AIDTM_H

#include "vntypes.h"
#include "vnset.h"

// One satellite's acquisition aiding. Flags, the millisecond count and the carried-along word
// come from the position engine; the measurement engine copies them without reading them.
struct VnMeAidSv
{
    enum
    {
        kUnused = 4095, // satellite id of an unused entry
    };

    u16 svId;
    u32 msCount;
    u32 flags;
    u32 reserved;
    f64 codeOffset;    // s
    f64 codeOffsetUnc; // s
    f64 doppler;       // fractional
    f64 dopplerUnc;    // fractional
    f64 dopplerRate;   // per second
    u16 azimuth;       // whole degrees
    i16 elevation;     // whole degrees
    u32 carried;
};

// The acquisition-aiding record of VnMeIf::SetSatAiding.
struct VnMeSatAiding
{
    enum
    {
        kEntries = 16,
    };

    f64 sysTime;    // s
    f64 sysTimeUnc; // s
    u32 timeStamp;  // local ms at which the system time holds
    VnMeAidSv sv[kEntries];
};

class VnMeAidTm
{
public:
    VnMeAidTm() : m_aiding(0) {}

    // Keeps the record and adds its satellites to the aided set, which is never cleared.
    void SetAiding(const VnMeSatAiding* aiding);
    bool HasAiding() const { return m_aiding != 0; }
    // The current record; null before the first.
    const VnMeSatAiding* GetAiding() const { return m_aiding; }
    // Every satellite id that any record carried.
    const VnSet& GetAidedSet() const { return m_aided; }

    // The first entry with the id propagated to the time (only its low 16 bits count: at most
    // +-32767 ms from the record's stamp); null without aiding or without an entry for the id.
    // The result is one working copy that every call overwrites.
    const VnMeAidSv* GetAid(u16 svId, u32 timeMs);
    // The system time at a local time (aiding required); out: its uncertainty.
    f64 GetAidSysTm(u32 targetMs, f64* sysTimeUnc) const;

private:
    const VnMeSatAiding* m_aiding;
    VnMeAidSv m_work;
    VnSet m_aided;
};

#endif // VNME_AIDTM_H
