// Channel machine base: construction and destruction order, reports to the search object and the
// acquisition manager, the packet front, the hand-over of a measurement and the log records.
#include "vnmeaseng/dsp/vndsp_base.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/dsp/vndsp_thresh.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const f64 kTwo25 = 33554432.0; // the M3 range-rate word's scale 2^25
} // namespace

// The machine id is VN_SMID_DSP_FIRST plus the channel. Null start options make both option words
// 0, and the trigger time starts at -1.
VnDspBase::VnDspBase(const VnDspArgs& a, u8 group, u8 altScan)
    : VnActive(static_cast<VnSmId>(VN_SMID_DSP_FIRST + a.channel), kTraceLevel), m_ulDspMode(0),
      m_cChanNum(static_cast<i8>(a.channel)), m_ucSvId(a.svId), m_ucGroup(group),
      m_cSoIdx(static_cast<i8>(a.soSlot)), m_otChanTimer(), m_pfThresh(VnDspThreshFor(a.svId)),
      m_pEvtRtr(a.router), m_aotQueue(), m_pWinMgr(a.winMgr), m_pMsmtMgr(a.msmtMgr),
      m_pAsicIf(a.asicIf), m_bChanPrgd(0), m_bTrigB20(0), m_bTrigB28(0), m_bFirstTiming(0),
      m_bHighRate(0), m_bSrchPrgd(0), m_bSbas(0), m_bCarrRegOk(0), m_bCodeRegOk(0),
      m_bCountRegOk(0), m_bOptA(0), m_bOptB(0), m_bOptC(0), m_bTrigRcvd(0),
      m_bAltScan(altScan ? 1 : 0), m_bRegistered(0), m_dTrigTimeSecs(-1.0), m_dTimeStampSecs(0.0),
      m_dTimeAdjSecs(0.0), m_dCarrCycles(0.0), m_dPhase(0.0), m_fPeakFit(0.0f), m_ucCohMs(0),
      m_ucSnr(0), m_ucCodeFrac(0), m_ucTrigNib(0), m_usCodeReg(0), m_usNcCount(0), m_usRptMask(0),
      m_usPeriodMs(0), m_ulMsCount(0), m_lCarrNco(0), m_ulCodeNco(0), m_ulTick(0),
      m_ulDspFlags(a.startOpts ? a.startOpts[0] : 0u),
      m_ulDspParam(a.startOpts ? a.startOpts[1] : 0u), m_otHssRpt(), m_ucPrn(kNoPrn),
      m_usMissingRegs(0)
{
    m_bSbas = a.svId >= kFirstSbas && a.svId <= kLastSbas;
    // PRN: ids 1..32 keep their value, and SBAS ids 33..51 add 87 (33 becomes 120). Any other id,
    // 0 included, keeps kNoPrn.
    if (a.svId >= 1 && a.svId < kFirstSbas)
    {
        m_ucPrn = a.svId;
    }
    else if (m_bSbas)
    {
        m_ucPrn = static_cast<u8>(a.svId + kSbasPrnOffset);
    }
}

// The initial state is set before Start, and the router gets the channel only once the machine
// runs. m_bRegistered lets the destructor unregister only what was registered.
void VnDspBase::Launch(VnStateHandler initial)
{
    SetInitial(initial);
    Start(static_cast<u8>(m_cChanNum), m_aotQueue, kQueueLength, 0);
    m_pEvtRtr->RegisterChannel(this, static_cast<u8>(m_cChanNum));
    m_bRegistered = 1;
}

VnDspBase::~VnDspBase()
{
    // The end record is written first, while every field still holds its value. The channel then
    // leaves its group, with the group command sent only when the configuration changed. It is
    // idled with its answer awaited before the timer is disarmed and the router forgets it.
    LogDspEnd();
    const u32 groups = Cfg()->SetGroup(static_cast<u8>(m_cChanNum), 0);
    if (groups != VnMeAsicCfg::kNoChange)
    {
        GroupCmd(groups, m_pAsicIf).SendOnChan0();
    }
    IdleChanCmd(m_pAsicIf).SendAwaitResponse(static_cast<u8>(m_cChanNum));
    m_otChanTimer.Disarm();
    if (m_bRegistered)
    {
        m_pEvtRtr->UnRegisterChannel(this, static_cast<u8>(m_cChanNum));
        m_bRegistered = 0;
    }
}

// ---- Group, timer, reports ---------------------------------------------------------------------

void VnDspBase::AssignGroup()
{
    // Any pending reports are forgotten when the group is assigned, so the caller must arm again.
    m_usRptMask = 0;
    const u32 groups = Cfg()->SetGroup(static_cast<u8>(m_cChanNum), m_ucGroup);
    if (groups != VnMeAsicCfg::kNoChange)
    {
        GroupCmd(groups, m_pAsicIf).SendOnChan0();
    }
}

void VnDspBase::StartChanTimer(u16 ms)
{
    // When the timer fires, DSP2DSP_CHAN_TIMEOUT is posted to this machine, and RunPeriodState
    // answers it by ending with no energy.
    m_otChanTimer.FireIn(this, DSP2DSP_CHAN_TIMEOUT, 0, ms);
}

void VnDspBase::SendIdle()
{
    IdleChanCmd(m_pAsicIf).SendAwaitResponse(static_cast<u8>(m_cChanNum));
}

void VnDspBase::PostToSo(u8 sig, u8 param)
{
    const VnEvent e = {sig, param};
    // Posted to the router slot of the owning search object.
    m_pEvtRtr->PostDsp2So(static_cast<u8>(m_cSoIdx), &e);
}

void VnDspBase::ReportNoEnergy()
{
    PostToSo(DSP2SO_NOEGYFOUND, m_ucSvId);
    VnMeLog(kTraceLevel, "VnDspBase::ReportNoEnergy channel0 %d, SvId %d \n",
            static_cast<int>(m_cChanNum), static_cast<int>(m_ucSvId));
}

void VnDspBase::ReportEnergyFound(u8 code)
{
    // The acquisition manager's event carries the search object's slot, not the satellite. The
    // power code goes to the search object only when it is not kNoCode.
    const VnEvent e = {DSP2AM_EGYFOUND, static_cast<u8>(m_cSoIdx)};
    m_pEvtRtr->PostDsp2Am(&e);
    if (code != kNoCode)
    {
        PostToSo(AM2SO_PWROK, code);
    }
}

void VnDspBase::SignalSo(u8 sig, u8 param)
{
    PostToSo(sig, param);
}

void VnDspBase::ReportSeqError()
{
    PostToSo(DSP2SO_SEQ_ERROR, 0);
}

void VnDspBase::EndNoEnergy(VnStateHandler park)
{
    ReportNoEnergy();
    Tran(park);
}

void VnDspBase::EndIdleNoEnergy(VnStateHandler park)
{
    SendIdle();
    EndNoEnergy(park);
}

bool VnDspBase::AllRptsIn()
{
    // True only when the mask is exactly armed. 0x5 (armed plus M3) waits; after
    // Got(VN_DSP_RPT_M3) it is 0x1 and the call answers true. A mask of 0, never armed, answers
    // false.
    if (m_usRptMask != VN_DSP_RPT_ARMED)
    {
        return false;
    }
    // Clearing the mask means a second call answers false until ArmRpts runs again.
    m_usRptMask = 0;
    return true;
}

bool VnDspBase::IsFirstFix() const
{
    return m_pMsmtMgr->IsFirstFix();
}

f64 VnDspBase::WinEpochTime(const VnMeAcqWindow& w)
{
    return w.codeEpochS;
}

// ---- Shared shape ------------------------------------------------------------------------------

const VnMeRspPacket& VnDspBase::Packet() const
{
    return *m_pAsicIf->GetRspPacket();
}

bool VnDspBase::RunPacket(const VnDspPktRow* rows, u8 count)
{
    const VnMeRspPacket& p = Packet();
    p.LogRspPacket();
    // The packet is logged whether or not a row matches. The first row with its code runs, so a
    // duplicate code later in the table is never reached.
    for (u8 i = 0; i < count; ++i)
    {
        if (rows[i].code == p.GetCode())
        {
            rows[i].handle(this, p);
            return true;
        }
    }
    return false;
}

VnState VnDspBase::Park(QHsm* me, const VnEvent* e, const char* name)
{
    VnMeTraceState(me, name, e);
    // Entry and exit are handled here; every other signal answers the top state.
    return e->sig == Q_ENTRY_SIG || e->sig == Q_EXIT_SIG ? VnState(0) : VnState(&QHsm::Top);
}

VnState VnDspBase::RunPeriodState(QHsm* me, const VnEvent* e, const PeriodState& s)
{
    VnMeTraceState(me, s.name, e);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        s.begin(me);
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case DSP2DSP_CHAN_TIMEOUT:
        static_cast<VnDspBase*>(me)->EndNoEnergy(s.park);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        // TakePeriodPacket handles a trigger itself and answers null, so only other packets reach
        // onReport.
        if (const VnMeRspPacket* p =
                static_cast<VnDspBase*>(me)->TakePeriodPacket(s.expect, s.timeoutMs))
        {
            s.onReport(me, *p);
        }
        return 0;
    case VN_DSP_SIG_SETUP_ANSWER:
        // Set-up answers are consumed only by machines that wait for them. Otherwise the signal
        // goes to the top state like any other.
        if (s.takesSetupAnswer)
        {
            return 0;
        }
        break;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnDspBase::WaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "WaitHereToBeKilled");
}

void VnDspBase::NewMeas(VnMeSigMeas* m) const
{
    // The record is reset with no satellite, then given this channel's satellite, group and
    // channel.
    VnMeMsmtMgr::InitSigMeas(m, VnMeMsmtMgr::kNoSv);
    m->svId = m_ucSvId;
    m->group = m_ucGroup;
    m->channel = static_cast<u8>(m_cChanNum);
}

bool VnDspBase::HandOver(VnMeSigMeas* m, bool allowAlt, bool reportEnergy)
{
    // A measurement with both flag words 0 is neither handed over nor reported as energy.
    if (m->flags == 0 && m->flagsHigh == 0)
    {
        return false;
    }
    // Alternate-scan input is used only when the caller allows it and the channel scans; otherwise
    // the measurement goes to the regular input.
    if (allowAlt && m_bAltScan)
    {
        m_pMsmtMgr->AddAltScanMeas(m);
    }
    else
    {
        m_pMsmtMgr->AddSigMeas(*m);
    }
    if (reportEnergy)
    {
        ReportEnergyFound(kNoCode);
    }
    return true;
}

f32 VnDspBase::M3Power(u8 cohMs, u16 a, u8 b, u8 flag) const
{
    return VnDspMath::NormPower(Plan(), m_otHssRpt.m_fA, cohMs, a, b, flag);
}

f64 VnDspBase::M3DopplerHz(u32 rangeRateWord, f64 scale) const
{
    // The range-rate word is read as signed 32-bit: 0xFFFFFFFF is -1, which gives the NCO Doppler
    // minus scale / 2^25 Hz.
    return VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco) +
           static_cast<i32>(rangeRateWord) * scale / kTwo25;
}

f32 VnDspBase::CentredPeak(f32 position, u8 n) const
{
    // n / 2 is integer division, so with n = 7 a fitted position of 4.5 becomes 1.5.
    return m_bTrigB28 ? position - static_cast<f32>(n / 2) : position;
}

VnDspFreqPlan VnDspBase::Plan() const
{
    VnDspFreqPlan plan;
    // The plan is read from the chip configuration on each call.
    Cfg()->GetFreqPlan(&plan);
    return plan;
}

VnMeAsicCfg* VnDspBase::Cfg() const
{
    return m_pAsicIf->GetConfig();
}

bool VnDspBase::IsRfFlagA() const
{
    const u32 rf = Cfg()->m_ulRfType;
    // Inclusive range: types 4, 5 and 6.
    return rf >= 4 && rf <= 6;
}

// ---- Log records -------------------------------------------------------------------------------

void VnDspBase::LogDspStart(const VnMeAcqWindow& w, u8 withOffset) const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord r(VN_SLOG_DS, VN_DSP_START_VERSION);
    r.PutU8(m_ucSvId);
    r.PutI8(m_cChanNum);
    r.PutU8(static_cast<u8>(m_ulDspMode));
    r.PutU8(m_bHighRate);
    r.PutU8(m_ucCohMs);
    r.PutU8(m_bAltScan);
    r.PutF64(WinEpochTime(w));
    r.PutF64(w.doppler);
    // The offset field is present only when withOffset is nonzero, so the record's length depends
    // on it.
    if (withOffset)
    {
        r.PutF32(w.offset);
    }
    r.PutSet(VnSet::FromWords(w.flags, w.flagsHigh));
    r.Emit(0);
}

void VnDspBase::LogDspEnd() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord r(VN_SLOG_DF, VN_DSP_END_VERSION);
    r.PutU8(m_ucSvId);
    r.PutSet(VnSet::FromWords(m_bAltScan, 0));
    r.PutI8(m_cChanNum);
    r.Emit(0);
}

void VnDspBase::LogDspEvent(u8 value) const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord r(VN_SLOG_DW, VN_DSP_EVENT_VERSION);
    r.PutU8(m_ucPrn);
    r.PutI8(m_cChanNum);
    // The value is written as a signed byte, so values above 127 become negative.
    r.PutI8(static_cast<i8>(value));
    r.Emit(0);
}
