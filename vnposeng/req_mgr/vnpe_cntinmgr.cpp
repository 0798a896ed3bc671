// CNTIN manager: the cycle's four states.
#include "vnposeng/req_mgr/vnpe_cntinmgr.h"

#include "vnconst.h"

#include "vnme_if.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnposeng/api/VnEngine.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_callbacks.h"

namespace
{
const VnLogLevel kTraceLevel = LOG_DEV07 + LOG_DEBUG;
const VnLogLevel kMeasLevel = LOG_DEV01 + LOG_DEBUG;
} // namespace

// m_me starts null, so until SetMeIf is called the measuring state arms its timer but never starts
// or stops the measurement engine, and a cycle there ends only by timeout or a host status.
VnPeCntinMgr::VnPeCntinMgr(VnEventPump* pump, VnPeCntinSink* sink, VnPeEngineCallBacks* callbacks)
    : VnActive(VN_SMID_CNTIN, kTraceLevel), m_pump(pump), m_me(0), m_callbacks(callbacks),
      m_sink(sink), m_status(), m_measStatus(0), m_measOffset(0.0), m_measUnc(0.0)
{
    // The initial handler is registered before Start gives the machine its kRingLength-event queue
    // in m_storage, and only then is the object added to the pump.
    SetInitial(&Initial);
    VnActive::Start(kPriority, m_storage, kRingLength, 0);
    m_pump->Add(this);
}

VnPeCntinMgr::~VnPeCntinMgr()
{
    m_timer.Disarm();
    m_pump->Remove(this);
}

void VnPeCntinMgr::Send(u8 sig)
{
    // Dispatch hands the event to the current state, whose handlers read m_status and the m_meas
    // fields, so those must be stored before the signal is sent, as SetFreqStatus and SetCntinMeas
    // do.
    VnEvent e = {sig, 0};
    Dispatch(&e);
}

void VnPeCntinMgr::Start()
{
    Send(US2PE_GOT_CNTIN_REQ);
}

void VnPeCntinMgr::SetFreqStatus(const VnRefFreqStatus& status)
{
    m_status = status;
    Send(US2PE_GOT_SET_FRQ);
}

void VnPeCntinMgr::SetCntinMeas(u32 status, f64 offset, f64 uncertainty)
{
    VNPE_LOG(kMeasLevel, "VnPeCntinMgr::SetCntinMeas(%d, %f, %f)\n", static_cast<int>(status),
             offset * VN_PPB_PER_UNIT, uncertainty);
    // Once an OK result is stored, m_measStatus stays OK until Idle's entry or the confirmation in
    // Wai4cntinStop zeroes it; any later engine report, even a failing one, is dropped so the
    // offset awaiting confirmation is the one reported.
    if (m_measStatus == VN_CNTIN_OK)
    {
        return; // a measurement waits for the host's confirmation
    }
    m_measStatus = status;
    m_measOffset = offset;
    m_measUnc = uncertainty;
    Send(ME2PE_FRQ_MEASURED);
}

void VnPeCntinMgr::Off()
{
    if (m_callbacks)
    {
        // Tells the host the reference frequency is no longer needed; without callbacks nothing is
        // sent.
        m_callbacks->CbOnFreqUpdate(VN_FREQ_OFF);
    }
}

void VnPeCntinMgr::Report(u32 status, f64 offset, f64 uncertainty)
{
    m_sink->SetCntinMeas(status, offset, uncertainty);
}

void VnPeCntinMgr::End(u32 status)
{
    Off();
    Report(status, 0.0, 0.0);
}

VnState VnPeCntinMgr::Initial(QHsm* me, const VnEvent*)
{
    me->Trace().Log("initial", 0);
    me->InitTran(&Idle);
    return 0;
}

VnState VnPeCntinMgr::On(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("on", e);
    VnPeCntinMgr* self = static_cast<VnPeCntinMgr*>(me);
    switch (e->sig)
    {
    // Wai4cntinStart and Wai4cntinStop handle no timeout themselves, so their expiry ends here as
    // VN_CNTIN_USER_DEAD; Wai4cntinMeas catches its own as VN_CNTIN_NO_INPUT.
    case PE2PE_CNTIN_TOUT:
        self->End(VN_CNTIN_USER_DEAD);
        me->Tran(&Idle);
        return 0;
    // Only Idle lets a status reach this case; a known frequency is forwarded and the
    // self-transition re-enters Idle, clearing m_measStatus again.
    case US2PE_GOT_SET_FRQ:
        if (self->m_status.status == kStatusKnown)
        {
            self->m_sink->RefFreqStatus(self->m_status);
            me->Tran(&Idle);
        }
        return 0;
    }
    return &QHsm::Top;
}

// Every return here ends a cycle: a measurement left over from a cancelled or timed-out
// confirmation must not block the next cycle's.
VnState VnPeCntinMgr::Idle(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("idle", e);
    VnPeCntinMgr* self = static_cast<VnPeCntinMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_measStatus = 0;
        return 0;
    case US2PE_GOT_CNTIN_REQ:
        me->Tran(&Wai4cntinStart);
        return 0;
    }
    return &On;
}

VnState VnPeCntinMgr::Wai4cntinStart(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("wai4cntinStart", e);
    VnPeCntinMgr* self = static_cast<VnPeCntinMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    {
        bool asked = self->m_callbacks && self->m_callbacks->CbOnFreqUpdate(VN_FREQ_REQUEST);
        // Without callbacks, or when the callback returns false, the timer is armed with a zero
        // wait instead of kStartWaitMs.
        self->m_timer.FireIn(self, PE2PE_CNTIN_TOUT, 0, asked ? kStartWaitMs : 0);
        return 0;
    }
    case Q_EXIT_SIG:
        self->m_timer.Disarm();
        return 0;
    case US2PE_GOT_SET_FRQ:
        // The host status picks the path: kStatusOn goes on to measuring; kStatusKnown reports the
        // host's own offset, converted from ppb to a fraction while the uncertainty stays in ppb,
        // with no measurement; any other value cancels the cycle.
        if (self->m_status.status == kStatusOn)
        {
            me->Tran(&Wai4cntinMeas);
        }
        else if (self->m_status.status == kStatusKnown)
        {
            self->Off();
            self->Report(VN_CNTIN_OK, self->m_status.offsetPpb / VN_PPB_PER_UNIT,
                         self->m_status.uncertaintyPpb);
            self->m_sink->RefFreqStatus(self->m_status);
            me->Tran(&Idle);
        }
        else
        {
            self->End(VN_CNTIN_USER_CANCEL);
            me->Tran(&Idle);
        }
        return 0;
    }
    return &On;
}

VnState VnPeCntinMgr::Wai4cntinMeas(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("wai4cntinMeas", e);
    VnPeCntinMgr* self = static_cast<VnPeCntinMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // The timer is armed before the engine starts; the exit handler stops the engine and
        // disarms, so a timeout, a cancel or a result all leave the engine stopped.
        self->m_timer.FireIn(self, PE2PE_CNTIN_TOUT, 0, kMeasWaitMs);
        if (self->m_me)
        {
            self->m_me->MeasureCNTIN(1);
        }
        return 0;
    case Q_EXIT_SIG:
        if (self->m_me)
        {
            self->m_me->MeasureCNTIN(0);
        }
        self->m_timer.Disarm();
        return 0;
    case PE2PE_CNTIN_TOUT:
        self->End(VN_CNTIN_NO_INPUT);
        me->Tran(&Idle);
        return 0;
    case US2PE_GOT_SET_FRQ:
        // Flag bits 1 or 2 (mask 0x6) mean the host changed the frequency mid-measurement, so the
        // cycle is cancelled; a status without them is ignored and the wait goes on.
        if (self->Changed())
        {
            self->End(VN_CNTIN_USER_CANCEL);
            me->Tran(&Idle);
        }
        return 0;
    case ME2PE_FRQ_MEASURED:
        // An OK result stays in the m_meas fields and blocks further engine reports until the host
        // confirms.
        if (self->m_measStatus == VN_CNTIN_OK)
        {
            me->Tran(&Wai4cntinStop);
        }
        else
        {
            self->End(self->m_measStatus);
            me->Tran(&Idle);
        }
        return 0;
    }
    return &On;
}

VnState VnPeCntinMgr::Wai4cntinStop(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("wai4cntinStop", e);
    VnPeCntinMgr* self = static_cast<VnPeCntinMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Asks the host to confirm; without an answer within kStopWaitMs the timeout falls through
        // to On.
        self->m_timer.FireIn(self, PE2PE_CNTIN_TOUT, 0, kStopWaitMs);
        if (self->m_callbacks)
        {
            self->m_callbacks->CbOnFreqUpdate(VN_FREQ_QUERY);
        }
        return 0;
    case Q_EXIT_SIG:
        self->m_timer.Disarm();
        return 0;
    case US2PE_GOT_SET_FRQ:
        // Unlike End, the report goes out before Off here; a frequency changed by confirmation
        // time discards the measured offset.
        if (self->Changed())
        {
            self->Report(VN_CNTIN_USER_CANCEL, 0.0, 0.0);
        }
        else
        {
            self->Report(VN_CNTIN_OK, self->m_measOffset, self->m_measUnc);
        }
        self->m_measStatus = 0;
        self->Off();
        me->Tran(&Idle);
        return 0;
    }
    return &On;
}
