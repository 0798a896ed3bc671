// The aiding-time filter: holds the position engine's satellite acquisition aiding and
// propagates one satellite's entry to a requested time. The record stays the position engine's:
// the filter keeps a pointer to it, valid until the next record replaces it.
#ifndef VNME_AIDTM_H
#define VNME_AIDTM_H

#include "vntypes.h"
#include "vnme_if.h"
#include "vnset.h"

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
