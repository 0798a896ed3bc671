// Requests: what a host user asks of the engine. The host builds one with a factory, sets its
// callbacks and parameters, and hands it to VnEngine::StartRequest; from then on the engine owns
// it and, when done, calls its release callback and frees it with the factory's free function.
#ifndef VNPE_REQUEST_H
#define VNPE_REQUEST_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vn_frame/vnutils/vnutl_utils.h"

class VnRequest;
struct VnGpsTime;
struct VN_FIX_STATUS;
struct VnMeasReport;
struct VnFactTestResult;

enum VnReqKind
{
    VN_REQ_PERIODIC = 0,
    VN_REQ_SINGLE_SHOT = 1,
    VN_REQ_MEAS_SINGLE_SHOT = 2,
    VN_REQ_MEAS_PERIODIC = 3,
    VN_REQ_COLLECT_EPH = 4,
    VN_REQ_QUERY_CNTIN = 5,
    VN_REQ_QUERY_SYNCIN = 6,
    VN_REQ_TIMER = 7,
    VN_REQ_FACTORY_TEST = 8,
    VN_REQ_QUERY_RQD_ASST_DATA = 9,
    VN_REQ_QUERY_GPS_DATA = 10,
    VN_REQ_KIND_COUNT = 11,
};

// Status codes given to the status callback.
enum VnReqStatus
{
    VN_REQ_STATUS_ACCEPTED = 0,
    VN_REQ_STATUS_REJECTED = 2,
    VN_REQ_STATUS_NO_ROOM = 3,
    VN_REQ_STATUS_SYNCIN_BUSY = 4,
    VN_REQ_STATUS_ABORT = 5,
};

typedef void (*VnReqStatusFunc)(VnRequest* request, u32 status);
typedef void (*VnReqReleaseFunc)(VnRequest* request);
typedef void (*VnReqTimerFunc)(VnRequest* request, u32 engineMs);
typedef void (*VnReqNmeaFunc)(VnRequest* request, const char* text, i16 length);
typedef void (*VnReqFixFunc)(VnRequest* request, const VN_FIX_STATUS* fix);
typedef void (*VnReqMeasFunc)(VnRequest* request, const VnMeasReport* report);
typedef void (*VnReqCntinFunc)(VnRequest* request, u32 status, f64 offset, f64 uncertainty);
typedef void (*VnReqSyncinTimeFunc)(VnRequest* request, u32 event, const VnGpsTime* time);
typedef void (*VnReqSyncinStatusFunc)(VnRequest* request, u32 event);
typedef void (*VnReqSyncinPulseFunc)(VnRequest* request, u32 event, f64 chipTime);
typedef void (*VnReqFactTestFunc)(VnRequest* request, const VnFactTestResult* result);
typedef void (*VnReqGpsDataFunc)(VnRequest* request, u32 kind, const void* data);

class VnRequest
{
public:
    static VnRequest* CreatePeriodic(u32 periodMs, VnReqStatusFunc status, VnMemAllocFunc alloc,
                                     VnMemFreeFunc free);
    static VnRequest* CreateSingleShot(u16 timeoutS, u32 accuracyM, u16 maxAgeS,
                                       VnReqStatusFunc status, VnMemAllocFunc alloc,
                                       VnMemFreeFunc free);
    static VnRequest* CreateMeasSingleShot(u16 timeoutS, u32 accuracyM, VnReqStatusFunc status,
                                           VnReqMeasFunc meas, VnMemAllocFunc alloc,
                                           VnMemFreeFunc free);
    static VnRequest* CreateMeasPeriodic(u32 periodMs, VnReqStatusFunc status, VnReqMeasFunc meas,
                                         VnMemAllocFunc alloc, VnMemFreeFunc free);
    static VnRequest* CreateCollectEph(VnReqStatusFunc status, VnMemAllocFunc alloc,
                                       VnMemFreeFunc free);
    static VnRequest* CreateQueryCntin(VnReqStatusFunc status, VnMemAllocFunc alloc,
                                       VnMemFreeFunc free);
    static VnRequest* CreateQuerySyncin(u16 timeoutS, VnReqSyncinTimeFunc time,
                                        VnReqSyncinStatusFunc statusEvent,
                                        VnReqSyncinPulseFunc pulse, VnReqStatusFunc status,
                                        VnMemAllocFunc alloc, VnMemFreeFunc free);
    static VnRequest* CreateTimer(u32 timerId, u32 periodMs, VnReqTimerFunc timer,
                                  VnReqStatusFunc status, VnMemAllocFunc alloc, VnMemFreeFunc free);
    static VnRequest* CreateFactoryTest(u16 prn, u32 items, u32 mode, u16 maxDurationS, u16 param,
                                        VnReqStatusFunc status, VnMemAllocFunc alloc,
                                        VnMemFreeFunc free);
    static VnRequest* CreateQueryRqdAsstData(VnReqStatusFunc status, u16* buffer,
                                             VnMemAllocFunc alloc, VnMemFreeFunc free);
    static VnRequest* CreateQueryGpsData(u32 kindMask, VnReqStatusFunc status,
                                         VnReqGpsDataFunc gpsData, VnMemAllocFunc alloc,
                                         VnMemFreeFunc free);

    virtual void SetNmeaCallBack(VnReqNmeaFunc func) = 0;
    virtual void SetFixCallBack(VnReqFixFunc func) = 0;
    virtual void SetMeasCallBack(VnReqMeasFunc func) = 0;
    virtual void SetCntinCallBack(VnReqCntinFunc func) = 0;
    virtual void SetTimerCallBack(VnReqTimerFunc func) = 0;
    virtual void SetFactTestCallBack(VnReqFactTestFunc func) = 0;
    virtual void SetReleaseCallBack(VnReqReleaseFunc func) = 0;
    // The timeout is kept for single-shot requests.
    virtual void SetStopCriteria(u32 validFixLimit, u32 fixLimit, u16 timeoutS, u16 stopFlag) = 0;
    // Periodic requests only.
    virtual void SetAccuracy(u32 accuracyM) = 0;
    virtual void SetNmeaRate(u16 everyNFixes) = 0;
    virtual void SetUserData(void* data) = 0;
    virtual void* GetUserData() = 0;

    // The kind's printed name; an unknown kind is an assertion failure.
    static const char* KindName(u32 kind);

protected:
    virtual ~VnRequest() {}
};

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
    u16* m_rqdAsstBuffer;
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
