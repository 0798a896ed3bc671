// Acquisition manager: construction, the states "off" and "AcqReady", chip death.
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnpe_peif.h"

namespace
{
const VnLogLevel kSizeLevel = LOG_DEV07 + LOG_DEBUG;       // 111: member sizes
const VnLogLevel kDeadOffLevel = LOG_UNITTEST + LOG_DEBUG; // 199: dead chip during bring-up
const VnLogLevel kDeadLevel = LOG_DEV02 + LOG_DEBUG;       // 71: dead chip while running
const VnLogLevel kResetLevel = LOG_DEV09 + LOG_DEBUG;      // 127

// Picks the destructor's shutdown path: the standby command for RF types 3 and 4, a controller
// reset for every other type.
bool IsStandbyType(u32 rfType)
{
    return rfType == 3 || rfType == 4; // the KR5200 types sleep instead of a controller reset
}
} // namespace

VnMeAcqMgr::VnMeAcqMgr(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router,
                       VnMeAsicIf* asicIf, VnPeIf* pe, VnMeWinMgr* winMgr, VnMeMsmtMgr* msmtMgr,
                       VnMeGroupMgr* groupMgr, VnMeClkModMgr* clkMod, VnMeAidTm* aidTm,
                       const VnMeSoMakers& makers)
    : VnActive(id, traceLevel), m_router(router), m_asicIf(asicIf), m_pe(pe), m_msmtMgr(msmtMgr),
      m_groupMgr(groupMgr), m_clkMod(clkMod), m_aidTm(aidTm),
      m_otAcqMgrAsst(VN_SMID_ASSISTED_MGR, traceLevel, router, &m_sets, &m_otSoCont, msmtMgr,
                     &m_otChanMgr, clkMod, winMgr),
      m_otAcqMgrBlnd(VN_SMID_BLIND_MGR, traceLevel, router, &m_sets, &m_otChanMgr, &m_otSoCont,
                     msmtMgr),
      m_otAsicInitSm(VN_SMID_ASIC_INIT, traceLevel, router, asicIf, pe, this), m_firstFixMs(0),
      m_lastEpochMs(0), m_epochSeen(0), m_phaseSent(0), m_heldForPhase(0), m_pollCount(0),
      m_syncInArmed(0), m_ppsPeriodMs(0.0), m_lastPpsMs(0.0), m_ppsSettle(0), m_ppsLocked(0),
      m_otSyncInSm(VN_SMID_SYNC_IN, traceLevel, router, pe, asicIf, &m_syncInArmed),
      m_otUserDyn(VN_SMID_ME_UD, traceLevel, msmtMgr, router), m_otChanMgr(),
      m_otSoCont(makers, VnMeSoLinks{router, winMgr, msmtMgr, &m_otChanMgr, asicIf}),
      m_sets(router, &m_otSoCont, aidTm, msmtMgr, &m_otUserDyn)
{
    // These lines print only when facility 13 (LOG_DEV07) and the debug priority are both enabled.
    VnMeLog(kSizeLevel, "Size,m_otAcqMgrAsst,%ld\n", static_cast<long>(sizeof(m_otAcqMgrAsst)));
    VnMeLog(kSizeLevel, "Size,m_otAcqMgrBlnd,%ld\n", static_cast<long>(sizeof(m_otAcqMgrBlnd)));
    VnMeLog(kSizeLevel, "Size,m_otAsicInitSm,%ld\n", static_cast<long>(sizeof(m_otAsicInitSm)));
    VnMeLog(kSizeLevel, "Size,m_otSyncInSm,%ld\n", static_cast<long>(sizeof(m_otSyncInSm)));
    VnMeLog(kSizeLevel, "Size,m_otChanMgr,%ld\n", static_cast<long>(sizeof(m_otChanMgr)));
    VnMeLog(kSizeLevel, "Size,m_otSoCont,%ld\n", static_cast<long>(sizeof(m_otSoCont)));
    // The initial state is set before Start, which uses m_storage as its queue of kQueueLength
    // slots. Router registration comes next, and the bookkeeping learns both planners before the
    // assisted planner's Init runs.
    SetInitial(&Initial);
    Start(kPriority, m_storage, kQueueLength, 0);
    m_router->RegisterAcqMgr(this);
    m_otUserDyn.Init();
    m_sets.SetPlanners(&m_otAcqMgrAsst, &m_otAcqMgrBlnd);
    m_otAcqMgrAsst.Init();
}

VnMeAcqMgr::~VnMeAcqMgr()
{
    if (IsStandbyType(m_asicIf->GetConfig()->m_ulRfType))
    {
        m_otSoCont.DestroyAll();
        // For types 3 and 4, the search objects are destroyed before the standby command goes out
        // on channel 0. For other types they are destroyed on the last line.
        StandbyCmd(m_asicIf).SendOnChan0();
    }
    else
    {
        VnMeLog(kResetLevel, "VnMeAcqMgr::~VnMeAcqMgr: Resetting ECPU\n");
        VnMeAcqMgrAsicInit::ResetEcpu(m_asicIf);
    }
    // The three timers are disarmed before the router registration ends.
    m_watchdog.Disarm();
    m_refTimeTimeout.Disarm();
    m_cntinTimeout.Disarm();
    m_router->UnRegisterAcqMgr(this);
    m_otSoCont.DestroyAll();
}

void VnMeAcqMgr::SetBitAiding(const VnMeBitAid& aid)
{
    m_sets.SetBitAiding(aid);
}

void VnMeAcqMgr::ToSyncIn(const VnEvent* e)
{
    // ME2AS_START_SYNCIN becomes a request. Any other signal becomes a cancel; both callers pass
    // only ME2AS_STOP_SYNCIN otherwise.
    const u8 sig = e->sig == ME2AS_START_SYNCIN ? AM2SI_GOT_REQ : AM2SI_GOT_CANCEL;
    const VnEvent request = {sig, 0};
    m_router->DispatchToSyncIn(&request);
}

void VnMeAcqMgr::ReportDead(VnLogLevel level)
{
    // This only reports. Neither caller changes state after it.
    VnMeLog(level, "ASIC dead!!! \n");
    m_pe->AsicDead();
}

VnState VnMeAcqMgr::Initial(QHsm* me, const VnEvent*)
{
    // The machine always starts in "off" and reaches AcqReady only through
    // AI2AM_ASIC_INIT_COMPLETE.
    me->InitTran(&Off);
    return 0;
}

VnState VnMeAcqMgr::Off(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "off", e);
    VnMeAcqMgr* self = static_cast<VnMeAcqMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Entry clears PPS timing and the sync-in flag, so "off" always starts with PPS off
        // (period 0).
        self->m_ppsPeriodMs = 0.0;
        self->m_lastPpsMs = 0.0;
        self->m_ppsSettle = 0;
        self->m_syncInArmed = 0;
        return 0;
    // These are bring-up signals, including the timer events the bring-up machine arms against
    // this object. They reach it only from this state; in AcqReady they go to the search
    // bookkeeping instead.
    case ME2AS_START_ASIC:
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO:
    case AI2AI_STARTUPTIMER:
    case AI2AI_PATCHLOADTIMER:
    case AI2AI_WAIT_FOR_ECPU_RESET:
    case VN_ME_SIG_LINK_WAIT:
        self->m_router->DispatchToAsicInit(e);
        return 0;
    case AI2AM_HEARTBEAT:
        // The heartbeat is processed but its result is ignored here. The bring-up machine still
        // receives the signal.
        self->ProcessHeartbeat();
        self->m_router->DispatchToAsicInit(e);
        return 0;
    case AI2AM_ASIC_INIT_COMPLETE:
        me->Tran(&AcqReady);
        return 0;
    case AI2AM_ASIC_DEAD:
        // A dead chip during bring-up, whether from the bring-up's delayed signal or from its
        // Fail, is reported, and "off" is kept.
        self->ReportDead(kDeadOffLevel);
        return 0;
    case AI2AM_ASIC_REFTIMECTR:
        // A reference-time counter event before the chip runs marks the group manager as not
        // initialised.
        self->m_groupMgr->ClearInitialised();
        return 0;
    case ME2AS_START_SYNCIN:
    case ME2AS_STOP_SYNCIN:
        self->ToSyncIn(e);
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnMeAcqMgr::AcqReady(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "AcqReady", e);
    VnMeAcqMgr* self = static_cast<VnMeAcqMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // The watchdog is armed on entry and re-armed by every heartbeat. After kWatchdogMs (10000
        // ms) with no heartbeat, AM2AM_WATCHDOG_TIMER arrives and the chip is reported dead.
        self->m_watchdog.FireIn(self, AM2AM_WATCHDOG_TIMER, 0, kWatchdogMs);
        return 0;
    case AI2AM_HEARTBEAT:
        self->m_watchdog.FireIn(self, AM2AM_WATCHDOG_TIMER, 0, kWatchdogMs);
        // Only a heartbeat that ProcessHeartbeat accepts closes an epoch and moves the first-fix
        // window.
        if (self->ProcessHeartbeat())
        {
            self->CloseEpoch();
            self->AdvanceFirstFix();
        }
        return 0;
    case AI2AM_GOT_PACKET_SEQ_OK:
        self->OnChipResponse(e);
        return 0;
    case ME2AS_START_REFTIMECAPTURE:
        self->StartRefTimeCapture();
        return 0;
    case AM2AM_REFTIME_TIMEOUT:
        // A timeout reaches the position engine as zero values; the CNTIN timeout passes result 3
        // with two zeros.
        self->m_pe->RefTimeCaptured(0, 0.0, 0);
        return 0;
    case ME2AS_START_CNTIN:
        self->StartCntin();
        return 0;
    case AM2CI_CNTIN_TOUT:
        self->m_pe->SetCntinMeas(3, 0.0, 0.0);
        return 0;
    case ME2AS_START_SYNCIN:
    case ME2AS_STOP_SYNCIN:
        self->ToSyncIn(e);
        return 0;
    case AI2AM_ASIC_DEAD:
    case AM2AM_WATCHDOG_TIMER:
        self->ReportDead(kDeadLevel);
        // After the report, the event is passed up to the top state, and AcqReady stays current.
        break;
    default:
        // Every other signal is offered to the search bookkeeping; anything it declines goes to
        // the top state.
        if (self->m_sets.OnEvent(e))
        {
            return 0;
        }
        break;
    }
    return &QHsm::Top;
}
