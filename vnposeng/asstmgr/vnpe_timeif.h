// The GPS time manager as the position-engine instance drives it; the time manager implements
// it, tests put a double in its place.
#ifndef VNPE_TIMEIF_H
#define VNPE_TIMEIF_H

#include "vntypes.h"
#include "vnnavsubframe.h"
#include "vnposeng/api/vnpe_host_records.h"

class VnPeTimeIf
{
public:
    virtual ~VnPeTimeIf() {}

    // Set when the time manager wants the engine rebuilt (reset).
    virtual bool NeedsReset() const = 0;
    virtual bool IsTimeValid() const = 0;
    // The chip millisecond count of the latest measurement set or start.
    virtual u32 GetCurrentLms() const = 0;
    // GPS time at a chip ms; returns the uncertainty (0xFFFFFFFF: time unknown).
    virtual u32 GetGpsTime(u32 lms, VnGpsTime* out) const = 0;
    // The same refined by the filter's clock correction when that is the better time; the
    // correction applied (ms) into correction.
    virtual u32 GetPreciseGpsTime(u32 lms, VnGpsTime* out, f64* correction) const = 0;
    virtual void SetCurentAsicLms(u32 lms) = 0;
    // The chip's start: its counter, and whether its clock ran; the RTC byte it reported is
    // given first (SetRtcByte).
    virtual void SetStartingAsicLms(u32 lms, u32 counterLow, u16 counterHigh, u8 rtcValid) = 0;
    // The byte the chip reported at its start, handed back with every real-time-clock update.
    virtual void SetRtcByte(u8 rtc) = 0;
    virtual void SetDataSubFrmMeas(const VnNavSubFrame& subframe) = 0;
};

#endif // VNPE_TIMEIF_H
