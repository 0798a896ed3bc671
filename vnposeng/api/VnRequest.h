// Requests: what a host user asks of the engine. The host builds one with a factory, sets its
// callbacks and parameters, and hands it to VnEngine::StartRequest; from then on the engine owns
// it and, when done, calls its release callback and frees it with the factory's free function.
#ifndef VNREQUEST_H
#define VNREQUEST_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnsyncin.h"

class VnRequest;
struct VnGpsTime;
struct VN_FIX_STATUS;
struct VnMeasReport;
struct VnFactTestResult;
struct VnPeRqdAsstData;

// Values run from 0 to 10, with VN_REQ_KIND_COUNT one past the last kind; KindName treats any
// other value as unknown.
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
    // The value 1 has no name in this list.
    VN_REQ_STATUS_ACCEPTED = 0,
    VN_REQ_STATUS_REJECTED = 2,
    VN_REQ_STATUS_NO_ROOM = 3,
    VN_REQ_STATUS_SYNCIN_BUSY = 4,
    VN_REQ_STATUS_ABORT = 5,
};

// Every request callback receives the request first, so per-request host state is reached through
// GetUserData.
typedef void (*VnReqStatusFunc)(VnRequest* request, u32 status);
typedef void (*VnReqReleaseFunc)(VnRequest* request);
typedef void (*VnReqTimerFunc)(VnRequest* request, u32 engineMs);
typedef void (*VnReqNmeaFunc)(VnRequest* request, const char* text, i16 length);
typedef void (*VnReqFixFunc)(VnRequest* request, const VN_FIX_STATUS* fix);
typedef void (*VnReqMeasFunc)(VnRequest* request, const VnMeasReport* report);
// Carries a status code together with the measured offset and its uncertainty.
typedef void (*VnReqCntinFunc)(VnRequest* request, u32 status, f64 offset, f64 uncertainty);
typedef void (*VnReqSyncinTimeFunc)(VnRequest* request, u32 event, const VnGpsTime* time);
typedef void (*VnReqSyncinStatusFunc)(VnRequest* request, u32 event);
typedef void (*VnReqSyncinPulseFunc)(VnRequest* request, u32 event, f64 chipTime);
typedef void (*VnReqFactTestFunc)(VnRequest* request, const VnFactTestResult* result);
typedef void (*VnReqGpsDataFunc)(VnRequest* request, u32 kind, const void* data);
typedef void (*VnReqRqdAsstFunc)(VnRequest* request, const VnPeRqdAsstData* record);

class VnRequest
{
public:
    // Every factory takes the host's alloc and free functions. The free function is the one the
    // engine later uses to free the request.
    static VnRequest* CreatePeriodic(u32 periodMs, VnReqStatusFunc status, VnMemAllocFunc alloc,
                                     VnMemFreeFunc free);
    // Timeout and maximum age are in seconds; accuracy is in metres.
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
    // Three separate callbacks report SYNCIN time, status events and pulses, each with an event
    // code.
    static VnRequest* CreateQuerySyncin(u16 timeoutS, VnReqSyncinTimeFunc time,
                                        VnReqSyncinStatusFunc statusEvent,
                                        VnReqSyncinPulseFunc pulse, VnReqStatusFunc status,
                                        VnMemAllocFunc alloc, VnMemFreeFunc free);
    // timerId identifies the timer; the timer callback receives the engine's millisecond time.
    static VnRequest* CreateTimer(u32 timerId, u32 periodMs, VnReqTimerFunc timer,
                                  VnReqStatusFunc status, VnMemAllocFunc alloc, VnMemFreeFunc free);
    static VnRequest* CreateFactoryTest(u16 prn, u32 items, u32 mode, u16 maxDurationS, u16 param,
                                        VnReqStatusFunc status, VnMemAllocFunc alloc,
                                        VnMemFreeFunc free);
    // The record of the engine's missing assistance goes to rqdAsst.
    static VnRequest* CreateQueryRqdAsstData(VnReqStatusFunc status, VnMemAllocFunc alloc,
                                             VnMemFreeFunc free, VnReqRqdAsstFunc rqdAsst);
    // kindMask selects the data kinds; each delivery reports its kind to gpsData alongside an
    // untyped data pointer.
    static VnRequest* CreateQueryGpsData(u32 kindMask, VnReqStatusFunc status,
                                         VnReqGpsDataFunc gpsData, VnMemAllocFunc alloc,
                                         VnMemFreeFunc free);

    // The setters install callbacks that the factories do not take. They belong before
    // StartRequest, since the engine owns the request after that call.
    virtual void SetNmeaCallBack(VnReqNmeaFunc func) = 0;
    virtual void SetFixCallBack(VnReqFixFunc func) = 0;
    virtual void SetMeasCallBack(VnReqMeasFunc func) = 0;
    virtual void SetCntinCallBack(VnReqCntinFunc func) = 0;
    virtual void SetTimerCallBack(VnReqTimerFunc func) = 0;
    virtual void SetFactTestCallBack(VnReqFactTestFunc func) = 0;
    // Called when the engine is finished with the request, before it frees the request with the
    // factory's free function.
    virtual void SetReleaseCallBack(VnReqReleaseFunc func) = 0;
    // The timeout is kept for single-shot requests.
    virtual void SetStopCriteria(u32 validFixLimit, u32 fixLimit, u16 timeoutS, u16 stopFlag) = 0;
    // Periodic requests only.
    virtual void SetAccuracy(u32 accuracyM) = 0;
    // An NMEA output every everyNFixes fixes.
    virtual void SetNmeaRate(u16 everyNFixes) = 0;
    // Opaque to the engine; it is returned unchanged by GetUserData.
    virtual void SetUserData(void* data) = 0;
    virtual void* GetUserData() = 0;

    // The kind's printed name; an unknown kind is an assertion failure.
    static const char* KindName(u32 kind);

protected:
    // Protected, so a host cannot delete a request directly; the engine frees it through the
    // factory's free function.
    virtual ~VnRequest() {}
};

#endif // VNREQUEST_H
