// What the GPS time manager and the reference-position store need of their neighbours (the
// measurement table, the measurement engine, the range-aid generator and the filter). Each owner
// implements the one call; the stores hold plain pointers, any of which may be null until wired.
#ifndef VNPE_TIMELINKS_H
#define VNPE_TIMELINKS_H

#include "vntypes.h"
#include "vnnavsubframe.h"

// The measurement table: for a satellite of the current set whose measurement holds subframe
// time lock (flag bit 4), the set's chip ms and the received satellite time (s).
class VnPeTimeMeasSource
{
public:
    virtual ~VnPeTimeMeasSource() {}
    virtual bool GetSubframeTiming(u16 prn, u32* setLms, f64* receivedTime) = 0;
};

// The measurement engine's real-time-clock update.
class VnPeRtcSink
{
public:
    virtual ~VnPeRtcSink() {}
    virtual void SetRtc(u32 refLms, u32 counterLow, u16 counterHigh, u8 rtcByte, u8 invalid) = 0;
};

// The range-aid generator: the predicted code delay (s, negative) of a satellite it holds.
class VnPeTransitSource
{
public:
    virtual ~VnPeTransitSource() {}
    virtual bool GetCodeDelay(u16 prn, u32 lms, f64* codeDelay) = 0;
};

struct VnAsstPos;

// The filter's position manager: takes an assistance or stored position as its initial one.
class VnPeInitPosSink
{
public:
    virtual ~VnPeInitPosSink() {}
    virtual void SetInitPos(const VnAsstPos& pos, u32 ageS) = 0;
};

#endif // VNPE_TIMELINKS_H
