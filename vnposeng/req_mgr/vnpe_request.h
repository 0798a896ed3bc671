// Requests as the engine keeps them: the host's view (VnRequest) with the stored parameters and
// the engine side of the callbacks.
#ifndef VNPE_REQUEST_H
#define VNPE_REQUEST_H

#include "vntypes.h"
#include "vnposeng/api/VnRequest.h"
#include "vn_frame/vnutils/vnutl_utils.h"

class VnRequestImpl : public VnRequest
{
public:
    enum
    {
        kNoLimit = 0xFFFFFFFFu,
        kNoTimeout = -1,
    };

    VnRequestImpl(u32 kind, VnReqStatusFunc status, VnMemAllocFunc alloc, VnMemFreeFunc free);

    void SetNmeaCallBack(VnReqNmeaFunc func) override { m_nmea = func; }
    void SetFixCallBack(VnReqFixFunc func) override { m_fix = func; }
    void SetMeasCallBack(VnReqMeasFunc func) override { m_meas = func; }
    void SetCntinCallBack(VnReqCntinFunc func) override { m_cntin = func; }
    void SetTimerCallBack(VnReqTimerFunc func) override { m_timer = func; }
    void SetFactTestCallBack(VnReqFactTestFunc func) override { m_factTest = func; }
    void SetReleaseCallBack(VnReqReleaseFunc func) override { m_release = func; }
    void SetStopCriteria(u32 validFixLimit, u32 fixLimit, u16 timeoutS, u16 stopFlag) override;
    void SetAccuracy(u32 accuracyM) override;
    void SetNmeaRate(u16 everyNFixes) override { m_nmeaRate = everyNFixes; }
    void SetUserData(void* data) override { m_userData = data; }
    void* GetUserData() override { return m_userData; }
    virtual void SetSyncinStatusCallBack(VnReqSyncinStatusFunc func) { m_syncinStatus = func; }
    virtual void SetSyncinPulseCallBack(VnReqSyncinPulseFunc func) { m_syncinPulse = func; }
    virtual void SetSyncinTimeCallBack(VnReqSyncinTimeFunc func) { m_syncinTime = func; }

    // Engine side. Callbacks the host left out are never called.
    static VnRequestImpl* From(VnRequest* request) { return static_cast<VnRequestImpl*>(request); }
    void CallStatus(u32 status);
    void CallTimer(u32 engineMs);
    void CallRelease();
    // Gives the memory back through the request's own free function.
    void Free();
    // Release callback, then the memory: the end of every request the engine took.
    void ReleaseAndFree();
    u32 GetReqElapsedTimeMs() const;
    void Dump(VnLogLevel level) const;

    u32 m_kind;
    VnReqStatusFunc m_status;
    VnReqNmeaFunc m_nmea;
    VnReqFixFunc m_fix;
    VnReqMeasFunc m_meas;
    VnReqCntinFunc m_cntin;
    VnReqTimerFunc m_timer;
    VnReqSyncinTimeFunc m_syncinTime;
    VnReqSyncinStatusFunc m_syncinStatus;
    VnReqSyncinPulseFunc m_syncinPulse;
    VnReqRqdAsstFunc m_rqdAsst;
    VnReqGpsDataFunc m_gpsData;
    VnReqFactTestFunc m_factTest;
    VnReqReleaseFunc m_release;
    u32 m_gpsDataMask;
    void* m_userData;
    i16 m_timeoutS;
    u32 m_accuracyM;
    u16 m_maxAgeS;
    u32 m_periodMs;
    u32 m_timerId;
    u16 m_ftPrn;
    u32 m_ftItems;
    u32 m_ftMode;
    u16 m_ftParam;
    u32 m_validFixLimit;
    u32 m_fixLimit;
    u16 m_stopFlag;
    u32 m_startTimeMs;
    u16 m_nmeaRate;
    VnMemAllocFunc m_alloc;
    VnMemFreeFunc m_free;
};

#endif // VNPE_REQUEST_H
