// The measurement engine's way back into the position engine.
#ifndef VNPE_PEIF_H
#define VNPE_PEIF_H

#include "vntypes.h"
#include "vnnavsubframe.h"

// Forward declarations suffice: the interface only takes these records by const reference, so
// including it does not pull in their definitions.
struct VnMeas;
struct VnMeWaasMsg;
struct VnMePfmData;

// Pure abstract: an implementation must override every method below before it can be made.
class VnPeIf
{
public:
    // Virtual, so an implementation can be destroyed through a pointer to this interface.
    virtual ~VnPeIf() {}

    virtual void SetSIGMeasuement(const VnMeas& meas) = 0;
    virtual void SetDataSubFrame(const VnNavSubFrame& subFrame) = 0;
    virtual void SetWaasData(const VnMeWaasMsg& msg) = 0;
    virtual void AsicStarted(u32 asicMs, u32 counterLow, u16 counterHigh, u8 rtc, u8 rtcValid,
                             f64 value1, f64 value2, u8 flag) = 0;
    virtual void AsicStopped() = 0;
    virtual void SetCntinMeas(u32 status, f64 offset, f64 uncertainty) = 0;
    virtual void PpsCaptured(u32 ms) = 0;
    virtual void RefTimeCaptured(u32 time, f64 rate, u8 rateValid) = 0;
    virtual void SetPfmData(const VnMePfmData& data) = 0;
    virtual void SetSyncinEvent(u32 event, f64 value) = 0;
    virtual void AsicDead() = 0;
    virtual bool CbOnFreqUpdate(u32 code) = 0;
};

#endif // VNPE_PEIF_H
