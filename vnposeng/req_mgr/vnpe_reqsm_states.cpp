// Request state machine: the states idle, standby, on{wait4me, processing}.
#include "vnposeng/req_mgr/vnpe_reqsm.h"

#include "vnme_if.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
// Log level for the lines that report removal of every request.
const VnLogLevel kReqLevel = LOG_VNLAPI + LOG_INFO;

// Each state handler gets the machine as a QHsm; the downcast holds because the only machine these
// handlers run on is a VnReqSm.
VnReqSm* Self(QHsm* me)
{
    return static_cast<VnReqSm*>(me);
}
} // namespace

// The initial pseudo-state goes straight to Idle, so the machine always starts with the chip off.
VnState VnReqSm::Initial(QHsm* me, const VnEvent*)
{
    me->Trace().Log("initial", 0);
    me->InitTran(&Idle);
    return 0;
}

// Idle has Top, not On, as its parent. Either a start request or assistance data powers the chip
// up and moves to Wait4Me. Only assistance data also arms the user-wait timer and applies the data
// at once.
VnState VnReqSm::Idle(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("idle", e);
    VnReqSm* self = Self(me);
    switch (e->sig)
    {
    case US2PE_START_REQUEST:
    case US2PE_ASSTDATA:
        self->PushChipConfig();
        if (self->m_me)
        {
            self->m_me->TurnAsicOn();
        }
        if (e->sig == US2PE_ASSTDATA)
        {
            self->ArmUserTimer();
            self->ApplyAsst(false);
        }
        me->Tran(&Wait4Me);
        return 0;
    // Timer requests still run with the chip off: m_t15 is re-armed to the bag's next timer expiry
    // and sends this same signal again.
    case PE2PE_USER_TIMER_REQUEST:
        self->m_t15.FireIn(self, PE2PE_USER_TIMER_REQUEST, 0, self->m_bag.GetNextTimerMs());
        return 0;
    }
    return &QHsm::Top;
}

// On is the parent of Wait4Me and Processing. It only re-arms the timer-request tick, so timer
// requests keep firing in both children.
VnState VnReqSm::On(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("on", e);
    VnReqSm* self = Self(me);
    if (e->sig == PE2PE_USER_TIMER_REQUEST)
    {
        self->m_t15.FireIn(self, PE2PE_USER_TIMER_REQUEST, 0, self->m_bag.GetNextTimerMs());
        return 0;
    }
    return &QHsm::Top;
}

// Wait4Me waits for the chip to report that it is on. The watchdog armed on entry is disarmed on
// exit, so it cannot fire in the next state.
VnState VnReqSm::Wait4Me(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("wait4me", e);
    VnReqSm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_t17.FireIn(self, PE2PE_WATCHDOG, 0, kStartupWatchMs);
        return 0;
    case Q_EXIT_SIG:
        self->m_t17.Disarm();
        return 0;
    // A new request is only queued while waiting. It stops the user-wait timer, and its activation
    // is left to StartProcessing.
    case US2PE_START_REQUEST:
        self->m_t14.Disarm();
        return 0;
    case US2PE_ASSTDATA:
        self->ApplyAsst(false);
        if (self->m_in.pendingCount == 0)
        {
            self->ArmUserTimer();
        }
        return 0;
    case US2PE_STOP_REQUEST:
        self->RemovePending(self->m_stopTarget);
        if (self->m_in.pendingCount == 0)
        {
            self->ClearInputs();
        }
        return 0;
    case US2PE_STOP_ALL_REQUESTS:
        VNPE_LOG(kReqLevel, "VnReqSm: remove all requests\n");
        self->DropPending();
        return 0;
    // With nothing pending, no input flags set and no user-wait timer running, the chip has no
    // work, so it goes straight to Standby instead of processing.
    case ME2PE_ME_IS_ON:
        if (self->m_in.pendingCount == 0 && (self->m_in.flags[0] | self->m_in.flags[1]) == 0 &&
            !self->m_t14.IsArmed())
        {
            me->Tran(&Standby);
            return 0;
        }
        self->StartProcessing();
        me->Tran(&Processing);
        return 0;
    case PE2PE_WAIT_FOR_USER_TIMEOUT:
        self->m_t14.Disarm();
        self->ClearInputs();
        return 0;
    // Chip failure: a stop-all is queued for later dispatch, pending requests are dropped now, and
    // the machine restarts from Idle.
    case PE2PE_WATCHDOG:
    case PE2PE_ASIC_IS_DEAD:
        self->ChipDied();
        self->PostFifo(US2PE_STOP_ALL_REQUESTS, 0);
        self->DropPending();
        self->RestartFromIdle();
        return 0;
    }
    return &On;
}

// Processing runs one fix epoch per measurement set. On entry the epoch watchdog is armed, and the
// periodic NV write starts when the settings give a nonzero period. A period of 0 disarms m_t18,
// so no timer left from an earlier entry keeps writing.
VnState VnReqSm::Processing(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("processing", e);
    VnReqSm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    {
        self->m_t17.FireIn(self, PE2PE_WATCHDOG, 0, kEpochWatchMs);
        const u32 period = self->m_l.settings->m_nvWritePeriodMs;
        if (period != 0)
        {
            self->m_t18.FireEvery(self, kNvWriteSig, 0, period);
        }
        else
        {
            self->m_t18.Disarm();
        }
        return 0;
    }
    case Q_EXIT_SIG:
        self->m_t17.Disarm();
        self->m_t18.Disarm();
        return 0;
    // Here a start request goes straight into the bag instead of waiting in the pending list.
    case US2PE_START_REQUEST:
        self->m_t14.Disarm();
        self->ActivatePending();
        return 0;
    case US2PE_ASSTDATA:
        self->ApplyAsst(true);
        if (!self->m_bag.HasActivity())
        {
            self->ArmUserTimer();
        }
        return 0;
    // Update must run after Terminate so that the finished handler is freed before HasActivity is
    // checked. Without it the bag would still look busy.
    case US2PE_STOP_REQUEST:
        self->m_bag.Terminate(self->m_stopTarget);
        self->m_bag.Update();
        if (!self->m_bag.HasActivity())
        {
            self->ClearInputs();
        }
        return 0;
    case US2PE_STOP_ALL_REQUESTS:
        VNPE_LOG(kReqLevel, "VnReqSm: terminate all requests\n");
        self->CancelActive();
        return 0;
    // Every measurement set pushes the watchdog back. When no request is active and no user wait
    // runs, the epoch is skipped and the chip goes to Standby.
    case ME2PE_NEW_MEAS:
        self->m_t17.FireIn(self, PE2PE_WATCHDOG, 0, kEpochWatchMs);
        if (self->m_bag.HasActivity() || self->m_t14.IsArmed())
        {
            self->ProcessEpoch();
        }
        else
        {
            me->Tran(&Standby);
        }
        return 0;
    // Once the user-wait window ends, Standby follows only if no request is still active.
    case PE2PE_WAIT_FOR_USER_TIMEOUT:
        self->m_t14.Disarm();
        if (!self->m_bag.HasActivity())
        {
            me->Tran(&Standby);
        }
        return 0;
    case kNvWriteSig:
        self->m_l.nv->WriteNow();
        return 0;
    // Unlike in Wait4Me, active requests are cancelled here because the bag already holds them.
    case PE2PE_WATCHDOG:
    case PE2PE_ASIC_IS_DEAD:
        self->ChipDied();
        self->CancelActive();
        self->RestartFromIdle();
        return 0;
    }
    return &On;
}

// Standby has Top as its parent, so timer-request ticks are not re-armed here. On entry it
// re-anchors time, writes NV, puts the ASIC in standby, arms the watchdog and forgets the
// ephemeris and almanac PRN sets. Exit sets m_restart.
VnState VnReqSm::Standby(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("standby", e);
    VnReqSm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->ReanchorTime();
        self->m_l.nv->WriteNow();
        if (self->m_me)
        {
            self->m_me->AsicToStandby();
        }
        self->m_t17.FireIn(self, PE2PE_WATCHDOG, 0, kStartupWatchMs);
        self->m_in.ephPrns.Clear();
        self->m_in.almPrns.Clear();
        return 0;
    case Q_EXIT_SIG:
        self->m_t17.Disarm();
        self->m_restart = 1;
        return 0;
    case US2PE_STOP_REQUEST:
        self->RemovePending(self->m_stopTarget);
        if (self->m_in.pendingCount == 0)
        {
            self->ClearInputs();
        }
        return 0;
    // Stop-all in Standby releases the pending requests rather than dropping them as in Wait4Me.
    case US2PE_STOP_ALL_REQUESTS:
        self->ClearInputs();
        self->ReleasePending();
        return 0;
    case US2PE_ASSTDATA:
        self->ApplyAsst(false);
        return 0;
    case ME2PE_ME_IS_OFF:
        me->Tran(&Idle);
        return 0;
    // The chip did not report off within the startup watchdog time. It is marked dead, a stop-all
    // is queued, and the machine moves to Idle.
    case PE2PE_WATCHDOG:
        self->ChipDied();
        self->PostFifo(US2PE_STOP_ALL_REQUESTS, 0);
        me->Tran(&Idle);
        return 0;
    }
    return &QHsm::Top;
}
