// Chip bring-up: the machine's states. The stages it runs are in vnme_acqmgr_asicinit_stages.cpp.
#include "vnmeaseng/acqmgr/vnme_acqmgr_asicinit.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"

namespace
{
const VnLogLevel kStageLevel = LOG_ASIC_IO + LOG_DEBUG; // 31: the stages

// Stage timings, ms.
const u32 kResetDelayMs = 75;      // start -> controller reset
// Added up, the delays give the "off" timeline: reset 75 ms after the start, link step at 275 ms,
// link-ready check at 1775 ms and, if no packet is held, a dead chip at 1850 ms.
const u32 kResetSettleMs = 200;    // controller reset -> link step
const u32 kLinkWaitMs = 1500;      // link step -> give up waiting for link-ready
const u32 kDeadDelayMs = 75;       // no link-ready -> dead chip
const u32 kLinkSettleMs = 200;     // link-ready -> "on"
const u32 kAnswerTimeoutMs = 2000; // "on" without an answer -> dead chip

// Packet codes the machine reads.
const u32 kCodeLinkReady = 0x4100; // the chip's identification
const u32 kCodeChecksum = 0x2F15;  // ROM checksum, then patch checksum
const u32 kCodeTimeImageFirst = 0x2F17;
const u32 kCodeTimeImageLast = 0x2F1A;
const u32 kCodeRegister12 = 0x410C; // the real-time clock's control register
const u32 kCodeRefTimeCapture = 0x450C;
const u32 kCodeHeartbeat = 0x2F0B;

const u8 kIdQueryId = 0;     // short frame: the chip answers with its identification
const u8 kLinkResetId = 254; // short frame: resets the controller's link for patch types

} // namespace

// Init runs Initial at once with a null event, which Initial never reads. So the machine is
// already in "off" when it registers with the router.
VnMeAcqMgrAsicInit::VnMeAcqMgrAsicInit(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router,
                                       VnMeAsicIf* asicIf, VnPeIf* pe, VnMeAcqMgr* acqMgr)
    : QHsm(id, traceLevel), m_router(router), m_asicIf(asicIf), m_pe(pe), m_acqMgr(acqMgr),
      m_revision(kA1), m_romStageDone(0), m_idVerified(0), m_patchSumReceived(0), m_startupSent(0),
      m_capturePending(0), m_heartbeatStarted(0), m_patchSumRequested(0), m_complete(0),
      m_expectedPatchSum(0), m_patchSize(0), m_refTimeRate(-1.0), m_captureMs(0.0)
{
    SetInitial(&Initial);
    Init(0);
    m_router->RegisterAsicInit(this);
}

VnMeAcqMgrAsicInit::~VnMeAcqMgrAsicInit()
{
    m_stageTimer.Disarm();
    m_patchTimer.Disarm();
    m_router->UnRegisterAsicInit(this);
}

// m_revision indexes the names in enum order: 2 (kA1) gives "A1", and any value from 4 up gives
// "UNKNOWN".
const char* VnMeAcqMgrAsicInit::ChipName() const
{
    static const char* const kNames[] = {"FERRY", "A0", "A1", "KR5400_FPGA_8051_ECPU"};
    return m_revision < sizeof(kNames) / sizeof(kNames[0]) ? kNames[m_revision] : "UNKNOWN";
}

bool VnMeAcqMgrAsicInit::NeedsPatch(u32 rfType)
{
    // These are the four types that get the link-reset frame on entering "on".
    return rfType == 1 || rfType == 2 || rfType == 5 || rfType == 6;
}

// The machine has no queue of its own. Its timers post to the acquisition manager, which forwards
// them back only while it is in its own "off" state.
void VnMeAcqMgrAsicInit::Arm(VnTimer* timer, u8 sig, u32 ms)
{
    timer->FireIn(m_acqMgr, sig, 0, ms);
}

void VnMeAcqMgrAsicInit::SendShortFrame(u8 id)
{
    VnMeCmdPkt(id, VN_CMD_CLASS_REG, 1, m_asicIf).FinishShort(0);
}

void VnMeAcqMgrAsicInit::Fail()
{
    // Both timers are disarmed first so no later stage fires. The dead-chip event then goes to the
    // acquisition manager.
    m_stageTimer.Disarm();
    m_patchTimer.Disarm();
    const VnEvent dead = {AI2AM_ASIC_DEAD, 0};
    m_router->PostAi2Am(&dead);
    Tran(&Failed);
}

VnState VnMeAcqMgrAsicInit::Initial(QHsm* me, const VnEvent*)
{
    VnMeAcqMgrAsicInit* self = static_cast<VnMeAcqMgrAsicInit*>(me);
    // These flags and the rate (-1.0, as in the constructor) are reset only here. Entering "on"
    // clears a different set.
    self->m_startupSent = 0;
    self->m_idVerified = 0;
    self->m_capturePending = 0;
    self->m_refTimeRate = -1.0;
    me->InitTran(&Off);
    return 0;
}

VnState VnMeAcqMgrAsicInit::Off(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "off", e);
    VnMeAcqMgrAsicInit* self = static_cast<VnMeAcqMgrAsicInit*>(me);
    VnMeAsicIf* asicIf = self->m_asicIf;
    switch (e->sig)
    {
    // Entry, exit and heartbeats are consumed quietly while the chip is down.
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
    case AI2AM_HEARTBEAT:
        return 0;
    case ME2AS_START_ASIC:
        VnMeLog(kStageLevel, "INIT_STAGE A: Soft Reset of ASIC\n");
        // The reset step reuses AI2AI_PATCHLOADTIMER; in "on" the same signal asks for the patch
        // checksum instead.
        self->Arm(&self->m_stageTimer, AI2AI_PATCHLOADTIMER, kResetDelayMs);
        return 0;
    case AI2AI_PATCHLOADTIMER:
        asicIf->GetSender()->Enable();
        SendSync(asicIf);
        ResetEcpu(asicIf);
        self->Arm(&self->m_stageTimer, AI2AI_WAIT_FOR_ECPU_RESET, kResetSettleMs);
        return 0;
    case AI2AI_WAIT_FOR_ECPU_RESET:
    {
        // ResetEcpu has just disabled the sender and the router, so both are enabled again here,
        // the sender first, before the identification query.
        asicIf->GetSender()->Enable();
        SendSync(asicIf);
        VnMeAsicPcktRouter* router = asicIf->GetRouter();
        router->DropHeldBytes();
        router->ResetState();
        router->Enable();
        self->SendShortFrame(kIdQueryId);
        self->Arm(&self->m_stageTimer, VN_ME_SIG_LINK_WAIT, kLinkWaitMs);
        return 0;
    }
    case VN_ME_SIG_LINK_WAIT:
        // If no packet is waiting, the stage timer gets AI2AM_ASIC_DEAD, which the acquisition
        // manager reports 75 ms later. This path does not enter "failed".
        if (!asicIf->GetRouter()->Poll())
        {
            self->Arm(&self->m_stageTimer, AI2AM_ASIC_DEAD, kDeadDelayMs);
            return 0;
        }
        // The link-ready packet was held back: go on as if it had just come.
        [[fallthrough]];
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO:
        // Packets other than link-ready are ignored here. Link-ready starts the 200 ms settle
        // before "on".
        if (asicIf->GetRspPacket()->GetCode() == kCodeLinkReady)
        {
            self->Arm(&self->m_stageTimer, AI2AI_STARTUPTIMER, kLinkSettleMs);
        }
        return 0;
    case AI2AI_STARTUPTIMER:
        VnMeLog(kStageLevel,
                "INIT_STAGE B: Got Startup timer, ASIC is reset, continue with init.\n");
        me->Tran(&On);
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnMeAcqMgrAsicInit::On(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "on", e);
    VnMeAcqMgrAsicInit* self = static_cast<VnMeAcqMgrAsicInit*>(me);
    VnMeAsicIf* asicIf = self->m_asicIf;
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Only these three flags are cleared on each entry; m_idVerified and m_startupSent keep
        // what Initial set.
        self->m_romStageDone = 0;
        self->m_patchSumReceived = 0;
        self->m_heartbeatStarted = 0;
        asicIf->GetRouter()->ResetState();
        asicIf->GetSender()->ResetSequences();
        if (NeedsPatch(asicIf->GetConfig()->m_ulRfType))
        {
            self->SendShortFrame(kLinkResetId);
        }
        self->SendShortFrame(kIdQueryId);
        self->Arm(&self->m_stageTimer, AI2AI_STARTUPTIMER, kAnswerTimeoutMs);
        return 0;
    case Q_EXIT_SIG:
        return 0;
    // This is the 2000 ms answer deadline armed on entry; if it reaches "on", the bring-up fails.
    case AI2AI_STARTUPTIMER:
        VnMeLog(kStageLevel, "INIT_STAGE Error .. timed out waiting for response from ASIC\n");
        self->Fail();
        return 0;
    case AI2AI_PATCHLOADTIMER:
        VnMeLog(kStageLevel, "INIT_STAGE I: Requesting ECPU Patch Checksum\n");
        // The request covers m_patchSize, and the data-burst command follows on channel 0.
        // m_patchSumRequested marks the answer as outstanding.
        PatchChecksumCmd(0, self->m_patchSize, asicIf).SendOnChan0();
        DataBurstCmd(0, asicIf).SendOnChan0();
        self->m_patchSumRequested = 1;
        return 0;
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO:
    // Packets and heartbeats go on to the code dispatch below. A heartbeat is decoded from the
    // packet the interface currently holds.
    case AI2AM_HEARTBEAT:
        break;
    default:
        // Any other signal is left unhandled for the top state.
        return &QHsm::Top;
    }

    const u32 code = asicIf->GetRspPacket()->GetCode();
    if (code == kCodeLinkReady)
    {
        self->OnIdentification();
    }
    else if (code == kCodeChecksum)
    {
        self->OnChecksum();
    }
    else if (code >= kCodeTimeImageFirst && code <= kCodeTimeImageLast)
    {
        const VnMeRspPacket* rsp = asicIf->GetRspPacket();
        // The index is the code minus 0x2F17, so 0x2F19 stores at index 2, with the packet's word
        // count.
        asicIf->GetConfig()->StoreTimeWords(static_cast<u8>(code - kCodeTimeImageFirst),
                                            static_cast<u8>(rsp->GetWordCount()),
                                            rsp->GetWordPtr());
    }
    else if (code == kCodeRegister12)
    {
        self->OnRegister12();
    }
    else if (code == kCodeRefTimeCapture)
    {
        self->OnRefTimeCapture();
    }
    else if (code == kCodeHeartbeat)
    {
        self->OnHeartbeat();
    }
    else
    {
        // An unknown code is left unhandled, the same as the other signals above.
        return &QHsm::Top;
    }
    return 0;
}

// A bring-up that found a fault: it waits for the engine to be rebuilt and takes nothing more.
VnState VnMeAcqMgrAsicInit::Failed(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "failed", e);
    return &QHsm::Top;
}
