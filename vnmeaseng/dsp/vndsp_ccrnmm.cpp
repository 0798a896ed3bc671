// Code/carrier search machines: start around the window, the dwell cycle at 2.046 MHz (wide) and
// 5.115 MHz, the search-done decisions and mode 3 with its M3 measurement.
#include "vnmeaseng/dsp/vndsp_ccrnmm.h"

#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

const VnDspCcrCfg VnDspHacq::kCfg = {2, 1000, 1, VnDspCcrnmm::kModeHacq, 0};
const VnDspCcrCfg VnDspMacq::kCfg = {254, 5000, 0, VnDspCcrnmm::kModeMacq, 0};
const VnDspCcrCfg VnDspLacq::kCfg = {255, 30000, 0, VnDspCcrnmm::kModeLacq, 0};
const VnDspCcrCfg VnDspMchacq::kCfg = {254, 4000, 0, VnDspCcrnmm::kModeMchacq, 1};
const VnDspCcrCfg VnDspMchacqmicro::kCfg = {255, 30000, 0, VnDspCcrnmm::kModeMchacqmicro, 1};
const VnDspCcrCfg VnDspCacq::kCfg = {1, 100, 1, VnDspCcrnmm::kModeCacq, 0};

namespace
{
const VnLogLevel kMeasLevel = LOG_DEV06 + LOG_DEBUG; // 87
const u16 kPeriodMs = 500;                           // one report period
const u16 kTimeoutMs = 4000;              // (period + 300) x 5: no report within it ends the search
const f64 kHighRateTimeUncS = 1.0 / 9300; // a window this tight starts at 5.115 MHz
const u8 kStrongSnr = 7;                  // M1 SNR of a find
const u8 kMarginalSnr = 5;                // M1 SNR worth a second pass or a Lacq report
const u8 kMicroSnr = 6;                   // the micro search's find
const u8 kM1StatusFound = 4;              // M1 status of a dwell that goes on
const u8 kLacqFirstFixSetup = 30;         // set-up bits 16-22: Lacq in the first-fix window
const u8 kMicroSetup = 5;                 //   the micro search
const u8 kDefaultSetup = 7;               //   the others
const u8 kCorrCfgBits = 5;                // set-up bits 24-26 with the correlator word
const u8 kBitMsGps = 20;                  // data-bit length in ms
const u8 kBitMsSbas = 2;
const f64 kBitsPerSecond = 50.0;      // GPS data bits
const u16 kM3Samples = 2112;          // samples behind one M3 report
const f32 kM3WeakDbm = -148.0f;       // weaker M3 results give no measurement
const f32 kM3DopplerUncScale = 5e-9f; // Doppler-ratio uncertainty x power
const f32 kM3CodeUncScale = 1e-7f;    // code uncertainty x M1 SNR
const u32 kM3Kind = 5;

// Coherent length per code: SBAS (the same with and without bit timing but for the 2 ms
// option), GPS without and with bit timing.
struct CohRow
{
    u8 code;
    u8 sbas;
    u8 gps;
    u8 gpsBitTiming;
};
const CohRow kCohRows[] = {{255, 1, 19, 20}, {254, 1, 6, 5}, {2, 1, 2, 2}, {1, 1, 1, 1}};

VnDspCcrnmm* Self(QHsm* me)
{
    return static_cast<VnDspCcrnmm*>(me);
}
} // namespace

VnDspCcrnmm::VnDspCcrnmm(const VnDspArgs& a, const VnDspCcrCfg& cfg, u8 altScan)
    : VnDspBase(a, 0, altScan), m_usDwellMs(cfg.dwellMs), m_usSumCount(0), m_bCorrCfg(cfg.corrCfg),
      m_bFreqOffset(cfg.freqOffset), m_bMode3(0), m_bWideDone(0), m_fM1Snr(0.0f),
      m_dFreqOffset(0.0), m_ucCohCode(cfg.cohCode), m_bChipVerdict(0), m_ucReprograms(0)
{
    m_ulDspMode = cfg.dspMode;
    m_ucCohMs = cfg.cohCode;
    m_ucSnr = 0;
    Launch(&Initial);
}

u8 VnDspCcrnmm::ResolveCohMs(u8 cohCode, bool sbas, bool bitTiming)
{
    for (const CohRow& row : kCohRows)
    {
        if (row.code == cohCode)
        {
            if (sbas)
            {
                return row.code != 1 && bitTiming ? 2 : row.sbas;
            }
            return bitTiming ? row.gpsBitTiming : row.gps;
        }
    }
    return cohCode ? cohCode : 1; // a plain length in ms
}

// ---- Start -------------------------------------------------------------------------------------

void VnDspCcrnmm::Begin()
{
    m_usPeriodMs = kPeriodMs;
    StartChanTimer(kTimeoutMs);
    u32 request = VNME_WINREQ_PLAIN;
    if (m_ulDspMode == kModeMchacq)
    {
        request = VNME_WINREQ_OFFSET1;
    }
    else if (m_ulDspMode == kModeMchacqmicro)
    {
        request = VNME_WINREQ_OFFSET2;
    }
    VnMeAcqWindow w;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, &w, request);
    m_bOptA = (w.flags & kBitTimingFlag) ? 1 : 0;
    f64 t = m_dTimeStampSecs;
    if (!m_bWideDone)
    {
        m_bHighRate = w.timeUnc <= kHighRateTimeUncS;
        t = w.codeEpochS;
    }
    else
    {
        m_bHighRate = 1;
    }
    m_dFreqOffset = m_bFreqOffset ? w.offset : 0.0;
    StartCcr(t, w.doppler + m_dFreqOffset);
    LogDspStart(w, 0);
}

void VnDspCcrnmm::StartCcr(f64 t, f64 r)
{
    VnMeLog(kTraceLevel, "VnDspCcrnmm:: %.10f  %.10f \n", t, r * VN_PE_SPEED_OF_LIGHT);
    const u8 c = ResolveCohMs(m_ucCohCode, m_bSbas, m_bOptA);
    m_ucCohMs = c;
    m_usSumCount = static_cast<u16>(m_usDwellMs / c);
    if (m_bHighRate)
    {
        ProgramWideChan(c, m_usSumCount, r);
    }
    else
    {
        ProgramSrchChan(c, m_usSumCount, r);
    }
    SendCcrSetup();
    const u8 channel = static_cast<u8>(m_cChanNum);
    SendBitTimingByte();
    if (m_bOptA)
    {
        f64 whole = 0.0;
        const f64 frac = std::modf(t * kBitsPerSecond, &whole);
        const u8 k = static_cast<u8>(std::floor(std::fabs(frac) * kBitMsGps)) % kBitMsGps;
        TriggerCmd(t, k, 2, m_pAsicIf).SendTimed(channel);
    }
    else
    {
        TriggerCmd(t, 1, m_pAsicIf).SendTimed(channel);
    }
}

void VnDspCcrnmm::SendCcrSetup()
{
    const u8 c = m_ucCohMs;
    CcrSetupCmd cmd(m_pAsicIf);
    cmd.SetLow16(static_cast<u16>(m_usPeriodMs / c));
    u8 setup = kDefaultSetup;
    if (m_ulDspMode == kModeLacq && IsFirstFix())
    {
        setup = kLacqFirstFixSetup;
    }
    else if (m_ulDspMode == kModeMchacqmicro)
    {
        setup = kMicroSetup;
    }
    cmd.SetByte16(setup);
    if (m_bCorrCfg)
    {
        cmd.SetBits24(kCorrCfgBits);
        cmd.SetBit23(!m_bOptA);
        cmd.SetBit27(0);
        cmd.AppendWord(VnDspMath::CorrCfgWord(m_bOptA, c, m_bSbas ? kBitMsSbas : kBitMsGps));
    }
    cmd.SendAwaitResponse(static_cast<u8>(m_cChanNum));
}

// ---- Dwell cycle -------------------------------------------------------------------------------

void VnDspCcrnmm::ArmDwell()
{
    ArmRpts();
    Expect(VN_DSP_RPT_MINICV | VN_DSP_RPT_REGS | VN_DSP_RPT_M1);
}

void VnDspCcrnmm::ReportM1IfStrong()
{
    if (m_ucSnr >= kStrongSnr || (m_ucSnr == kMicroSnr && m_ulDspMode == kModeMchacqmicro))
    {
        m_bHighRate ? ReportM1Zoom(m_bOptA) : ReportM1Normal(m_bOptA);
    }
}

void VnDspCcrnmm::ReportM1Lacq()
{
    if (m_ucSnr >= kMarginalSnr && m_ulDspMode == kModeLacq)
    {
        m_bHighRate ? ReportM1Zoom(m_bOptA) : ReportM1Normal(m_bOptA);
    }
}

void VnDspCcrnmm::EndOfDwell()
{
    if (AllRptsIn())
    {
        StartChanTimer(kTimeoutMs);
        ReportM1IfStrong();
        ArmDwell();
    }
}

void VnDspCcrnmm::SearchDone(bool wide)
{
    const u8 s = m_ucSnr;
    const bool marginal = s >= kMarginalSnr && s < kStrongSnr;
    if (s >= kStrongSnr || (wide && s == kMicroSnr && m_ulDspMode == kModeMchacqmicro))
    {
        SignalSo(DSP2SO_M1EGY);
    }
    else if (marginal && m_ulDspMode == kModeLacq)
    {
        ReportM1Lacq();
        SignalSo(DSP2SO_M1EGY);
    }
    else if (!wide || m_ulDspMode == kModeMchacq || m_ulDspMode == kModeMchacqmicro)
    {
        EndNoEnergy(&CcrWaitHereToBeKilled);
    }
    else if (s < kMarginalSnr)
    {
        m_bChipVerdict = 1; // nothing follows: the time-out reports it
    }
    else
    {
        // A marginal find at 2.046 MHz: a second pass at 5.115 MHz around the chip's code.
        m_dTimeStampSecs += static_cast<f64>(m_usCodeReg) / SampleRateHz();
        Tran(&CcrProgram);
    }
}

// A time-out before the chip's verdict can only be the line's: the search starts over from the
// window (a new set-up also restarts the channel's numbering in the router), a bounded number of
// times. After the verdict or the last try it is no energy; mode 3 then parks.
void VnDspCcrnmm::ChanTimeout(bool park)
{
    if (!m_bChipVerdict && m_ucReprograms < kMaxReprograms)
    {
        ++m_ucReprograms;
        VnMeLog(kTraceLevel, "VnDspCcrnmm::ChanTimeout channel0 %d, SvId %d, programmed again %d\n",
                static_cast<int>(m_cChanNum), static_cast<int>(m_ucSvId),
                static_cast<int>(m_ucReprograms));
        m_bWideDone = 0;
        m_bMode3 = 0;
        m_ucSnr = 0;
        Tran(&CcrProgram);
        return;
    }
    if (park)
    {
        EndNoEnergy(&CcrWaitHereToBeKilled);
    }
    else
    {
        ReportNoEnergy();
    }
}

// ---- Packet tables -----------------------------------------------------------------------------

namespace
{
VnDspCcrnmm* Ccr(VnDspBase* me)
{
    return static_cast<VnDspCcrnmm*>(me);
}
} // namespace

const VnDspPktRow VnDspCcrnmm::kProgramRows[] = {
    {VN_DSP_PKT_TRIGGER,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         me->ProcessTrigger(p);
         me->Tran(me->m_bHighRate ? &CcrRunnning : &CcrRunnningWide);
     }},
};

bool VnDspCcrnmm::IsWide()
{
    return IsIn(&CcrRunnningWide);
}

// The dwell states: a trigger after a strong dwell starts mode 3, else the search ends (the
// 5.115 MHz pass also needs its dwell's code register); each pass reads its own mini vector.
const VnDspPktRow VnDspCcrnmm::kDwellRows[] = {
    {VN_DSP_PKT_TRIGGER,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         if (me->m_ucSnr >= kStrongSnr && (Ccr(me)->IsWide() || me->m_bCodeRegOk))
         {
             me->ProcessTrigger(p);
             me->Tran(&CcrMode3);
         }
         else
         {
             me->EndIdleNoEnergy(&CcrWaitHereToBeKilled);
         }
     }},
    {VN_DSP_PKT_M1,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         if (me->ProcessSNR(p) != kM1StatusFound)
         {
             me->EndIdleNoEnergy(&CcrWaitHereToBeKilled);
         }
     }},
    {VN_DSP_PKT_SEARCH_DONE,
     [](VnDspBase* me, const VnMeRspPacket&) { Ccr(me)->SearchDone(Ccr(me)->IsWide()); }},
    {VN_DSP_PKT_MINICV_NORMAL,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         if (Ccr(me)->IsWide())
         {
             me->Egy0MiniCvNormal(p);
         }
     }},
    {VN_DSP_PKT_MINICV_ZOOM,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         if (!Ccr(me)->IsWide())
         {
             me->Egy0MiniCvZoom(p);
         }
     }},
    {VN_DSP_PKT_REGS, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessRegs(p); }},
};

const VnDspPktRow VnDspCcrnmm::kMode3Rows[] = {
    {VN_DSP_PKT_TRIGGER, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessTrigger(p); }},
    {VN_DSP_PKT_PACKED_CORVEC,
     [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessPackedCorVec(p, 0); }},
    {VN_DSP_PKT_M3, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessHssFreq(p); }},
};

// ---- States ------------------------------------------------------------------------------------

VnState VnDspCcrnmm::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&CcrProgram);
    return 0;
}

VnState VnDspCcrnmm::CcrProgram(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "CcrProgram", e);
    VnDspCcrnmm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->Begin();
        return 0;
    case DSP2DSP_CHAN_TIMEOUT:
        self->ChanTimeout(false);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        self->RunPacket(kProgramRows);
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnDspCcrnmm::CcrRunnningWide(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "CcrRunnningWide", e);
    return Dwell(me, e, true);
}

VnState VnDspCcrnmm::CcrRunnning(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "CcrRunnning", e);
    return Dwell(me, e, false);
}

// The two dwell states differ in their mini vector, their trigger condition and their entry.
VnState VnDspCcrnmm::Dwell(QHsm* me, const VnEvent* e, bool wide)
{
    VnDspCcrnmm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->StartChanTimer(kTimeoutMs);
        self->ArmDwell();
        if (wide)
        {
            self->m_bWideDone = 1;
            self->m_ucSnr = 0;
        }
        else
        {
            self->m_bCodeRegOk = 0;
        }
        return 0;
    case DSP2DSP_CHAN_TIMEOUT:
        self->ChanTimeout(false);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        break;
    default:
        return &QHsm::Top;
    }
    self->RunPacket(kDwellRows);
    if (self->Packet().GetCode() != VN_DSP_PKT_TRIGGER)
    {
        self->EndOfDwell();
    }
    return 0;
}

VnState VnDspCcrnmm::CcrMode3(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "CcrMode3", e);
    VnDspCcrnmm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->StartChanTimer(kTimeoutMs);
        self->ArmRpts();
        self->Expect(VN_DSP_RPT_PACKED | VN_DSP_RPT_M3);
        self->m_bHighRate = 1;
        self->m_bMode3 = 1;
        self->m_fM1Snr = self->m_ucSnr;
        if (self->m_usNcCount != 0)
        {
            self->m_fM1Snr *= std::sqrt(1.0f / self->m_usNcCount);
        }
        return 0;
    case DSP2DSP_CHAN_TIMEOUT:
        self->ChanTimeout(true);
        return 0;
    case VN_DSP_SIG_SETUP_ANSWER: // the set-up answer counts as a packet
    case AI2DSP_GOT_PACKET_SEQ_OK:
        break;
    default:
        return &QHsm::Top;
    }
    self->RunPacket(kMode3Rows);
    if (self->Packet().GetCode() != VN_DSP_PKT_TRIGGER && self->AllRptsIn())
    {
        self->ReportM3();
        me->Tran(&CcrWaitHereToBeKilled);
    }
    return 0;
}

VnState VnDspCcrnmm::CcrWaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "CcrWaitHereToBeKilled");
}

// ---- M3 measurement ----------------------------------------------------------------------------

void VnDspCcrnmm::ReportM3()
{
    VnMeSigMeas m;
    NewMeas(&m);
    m.kind = kM3Kind;
    const u8 n = m_ucTrigNib;
    const u8 c = m_ucCohMs;
    u8 answer = DSP2SO_FREQ_BIT_NO;
    // Without the carrier register or without vector values there is nothing to measure with.
    if (RegsReadBack("ReportM3", false) && n != 0 && c != 0)
    {
        const f32 q = M3Power(c, static_cast<u16>(kM3Samples / n), 1, 1);
        const f32 s = VnDspMath::PowerToDbm(q, c);
        const f32 m1 = std::sqrt(static_cast<f32>(kM3Samples) / n) * m_fM1Snr;
        m.strength = s;
        VnMeLog(kMeasLevel,
                "VnDspCcrnmm::ReportM3 channel0 %d, Prn %d, SS=%fdBm, M3Snr=%f M1Snr=%f\n",
                static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn), static_cast<double>(s),
                static_cast<double>(q), static_cast<double>(m1));
        if (s >= kM3WeakDbm && q > 0.0f)
        {
            m.timeTag = m_dTimeStampSecs;
            m.peakOffset = CentredPeak(m_fPeakFit, n) / SampleRateHz();
            m.flags = VNME_SIG_SS | VNME_SIG_TMT | VNME_SIG_DOP;
            if (m1 > 0.0f) // no M1 SNR: the code time's uncertainty stays unknown
            {
                m.peakOffsetUnc = kM3CodeUncScale / m1;
                m.flags |= VNME_SIG_PK;
            }
            m.doppler = M3DopplerHz(m_otHssRpt.m_ulFreq, 1000.0 / c) / VN_L1_HZ;
            m.dopplerUnc = kM3DopplerUncScale / q;
            if (m_bOptA)
            {
                m.flags |= VNME_SIG_BL;
            }
            HandOver(&m, false);
            answer = m_bOptA ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO;
        }
    }
    SignalSo(answer);
}
