// Reference-frequency (CNTIN) manager: one measurement of the host's reference frequency against
// the receiver's oscillator per cycle. Asks the host for the frequency, waits for its status, has
// the measurement engine measure, asks the host to confirm, and reports exactly once per cycle.
#ifndef VNPE_CNTINMGR_H
#define VNPE_CNTINMGR_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/instance/vnpe_members.h"

class VnEventPump;
class VnMeIf;
class VnPeEngineCallBacks;

// Where a cycle's outcome goes (the request state machine).
class VnPeCntinSink
{
public:
    virtual ~VnPeCntinSink() {}
    // Uncertainty in ppb.
    virtual void SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb) = 0;
    virtual void RefFreqStatus(const VnRefFreqStatus& status) = 0;
};

// Outcome codes of a reference-frequency measurement.
enum VnCntinStatus
{
    VN_CNTIN_NOT_USED = 0,
    VN_CNTIN_OK = 1,
    VN_CNTIN_NOK = 2,
    VN_CNTIN_NO_INPUT = 3,
    VN_CNTIN_USER_DEAD = 4,
    VN_CNTIN_USER_CANCEL = 5,
};

class VnPeCntinMgr : public VnActive, public VnPeCntinIf
{
public:
    enum
    {
        kPriority = 52,
        kRingLength = 10,
        kStartWaitMs = 2000, // the host's status after the request
        kMeasWaitMs = 4500,  // the measurement engine's result
        kStopWaitMs = 2000,  // the host's confirmation
        kStatusKnown = 4,    // host status: the frequency is known, no measurement needed
        kStatusOn = 1,       // host status: the frequency is applied
        kChangedFlags = 0x6, // flag bits 1 and 2: the frequency changed
    };

    VnPeCntinMgr(VnEventPump* pump, VnPeCntinSink* sink, VnPeEngineCallBacks* callbacks);
    ~VnPeCntinMgr() override;

    // Set by the instance when it creates the measurement engine.
    void SetMeIf(VnMeIf* me) { m_me = me; }

    void Start();
    // The record is copied.
    void SetFreqStatus(const VnRefFreqStatus& status);

    // VnPeCntinIf
    void RefFreqStatus(const VnRefFreqStatus& status) override { SetFreqStatus(status); }
    // From the measurement engine; the uncertainty in ppb.
    void SetCntinMeas(u32 status, f64 offset, f64 uncertainty) override;

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState On(QHsm* me, const VnEvent* e);
    static VnState Idle(QHsm* me, const VnEvent* e);
    static VnState Wai4cntinStart(QHsm* me, const VnEvent* e);
    static VnState Wai4cntinMeas(QHsm* me, const VnEvent* e);
    static VnState Wai4cntinStop(QHsm* me, const VnEvent* e);

private:
    void Send(u8 sig);
    void Off();
    void Report(u32 status, f64 offset, f64 uncertainty);
    // Off, then the report: the ending of every cycle that did not confirm.
    void End(u32 status);
    bool Changed() const { return (m_status.flags & kChangedFlags) != 0; }

    VnEventPump* m_pump;
    VnMeIf* m_me;
    VnPeEngineCallBacks* m_callbacks;
    VnPeCntinSink* m_sink;
    VnRefFreqStatus m_status;
    u32 m_measStatus;
    f64 m_measOffset;
    f64 m_measUnc;
    VnEvent m_storage[kRingLength];
    VnTimer m_timer;
};

#endif // VNPE_CNTINMGR_H
