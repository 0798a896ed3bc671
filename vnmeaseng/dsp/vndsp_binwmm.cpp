// Frequency-bin search machines: the coarse search, the mode-1 dwells, mode 3, the two WAAS
// steps, and the Lssbin, mode-3 and WAAS measurements.
#include "vnmeaseng/dsp/vndsp_binwmm.h"

#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

// Module tag passed to VN_ASSERT.
static const char kModule[] = "vndsp_binwmm";

namespace
{
const VnLogLevel kMeasLevel = LOG_DEV06 + LOG_DEBUG; // 87
const u16 kRefineTimeoutMs = 3000; // on entering a refinement step; also added to the dwell
const u32 kEngineOf[] = {0, 0, 0, 0, 1, 2, 3}; // search engine by bin mode 1..6
const u8 kBinsInRange = 16;                    // a best bin at or past it ends the search
const u8 kRange1Status = 0;                    // M1 status expected in range 1
const u8 kRange2Status = 1;                    // in range 2
const u8 kM1MinSnr = 6;                        // a dwell above it gives an M1 measurement

// High-sensitivity set-up of the WAAS steps: {vector length, 0 or the length, 0, 419, 0x81}.
const u16 kWaasSamples = 419;
const u32 kWaasSetupWord = 0x81;
const u16 kMode3Samples = 420; // samples behind one mode-3 M3 report

// Measurement constants.
const f32 kBinDopplerUncFactor = 0.625f; // Doppler uncertainty in bin steps
// Code-time uncertainty of the Lssbin measurement, whose peak offset is always 0.
const f32 kLssCodeUncS = 2.4437927e-07f;
const f32 kStrongDbm = -142.0f; // the M3 frequency word is usable
const f32 kUsableDbm = -148.0f; // the coarse word is; below it the bin centre
// Doppler uncertainty used when ReportMode3 takes the coarse maximum's word.
const f64 kCoarseDopplerUnc = 9.99999993922529e-09;
const f32 kM3DopplerUncScale = 5e-9f;
const f32 kM3CodeUncScale = 1e-7f;
const u16 kGridPeakMin = 4;      // a 2-D bit peak holding all energy must reach it
const f32 kWeakContrast = 1.35f; // peak-ratio bit edge
const f32 kWeakPeak = 101612.59f;
const f32 kStrongContrast = 1.475f; // ... with navigation-bit alignment
const f32 kStrongPeak = 279434.66f;
const u8 kBitMs = 20;
const f64 kOneMs = 0.001;

// The state functions are only ever entered for a VnDspBinwmm, so the downcast from QHsm holds.
VnDspBinwmm* Self(QHsm* me)
{
    return static_cast<VnDspBinwmm*>(me);
}

// Milliseconds from a bit-peak index to the next 20 ms bit edge. Index 5 gives 15, index 0 gives
// 0, and index 25 gives 15.
u8 EdgeMs(u8 index)
{
    return static_cast<u8>((kBitMs - index % kBitMs) % kBitMs);
}
} // namespace

// m_ulBinMode keeps the mode as given, while m_ulDspMode is 0 for a mode outside
// kModeSlow500..kModeScan. Launch then enters Initial, which leads straight into the coarse
// search.
VnDspBinwmm::VnDspBinwmm(const VnDspArgs& a, u32 binMode, u8 altScan)
    : VnDspBase(a, 0, altScan), m_ulBinMode(binMode), m_otPeakRatio(), m_ucBitPeakIdx(0),
      m_usBitPeakVal(0), m_bBitPeakAll(0), m_ulCoarseWord(0), m_lBinStep(0), m_usSrchNcCount(0),
      m_usDwellMs(0), m_ucBestBin(0), m_bTrigSeen(0), m_ucBestSnr(0), m_fBinStep(0.0f),
      m_otHssRpt1(), m_fPeakFit1(0.0f)
{
    m_ulDspMode = binMode >= kModeSlow500 && binMode <= kModeScan ? binMode : 0;
    m_bHighRate = 0;
    Launch(&Initial);
}

// Bins alternate around the centre, odd ones above and even ones below: 0→0, 1→+1, 2→-1, 3→+2,
// 4→-2.
i32 VnDspBinwmm::BinOffset(u8 bin)
{
    return (bin & 1) ? (bin + 1) / 2 : -(bin / 2);
}

u32 VnDspBinwmm::EngineOf(u32 binMode)
{
    VN_ASSERT(kModule, binMode >= kModeSlow500 && binMode <= kModeScan);
    // If the assert does not stop execution, a mode above kModeScan falls back to index 0, that
    // is, engine 0.
    return kEngineOf[binMode <= kModeScan ? binMode : 0];
}

u16 VnDspBinwmm::DwellTimeout() const
{
    // The dwell returned by ProgramSrchMode plus 3000 ms. The sum is cast to u16, so a dwell above
    // 62535 ms wraps around.
    return static_cast<u16>(m_usDwellMs + kRefineTimeoutMs);
}

// ---- Coarse search -----------------------------------------------------------------------------

void VnDspBinwmm::StartCoarse()
{
    const u32 engine = EngineOf(m_ulBinMode);
    // The trigger flag and best SNR are cleared, but m_ucBestBin is kept. A repeated coarse search
    // therefore starts from the best bin of the previous one, which goes into rec below.
    m_bTrigSeen = 0;
    m_ucBestSnr = 0;
    u32 coh = 0;
    u32 flag = 0;
    u32 binStep = 0;
    u32 count = 0;
    // ProgramSrchMode fills in the coherent time, flag, bin step and count, and returns the dwell
    // time, which is truncated to whole milliseconds.
    const f32 dwell =
        Cfg()->ProgramSrchMode(engine, m_ulBinMode, m_pAsicIf, &coh, &flag, &binStep, &count);
    m_ucCohMs = static_cast<u8>(coh);
    m_lBinStep = static_cast<i32>(binStep);
    m_usSrchNcCount = static_cast<u16>(count);
    m_usDwellMs = static_cast<u16>(dwell);

    VnMeAcqWindow w;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, &w, VNME_WINREQ_PLAIN);
    const VnDspFreqPlan plan = Plan();
    // The search is centred on the carrier NCO word for the window's Doppler.
    m_lCarrNco = static_cast<i32>(VnDspMath::CarrNcoWord(plan, w.doppler));
    // The bin step is in 1/256 NCO units, as in ReportLssbin. Dividing by the plan's NCO scale
    // converts it into the unit ReportLssbin and ReportMode3 scale into a Doppler uncertainty.
    m_fBinStep = static_cast<f32>(m_lBinStep / (plan.m_dCarrNcoScale * 256.0));

    const VnMeBinSrchRec rec = {m_ucSvId, 0, static_cast<u8>(engine), m_ucBestBin,
                                static_cast<u32>(m_lCarrNco)};
    BinSrchCmd(rec, m_pAsicIf).SendAwaitResponse(static_cast<u8>(m_cChanNum));
    LogDspStart(w, 0);
    m_bHighRate = 0;
    m_bOptA = 0;
    SendBitTimingByte();
    StartChanTimer(DwellTimeout());
    // With the channel marked not programmed, ProcessTrigger skips its code-phase advance for the
    // search triggers.
    m_bChanPrgd = 0;
}

// ---- States ------------------------------------------------------------------------------------

VnState VnDspBinwmm::Initial(QHsm* me, const VnEvent*)
{
    // The first coarse search starts from bin 0 with no best SNR.
    Self(me)->m_ucBestBin = 0;
    Self(me)->m_ucBestSnr = 0;
    me->InitTran(&Coarse);
    return 0;
}

// Parent of every state. A channel timeout ends the search with no energy, and a packet sequence
// error is reported. Any other signal goes up to Top.
VnState VnDspBinwmm::Running(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "running", e);
    switch (e->sig)
    {
    case DSP2DSP_CHAN_TIMEOUT:
        Self(me)->EndNoEnergy(&WaitHereToBeKilled);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        Self(me)->ReportSeqError();
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

namespace
{
VnDspBinwmm* Bin(VnDspBase* me)
{
    return static_cast<VnDspBinwmm*>(me);
}
} // namespace

// ---- Packet tables -----------------------------------------------------------------------------

const VnDspPktRow VnDspBinwmm::kCoarseRows[] = {
    {VN_DSP_PKT_TRIGGER,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         VnDspBinwmm* self = Bin(me);
         self->StartChanTimer(self->DwellTimeout());
         // The trigger time-stamps the dwell. In Lss mode it ends the machine with a measurement
         // taken straight from the coarse best bin, and every other mode moves on to the first
         // mode-1 range.
         self->ProcessTrigger(p);
         self->m_bTrigSeen = 1;
         if (self->m_ulBinMode == kModeLss)
         {
             self->SendIdle();
             self->ReportLssbin();
             self->Tran(&WaitHereToBeKilled);
         }
         else
         {
             self->Tran(&Mode1Range1);
         }
     }},
    {VN_DSP_PKT_COARSE_BIN,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         VnDspBinwmm* self = Bin(me);
         // Only a strictly larger maximum replaces the best bin, so ties keep the earlier bin. The
         // timer is restarted only on an improvement, so the search times out a dwell after its
         // last improvement.
         if (p.GetCoarseMax() > self->m_ucBestSnr)
         {
             self->m_ucBestBin = p.GetCoarseSnr();
             self->m_ucBestSnr = p.GetCoarseMax();
             VnMeLog(kMeasLevel, "VnDspBinwmm::coarseCHN%d><PRN%d> SNR=%d [max=%d] \n",
                     static_cast<int>(self->m_cChanNum), static_cast<int>(self->m_ucPrn),
                     static_cast<int>(self->m_ucBestSnr), static_cast<int>(self->m_ucBestBin));
             self->StartChanTimer(self->DwellTimeout());
         }
     }},
    {VN_DSP_PKT_COARSE_END,
     [](VnDspBase* me, const VnMeRspPacket&) { me->EndNoEnergy(&WaitHereToBeKilled); }},
};

// The two mode-1 ranges differ in the state their trigger leads to and the M1 status they expect.
const VnDspPktRow VnDspBinwmm::kMode1Rows[] = {
    {VN_DSP_PKT_TRIGGER,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         VnDspBinwmm* self = Bin(me);
         // The range is read before Tran, while the machine is still in the state that received
         // the trigger.
         const bool range1 = self->IsIn(&Mode1Range1);
         self->StartChanTimer(self->DwellTimeout());
         self->ProcessTrigger(p);
         self->Tran(range1 ? &Subcoherent : &Mode3);
     }},
    {VN_DSP_PKT_M1,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         const u8 expected = me->IsIn(&Mode1Range1) ? kRange1Status : kRange2Status;
         if (me->ProcessSNR(p) != expected)
         {
             me->EndIdleNoEnergy(&WaitHereToBeKilled);
         }
     }},
    {VN_DSP_PKT_MODE1_END,
     [](VnDspBase* me, const VnMeRspPacket&)
     {
         VnDspBinwmm* self = Bin(me);
         // The search restarts from the best bin only if a trigger was seen and that bin lies
         // below 16. Otherwise it ends with no energy.
         if (self->m_bTrigSeen && self->m_ucBestBin < kBinsInRange)
         {
             self->Tran(&Coarse); // a new coarse search from the best bin
         }
         else
         {
             self->EndNoEnergy(&WaitHereToBeKilled);
         }
     }},
    {VN_DSP_PKT_MINICV_ZOOM, [](VnDspBase* me, const VnMeRspPacket& p) { me->Egy0MiniCvZoom(p); }},
    {VN_DSP_PKT_REGS, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessRegs(p); }},
};

const VnDspPktRow VnDspBinwmm::kSubcoherentRows[] = {
    {VN_DSP_PKT_TRIGGER,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         // A subcoherent trigger leads to the second mode-1 range, which expects M1 status 1.
         me->StartChanTimer(Bin(me)->DwellTimeout());
         me->ProcessTrigger(p);
         me->Tran(&Mode1Range2);
     }},
    {VN_DSP_PKT_SUBCOH_END,
     [](VnDspBase* me, const VnMeRspPacket&)
     {
         VnDspBinwmm* self = Bin(me);
         // Same rule as the mode-1 end, written inverted: no trigger or a best bin at 16 or more
         // ends the search.
         if (!self->m_bTrigSeen || self->m_ucBestBin >= kBinsInRange)
         {
             self->EndNoEnergy(&WaitHereToBeKilled);
         }
         else
         {
             self->Tran(&Coarse);
         }
     }},
};

const VnDspPktRow VnDspBinwmm::kMode3Rows[] = {
    {VN_DSP_PKT_CORVEC, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessCorVec(p); }},
    {VN_DSP_PKT_PEAK_RATIO, [](VnDspBase* me, const VnMeRspPacket& p)
     { me->ProcessPeakRatio(p, &Bin(me)->m_otPeakRatio); }},
    {VN_DSP_PKT_M3, [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessHssFreq(p); }},
    {VN_DSP_PKT_COARSE_MAX,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         me->Got(VN_DSP_RPT_COARSE);
         // The raw word 0 of the coarse maximum is kept. ReportMode3 turns it into a Doppler when
         // the M3 word is too weak.
         Bin(me)->m_ulCoarseWord = p.GetWord0();
     }},
    {VN_DSP_PKT_BIT_BINS,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         VnDspBinwmm* self = Bin(me);
         self->Got(VN_DSP_RPT_BINS2);
         VnMePeak20 peak;
         // Without a peak, the bit-peak fields keep their earlier values, which are zero from
         // construction if none was ever found.
         if (p.FindPeak20(&peak))
         {
             self->m_ucBitPeakIdx = peak.m_ucIndex;
             self->m_usBitPeakVal = peak.m_usPeak;
             self->m_bBitPeakAll = peak.m_ucAllInOne;
         }
     }},
    {VN_DSP_PKT_SEARCH_DONE,
     [](VnDspBase* me, const VnMeRspPacket&)
     {
         // An SBAS channel continues with the two WAAS steps. Any other channel answers the
         // frequency-bit question now, from m_bOptA.
         if (me->m_bSbas)
         {
             me->Tran(&WassHss1);
         }
         else
         {
             Bin(me)->AnswerFreqBit();
         }
     }},
};

// The WAAS steps advance on the M3 report alone; the first keeps its results for the second.
const VnDspPktRow VnDspBinwmm::kWaasRows[] = {
    {VN_DSP_PKT_PACKED_CORVEC,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         VnDspBinwmm* self = Bin(me);
         // No error pointer is passed, so CorVecErr is never computed here.
         self->ProcessPackedCorVec(p, 0);
         if (self->IsIn(&WassHss1))
         {
             // The first step's fit is saved because the second step's vector overwrites
             // m_fPeakFit.
             self->m_fPeakFit1 = self->m_fPeakFit;
         }
     }},
    {VN_DSP_PKT_M3,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         VnDspBinwmm* self = Bin(me);
         self->ProcessHssFreq(p);
         if (self->IsIn(&WassHss1))
         {
             // The first report is copied before the second step's M3 report overwrites
             // m_otHssRpt.
             self->m_otHssRpt1 = self->m_otHssRpt;
             self->Tran(&WassHss2);
         }
         else
         {
             self->ReportWaas();
             self->AnswerFreqBit();
         }
     }},
};

// ---- States ------------------------------------------------------------------------------------

VnState VnDspBinwmm::Coarse(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "coarse", e);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Entry is also taken on every way back from the mode-1 and subcoherent ends, so each
        // re-entry programs a new search.
        Self(me)->StartCoarse();
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        Self(me)->RunPacket(kCoarseRows);
        return 0;
    default:
        break;
    }
    return &Running;
}

VnState VnDspBinwmm::Mode1Range1(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "mode1range1", e);
    return Mode1(me, e);
}

VnState VnDspBinwmm::Mode1Range2(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "mode1range2", e);
    return Mode1(me, e);
}

VnState VnDspBinwmm::Mode1(QHsm* me, const VnEvent* e)
{
    VnDspBinwmm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // The three reports are armed fresh on each range, so AllRptsIn only counts this dwell's
        // reports.
        self->ArmRpts();
        self->Expect(VN_DSP_RPT_MINICV | VN_DSP_RPT_REGS | VN_DSP_RPT_M1);
        self->StartChanTimer(kRefineTimeoutMs);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        // After a handled packet, also one that ended the state, but not after the way back to
        // the coarse search: the dwell's M1 measurement once all its reports are in.
        if (self->RunPacket(kMode1Rows) && !self->IsIn(&Coarse) && self->AllRptsIn() &&
            self->m_ucSnr > kM1MinSnr)
        {
            self->ReportM1Zoom(0);
        }
        return 0;
    default:
        break;
    }
    return &Running;
}

VnState VnDspBinwmm::Subcoherent(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "subcoherent", e);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        Self(me)->StartChanTimer(kRefineTimeoutMs);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        Self(me)->RunPacket(kSubcoherentRows);
        return 0;
    default:
        break;
    }
    return &Running;
}

VnState VnDspBinwmm::Mode3(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "mode3", e);
    VnDspBinwmm* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->ArmRpts();
        self->Expect(VN_DSP_RPT_CORVEC | VN_DSP_RPT_PEAK_RATIO | VN_DSP_RPT_COARSE | VN_DSP_RPT_M3 |
                     VN_DSP_RPT_BINS2);
        self->StartChanTimer(kRefineTimeoutMs);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        // SBAS channels get their measurement from ReportWaas instead, after the WAAS steps.
        if (self->RunPacket(kMode3Rows) && self->AllRptsIn() && !self->m_bSbas)
        {
            self->ReportMode3();
        }
        return 0;
    default:
        break;
    }
    return &Running;
}

VnState VnDspBinwmm::WassHss1(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "wassHss1", e);
    return WassHss(me, e, 0);
}

VnState VnDspBinwmm::WassHss2(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "wassHss2", e);
    return WassHss(me, e, 1);
}

VnState VnDspBinwmm::WassHss(QHsm* me, const VnEvent* e, u8 second)
{
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        Self(me)->StartWaasStep(second);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        Self(me)->RunPacket(kWaasRows);
        return 0;
    default:
        break;
    }
    return &Running;
}

void VnDspBinwmm::StartWaasStep(u8 second)
{
    // The second step repeats the vector length in the second field. m_ucTrigNib by then holds the
    // length of the first step's packed vector, not the Mode3 vector.
    const VnMeHssSetupRec rec = {m_ucTrigNib, static_cast<u16>(second ? m_ucTrigNib : 0), 0,
                                 kWaasSamples, kWaasSetupWord};
    HssSetupCmd(rec, m_pAsicIf).Send(static_cast<u8>(m_cChanNum));
    ArmRpts();
    Expect(VN_DSP_RPT_PACKED | VN_DSP_RPT_M3);
    StartChanTimer(kRefineTimeoutMs);
}

void VnDspBinwmm::AnswerFreqBit()
{
    // m_bOptA is 1 only after a measurement found a bit edge. StartCoarse clears it.
    SignalSo(m_bOptA ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO);
}

// ---- Measurements ------------------------------------------------------------------------------

void VnDspBinwmm::Finish(VnMeSigMeas* m, bool reportEnergy)
{
    // The tag is the current stamp, which ReportMode3 and ReportWaas may already have moved to a
    // bit edge.
    m->timeTag = m_dTimeStampSecs;
    m->flags |= VNME_SIG_TMT;
    HandOver(m, true, reportEnergy);
}

void VnDspBinwmm::ReportLssbin()
{
    VnMeSigMeas m;
    NewMeas(&m);
    // The carrier word moves to the best bin. The product is taken before the division by 256, so
    // best bin 3 with step 512 gives +2 * 512 / 256 = +4.
    m_lCarrNco += BinOffset(m_ucBestBin) * m_lBinStep / 256;
    // Strength comes from the search's coherent time and count and the best coarse SNR.
    m.strength = VnDspMath::SnrToDbm(m_ucCohMs, m_usSrchNcCount, m_ucBestSnr);
    m.flags |= VNME_SIG_SS;
    m.doppler = VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco) / VN_L1_HZ;
    m.dopplerUnc = kBinDopplerUncFactor * m_fBinStep;
    m.flags |= VNME_SIG_DOP;
    m.peakOffset = 0.0f;
    m.peakOffsetUnc = kLssCodeUncS;
    m.flags |= VNME_SIG_PK;
    Finish(&m, false);
    SignalSo(DSP2SO_M1EGY);
    ReportEnergyFound(kNoCode);
}

void VnDspBinwmm::ReportMode3()
{
    if (!RegsReadBack("ReportMode3", false))
    {
        return;
    }
    VnMeSigMeas m;
    NewMeas(&m);
    // The power is normalised from the amplitude of the last M3 report over the 420 samples behind
    // it.
    const f32 power = VnDspMath::NormPower(Plan(), m_otHssRpt.m_fA, 1, kMode3Samples, 1, 1);
    m.strength = VnDspMath::PowerToDbm(power, 1);
    m.flags |= VNME_SIG_SS;

    f64 dopplerHz = VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco);
    m.dopplerUnc = kBinDopplerUncFactor * m_fBinStep;
    // The Doppler source depends on strength. At -142 dBm or more, with power, the M3 word is
    // used. From -148 dBm it is the coarse word. Weaker signals keep the NCO bin centre with the
    // bin-step uncertainty. For example, -145 dBm takes the coarse word.
    if (m.strength >= kStrongDbm && !m_bSbas && power > 0.0f)
    {
        dopplerHz = M3DopplerHz(m_otHssRpt.m_ulFreq, 1000.0);
        m.dopplerUnc = kM3DopplerUncScale / power;
    }
    else if (m.strength >= kUsableDbm)
    {
        // The coarse maximum's correction, signed like the M3 word.
        dopplerHz = M3DopplerHz(m_ulCoarseWord, 1000.0);
        m.dopplerUnc = kCoarseDopplerUnc;
    }
    m.doppler = dopplerHz / VN_L1_HZ;
    m.flags |= VNME_SIG_DOP;

    m.peakOffset = CentredPeak(m_fPeakFit, m_ucTrigNib) / SampleRateHz();
    if (power > 0.0f) // no power: the code time's uncertainty stays unknown
    {
        m.peakOffsetUnc = kM3CodeUncScale / power;
        m.flags |= VNME_SIG_PK;
    }

    bool edge = false;
    u8 k = 0;
    // A 2-D bit peak holding all the energy takes precedence and sets navigation alignment at
    // once. Otherwise the peak ratio must pass the weak thresholds, and navigation alignment needs
    // the strong ones as well.
    if (m_bBitPeakAll && m_usBitPeakVal >= kGridPeakMin)
    {
        edge = true;
        k = EdgeMs(m_ucBitPeakIdx);
        m.flags |= VNME_SIG_BM | VNME_SIG_NAV;
    }
    else if (m_otPeakRatio.m_fRatio >= kWeakContrast && m_otPeakRatio.m_ulPeak >= kWeakPeak)
    {
        edge = true;
        k = EdgeMs(m_otPeakRatio.m_ucPeakIndex);
        m.flags |= VNME_SIG_BM;
        if (m_otPeakRatio.m_fRatio >= kStrongContrast && m_otPeakRatio.m_ulPeak >= kStrongPeak)
        {
            m.flags |= VNME_SIG_NAV;
        }
    }
    if (edge)
    {
        m_bOptA = 1;
        // The stamp moves to the next bit edge, k ms ahead, scaled by the Doppler, before Finish
        // copies it.
        m_dTimeStampSecs += VnDspMath::BitEdgeSecs(k, m.doppler);
        m.flags |= VNME_SIG_BL;
    }
    Finish(&m, true);
}

void VnDspBinwmm::ReportWaas()
{
    if (!RegsReadBack("ReportWaas", false))
    {
        return;
    }
    // The step with the larger amplitude is used. On a tie, the second step wins.
    const bool first = m_otHssRpt1.m_fA > m_otHssRpt.m_fA;
    const VnMeHssFreqRpt& chosen = first ? m_otHssRpt1 : m_otHssRpt;
    const f32 larger = chosen.m_fA;
    const f32 smaller = first ? m_otHssRpt.m_fA : m_otHssRpt1.m_fA;

    VnMeSigMeas m;
    NewMeas(&m);
    const f32 power = VnDspMath::NormPower(Plan(), chosen.m_fA, 1, kWaasSamples, 1, 1);
    m.strength = VnDspMath::PowerToDbm(power, 1);
    m.flags |= VNME_SIG_SS;
    f64 dopplerHz = VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco);
    if (m.strength >= kStrongDbm && power > 0.0f)
    {
        dopplerHz = M3DopplerHz(chosen.m_ulFreq, 1000.0);
        m.dopplerUnc = kM3DopplerUncScale / power;
    }
    m.doppler = dopplerHz / VN_L1_HZ;
    // The Doppler flag needs -148 dBm, while the value itself is from the M3 word only at -142 dBm
    // with power, else from the NCO.
    if (m.strength >= kUsableDbm)
    {
        m.flags |= VNME_SIG_DOP;
    }
    m.peakOffset = CentredPeak(first ? m_fPeakFit1 : m_fPeakFit, m_ucTrigNib) / SampleRateHz();
    if (power > 0.0f)
    {
        m.peakOffsetUnc = kM3CodeUncScale / power;
        m.flags |= VNME_SIG_PK;
    }
    m_bOptA = 1;
    if (!first)
    {
        // The second step's result lies 1 ms later, so the stamp moves by 1 ms scaled by 1 -
        // Doppler.
        m_dTimeStampSecs += (1.0 - m.doppler) * kOneMs;
    }
    m.flags |= VNME_SIG_BM | VNME_SIG_BL;
    if (larger >= kStrongContrast * smaller) // the ratio without dividing by a zero power
    {
        m.flags |= VNME_SIG_NAV;
    }
    Finish(&m, true);
}
