// The base of every request handler: the events a handler may serve, the NMEA forwarding with the
// request's NMEA rate, the stop flag and the time-out test. A handler lives in a bag slot and is
// dropped without a destructor, so it holds nothing that needs one.
#ifndef VNPE_RQHDLR_H
#define VNPE_RQHDLR_H

#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_utils.h"

class VnRequest;
class VnRequestImpl;
class VnPeTimeManager;
class VnPeAsstMgr;
class VnPeRangeAidGen;
class VnPeOscMgr;
class VnPeMsmtMgr;
struct VnPeRqdAsstData;
struct VnPePfmReport;
struct VnNavSubFrame;
struct VnGpsTime;
struct VN_FIX_STATUS;

// What the measurement reports need of the navigation filter.
class VnPeMeasQualityIf
{
public:
    virtual ~VnPeMeasQualityIf() {}
    // Position RMS (m) and the scale it is divided by.
    virtual f64 GetPosRms() = 0;
    virtual f64 GetPosScale() = 0;
};

// The engine's parts the handlers of some kinds read or drive; any may be null (in tests), and a
// handler then acts as if the part knew nothing.
struct VnPeRqHdlrLinks
{
    VnPeTimeManager* time;
    VnPeAsstMgr* asst;
    VnPeRangeAidGen* rangeAid;
    VnPeOscMgr* osc;
    VnPeMeasQualityIf* filter;
};

class VnPeRqHdlr
{
public:
    enum
    {
        kNmeaBytes = 80, // RID and FIX sentences
    };

    VnPeRqHdlr(VnRequest* request, u32 chipMs);

    // Events fanned out by the bag; the base ignores them unless said.
    virtual void SetFixStatus(const VN_FIX_STATUS& fix);
    virtual void SetHostFixStatus(const VN_FIX_STATUS& fix);
    // One sentence of the epoch; the base forwards it (RID first, GSV pages at the NMEA rate).
    virtual void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length);
    virtual void SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb);
    virtual void SetMeas(const VnPeMsmtMgr& msmt);
    virtual void SetDataSubFrame(const VnNavSubFrame& subframe);
    virtual void SetAsstStatus(const VnPeRqdAsstData& record);
    virtual void SetPfm(const VnPePfmReport& pfm);
    // Stores the tick and runs the time-out test.
    virtual void SetTime(u32 chipMs);
    virtual void SetSyncinEvent(u32 event, f64 value);
    virtual void SetGpsTime(const VnGpsTime& time, u32 direction);
    virtual void Stop();
    // Every bag update, before the done test: where a finished handler releases its request.
    virtual void Cleanup();
    virtual bool IsDone() { return m_done != 0; }

    VnRequest* Request() const { return m_request; }
    VnRequestImpl* Impl() const;
    bool IsStopped() const { return m_stop != 0; }
    bool IsTimedOut() const { return m_timedOut != 0; }

protected:
    // To the request's NMEA callback when it has one.
    void Forward(const char* text, u32 length);
    // RID and FIX sentences: built, logged and forwarded.
    void SendRid();
    void SendFix(u32 elapsedMs);
    // Marks the handler done and calls the release callback; called once, from Cleanup.
    void Finish();
    // Cleanup of the kinds that end on stop, time-out or their own done flag.
    void FinishIf(bool finished);

    VnRequest* m_request;
    u8 m_nmeaStarted;
    u8 m_done;
    u8 m_stop;
    u8 m_timedOut;
    u32 m_lastTick;
    u32 m_startMs;
    u32 m_nmeaEpochs;
};

// Log levels of the handlers' lines.
const VnLogLevel VNPE_RQ_LEVEL_NOTICE = LOG_VNLAPI + LOG_NOTICE; // completion lines
const VnLogLevel VNPE_RQ_LEVEL_INFO = LOG_VNLAPI + LOG_INFO;     // request life lines
const VnLogLevel VNPE_RQ_LEVEL_NMEA = LOG_NMEA + LOG_ERR;        // sentences sent to requests
const VnLogLevel VNPE_RQ_LEVEL_HDLR = LOG_DEV01 + LOG_DEBUG;     // handler steps
const VnLogLevel VNPE_RQ_LEVEL_MEAS = LOG_DEV06 + LOG_DEBUG;     // measurement reports
const VnLogLevel VNPE_RQ_LEVEL_ASST = LOG_DEV07 + LOG_ERR;       // required-assistance lines

#endif // VNPE_RQHDLR_H
