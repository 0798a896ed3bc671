/*
 * Runs the sync-in capture as a two-state machine shared with the acquisition manager through the
 * armed byte it is given. Construction enters the request wait, which clears that byte, and
 * registers the machine with the router so routed events reach it. A request moves it to the pulse
 * wait, whose entry sets the byte, reports the arming and sends the arm command. GotPulse reports
 * each pulse, then routes a pulse event that, like a cancel, sends the machine back to the request
 * wait. Destruction clears the byte and unregisters.
 */
#include "vnmeaseng/acqmgr/vnme_acqmgr_syncin.h"

#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/vnme_log.h"
#include "vnsyncin.h"
#include "vnpe_peif.h"

static const char kModule[] = "vnme_acqmgr_syncin";

namespace
{
const u32 kArmSyncinCapture = 1; // capture control: arm the sync-in capture
} // namespace

VnMeAcqMgrSyncIn::VnMeAcqMgrSyncIn(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router,
                                   VnPeIf* pe, VnMeAsicIf* asicIf, u8* armed)
    : QHsm(id, traceLevel), m_router(router), m_pe(pe), m_asicIf(asicIf), m_armed(armed)
{
    // SetInitial has to come before Init, and Init enters Wait4SyncinReq at once, so *armed is
    // written during construction and the pointer must already be valid.
    SetInitial(&Initial);
    Init(nullptr);
    // Registered only after Init, so any routed event finds the machine already in its waiting
    // state.
    m_router->RegisterSyncIn(this);
}

VnMeAcqMgrSyncIn::~VnMeAcqMgrSyncIn()
{
    *m_armed = 0;
    // Unregistering stops the router from dispatching to a destroyed machine.
    m_router->UnRegisterSyncIn(this);
}

void VnMeAcqMgrSyncIn::GotPulse(u8 kind, f64 timeMs)
{
    VN_ASSERT(kModule, kind == kPulseKind);
    // The pulse is reported in either state, before dispatch; the state only decides whether the
    // machine goes back to waiting.
    m_pe->SetSyncinEvent(VN_SYNCIN_STAT_RCVD_PULSE, timeMs);
    const VnEvent pulse = {AI2SI_GOT_PULSE, 0};
    m_router->DispatchToSyncIn(&pulse);
}

VnState VnMeAcqMgrSyncIn::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Wait4SyncinReq);
    return 0;
}

VnState VnMeAcqMgrSyncIn::Wait4SyncinReq(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "wait4syncinReq", e);
    VnMeAcqMgrSyncIn* self = static_cast<VnMeAcqMgrSyncIn*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        *self->m_armed = 0;
        return 0;
    case AM2SI_GOT_REQ:
        // The arming itself happens on entry to Wait4SyncinPulse, so a request made while already
        // armed is handled there instead.
        me->Tran(&Wait4SyncinPulse);
        return 0;
    case AI2SI_GOT_PULSE: // a pulse nobody asked for: reported by GotPulse, nothing more
        return 0;
    default:
        break;
    }
    // Any other signal goes to the top state.
    return &QHsm::Top;
}

VnState VnMeAcqMgrSyncIn::Wait4SyncinPulse(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "wait4syncinPulse", e);
    VnMeAcqMgrSyncIn* self = static_cast<VnMeAcqMgrSyncIn*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        *self->m_armed = 1;
        self->m_pe->SetSyncinEvent(VN_SYNCIN_STAT_ARM, 0.0);
        // One arm command per entry into the pulse wait.
        CaptureCmd(kArmSyncinCapture, self->m_asicIf).SendOnChan0();
        return 0;
    case AM2SI_GOT_REQ: // already armed: the arming is reported again, no second command
        self->m_pe->SetSyncinEvent(VN_SYNCIN_STAT_ARM, 0.0);
        return 0;
    case AM2SI_GOT_CANCEL:
    case AI2SI_GOT_PULSE:
        // Both leave through Wait4SyncinReq's entry, which clears the armed byte, so the manager
        // resumes PPS and reference-time work.
        me->Tran(&Wait4SyncinReq);
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}
