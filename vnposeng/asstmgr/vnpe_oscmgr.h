// Oscillator store: the best known frequency offset of the receiver's oscillator and its
// uncertainty, in ppb, kept across runs in NV record 33.
#ifndef VNPE_OSCMGR_H
#define VNPE_OSCMGR_H

#include "vntypes.h"
#include "vncallbacks.h"

class VnSlogRecord;
class VnPeTimeManager;

class VnPeOscMgr
{
public:
    // Default uncertainty as a fraction (s/s).
    VnPeOscMgr(f64 defaultUnc, VnPeTimeManager* time);

    // Offset and uncertainty as fractions; ignored while locked. Values that do not fit the
    // stored 16-bit ppb are refused (logged), never wrapped.
    bool SetOscOff(f64 offset, f64 unc);
    void GetOscOff(f64* offset, f64* unc) const;
    void Lock() { m_locked = 1; }
    void Clear();
    // Once after the NV storage was read: the stored uncertainty aged by the time since it was
    // stored.
    void AgeUncertainty();

    void WriteOsc(VnCallBacks* sink);
    bool ReadOsc(VnSlogRecord& record);

    i16 GetOffsetPpb() const { return m_offset; }
    u16 GetUncPpb() const { return m_unc; }
    bool IsLocked() const { return m_locked != 0; }

private:
    i16 m_offset;
    u16 m_unc;
    i16 m_defaultUnc;
    u8 m_locked;
    VnPeTimeManager* m_time;
    u16 m_week;
    u32 m_ms;
    u32 m_stampLms;
};

#endif // VNPE_OSCMGR_H
