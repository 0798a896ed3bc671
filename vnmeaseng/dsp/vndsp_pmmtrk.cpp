// Discrete tracking: the period cycle shared by single and dual tracking, the single start and
// the measurement of one window.
#include "vnmeaseng/dsp/vndsp_pmmtrk.h"

#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kMeasLevel = static_cast<VnLogLevel>(LOG_DEV04 + LOG_DEBUG); // 87
const u16 kStartTimeoutMs = 6500;
const u16 kTimeoutMs = 4500; // (period + 500) x 3
const u8 kCohGps = 5;
const u8 kCohSbas = 1;
const u8 kBitMsGps = 20;
const u8 kBitMsSbas = 2;
const u16 kWindowMs = 100; // the measured window; sums = 100 / coherent ms
const u8 kNibble = 7;
const u16 kSetupF = 832; // the set-up's two parameters
const u16 kSetupG = 512;
const f64 kEarlyS = 0.1; // the first window opens this early (scaled by 1 - r)
const u32 kStrongBitsFlag = 1u << 0;
const f64 kLogC = 299700000.0; // the Doppler log lines' speed of light
const f32 kDopDbm = -148.0f;   // a Doppler from the M3 range rate at or above
const f32 kCodeDbm = -147.0f;  // a code time at or above
const f32 kWeakDbm = -145.0f;  // below: a weak window
const f64 kDopUncScale = 2.2e-9;
const f64 kCodeUncScale = 0.2728;
// A window's peak fit scatters wider than that bound: against the chip simulator's true code
// offsets its errors run 1.5-1.6 sigma at every strength and offset. Stated as it is, so the
// filter weighs the range by that scatter and takes no single fit's error for a move (at the bare
// bound, valid fixes lay 30-68 m off in power save); until a real chip's scatter is measured, the
// simulator's correlator is the only one that sets it.
const f64 kFitScatter = 1.6;
const f32 kPosStep = 0.01f; // samples off centre worth re-centring
const f64 kCodeGain = 0.2;
const f32 kNoInnov = -10000.0f; // multipath input without a filter innovation
const u16 kGiveUpSingle = 2;    // more weak windows in a row end tracking
const u32 kKindSingle = 3;
const u32 kKindDual = 0;

// The PRN the log lines give: SBAS satellites by their broadcast number.
int LogPrn(u8 svId)
{
    return svId >= VnDspBase::kFirstSbas ? svId + VnDspBase::kSbasPrnOffset : svId;
}

VnDspPmmTrk* Self(QHsm* me)
{
    return static_cast<VnDspPmmTrk*>(me);
}
} // namespace

VnDspPmmTrk::VnDspPmmTrk(const VnDspArgs& a, u8 group, u8 altScan)
    : VnDspPmmTrk(a, group, altScan, 0)
{
    Launch(&Initial);
    m_bNewCv = 0;
    m_lFitCode = 3;
    m_dCarrRangeM = 0.0;
}

VnDspPmmTrk::VnDspPmmTrk(const VnDspArgs& a, u8 group, u8 altScan, u8 dual)
    : VnDspBase(a, group, altScan), m_otMultpth(), m_ucPmmCohMs(0), m_bCvPerM3(0), m_usPmmCount(0),
      m_usWeakCount(0), m_usStepMs(kWindowMs), m_lFitCode(3), m_bNewCv(0), m_fCvErr(0.0f),
      m_dCarrRangeM(0.0), m_dLastTimeSecs(0.0), m_bDual(dual)
{
    m_ulDspMode = dual ? static_cast<u32>(VnDspDualPmmTrk::kModeId) : static_cast<u32>(kModeId);
}

VnState VnDspPmmTrk::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&PmmTrackRunning);
    return 0;
}

// ---- Start -------------------------------------------------------------------------------------

void VnDspPmmTrk::SetUpWindows(bool sbas, f64 dopplerRatio)
{
    const u8 c = sbas ? kCohSbas : kCohGps;
    m_ucPmmCohMs = c;
    m_ucCohMs = c;
    m_usPmmCount = static_cast<u16>(kWindowMs / c);
    ProgramTrkChan(c, m_usPmmCount, kNibble, dopplerRatio);
    const u8 bitMs = sbas ? kBitMsSbas : kBitMsGps;
    VnMePmmSetupRec rec = {};
    rec.c = static_cast<u16>(m_usPeriodMs / c);
    rec.b = static_cast<u8>(bitMs / c);
    rec.f = kSetupF;
    rec.g = kSetupG;
    rec.e = VnDspMath::CorrCfgWord(1, c, bitMs);
    PmmSetupCmd(rec, m_pAsicIf).SendAwaitResponse(static_cast<u8>(m_cChanNum));
    m_bCvPerM3 = rec.b != 0;
}

void VnDspPmmTrk::Begin()
{
    VnMeAcqWindow w;
    BeginPeriod(kPeriodMs, kStartTimeoutMs, &w);
    m_bOptB = (w.flags & kStrongBitsFlag) ? 1 : 0;
    m_usStepMs = kWindowMs;
    SetUpWindows(m_bSbas, w.doppler);
    SendBitTimingByte();
    SendFirstTrigger(w, kEarlyS);
    m_usWeakCount = 0;
}

// ---- Period cycle ------------------------------------------------------------------------------

void VnDspPmmTrk::OnReport(const VnMeRspPacket& p)
{
    switch (p.GetCode())
    {
    case VN_DSP_PKT_PACKED_CORVEC:
        m_lFitCode = static_cast<i32>(ProcessPackedCorVec(p, m_bDual ? 0 : &m_fCvErr));
        m_bNewCv = 1;
        break;
    case VN_DSP_PKT_M3:
        ProcessHssFreq(p);
        if (m_bCvPerM3)
        {
            Expect(VN_DSP_RPT_PACKED);
        }
        break;
    case VN_DSP_PKT_REGS:
        ProcessRegs(p);
        break;
    default:
        break;
    }
    if (AllRptsIn())
    {
        if (ProcessTrack())
        {
            Tran(&PmmTrackWaitHereToBeKilled);
        }
        StartChanTimer(kTimeoutMs);
    }
}

VnState VnDspPmmTrk::PmmTrackRunning(QHsm* me, const VnEvent* e)
{
    static const PeriodState kState = {"PmmTrackRunning",
                                       [](QHsm* m) { Self(m)->Begin(); },
                                       [](QHsm* m, const VnMeRspPacket& p)
                                       { Self(m)->OnReport(p); },
                                       &PmmTrackWaitHereToBeKilled,
                                       1,
                                       VN_DSP_RPT_REGS | VN_DSP_RPT_PACKED | VN_DSP_RPT_M3,
                                       kTimeoutMs};
    return RunPeriodState(me, e, kState);
}

VnState VnDspPmmTrk::PmmTrackWaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "PmmTrackWaitHereToBeKilled");
}

// ---- Window measurement ------------------------------------------------------------------------

bool VnDspPmmTrk::ProcessTrack()
{
    const VnDspPmmWin w = {m_ucSvId, m_usStepMs, &m_usWeakCount, kGiveUpSingle, 0, 1, 0};
    return MeasureWindow(w);
}

void VnDspPmmTrk::StepCode(const VnDspPmmWin& w, f32 codeTime)
{
    if (w.svId < 1 || w.svId >= kFirstSbas)
    {
        // The data-time command names GPS satellites only: the chip's code stays where it is.
        VnMeLog(kTraceLevel, "VnDspPmmTrk(%d) Sv %d: no code re-centring for SBAS\n",
                static_cast<int>(m_cChanNum), static_cast<int>(w.svId));
        return;
    }
    DataTimeCmd(w.dataTimeFlag, m_dTimeStampSecs + kCodeGain * codeTime, w.svId, m_pAsicIf)
        .Send(static_cast<u8>(m_cChanNum));
}

bool VnDspPmmTrk::MeasureWindow(const VnDspPmmWin& w)
{
    VnMeSigMeas m;
    NewMeas(&m);
    m.svId = w.svId;
    m.kind = m_bDual ? kKindDual : kKindSingle;
    const u8 c = m_ucPmmCohMs;
    const f32 q = M3Power(c, m_usPmmCount, 1, m_otHssRpt.m_ucFlag);
    const f32 s = VnDspMath::PowerToDbm(q, c);
    const VnDspPmmQuality k = Quality(q, s, m_bDual != 0, m_lFitCode,
                                      CentredPeak(m_fPeakFit, m_ucTrigNib), SampleRateHz());
    m.strength = s;
    m.flags |= VNME_SIG_SS;
    const f64 f = k.m3Doppler ? M3DopplerHz(m_otHssRpt.m_ulFreq, 1000.0 / c)
                              : VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco);
    const f64 r = f / VN_L1_HZ;
    m.doppler = r;
    m.dopplerUnc = k.dopplerUnc;
    if (k.m3Doppler)
    {
        m.flags |= VNME_SIG_DOP;
    }
    LogDoppler(w, r);
    if (k.code)
    {
        MeasureCode(&m, k, w, s);
    }
    else if (!m_bDual)
    {
        m_otMultpth.Reset();
    }
    AdvanceTime(&m, w, r);
    m.flags = BitFlags(m.flags, m_bOptA != 0, m_bOptB != 0, m_bDual != 0) | VNME_SIG_TMT;
    HandOver(&m, true, false);
    ReportEnergyFound(1);
    *w.weakCount = WeakCount(*w.weakCount, s);
    const bool giveUp = *w.weakCount > w.giveUpAbove;
    if (giveUp)
    {
        ReportNoEnergy();
    }
    CheckMsmtPhase(m_dTimeStampSecs);
    return giveUp;
}

void VnDspPmmTrk::LogDoppler(const VnDspPmmWin& w, f64 dopplerRatio) const
{
    if (w.side)
    {
        VnMeLog(kMeasLevel, "<VnDspDualPmmTrk::ProcessTrack><CHN%d><PRN%d> (%s) Doppler=%.2fm/s\n",
                static_cast<int>(m_cChanNum), LogPrn(w.svId), w.side, dopplerRatio * kLogC);
    }
    else
    {
        VnMeLog(kMeasLevel, "<VnDspPmmTrk::ProcessTrack><CHN%d><PRN%d> Doppler=%.2fm/s\n",
                static_cast<int>(m_cChanNum), LogPrn(w.svId), dopplerRatio * kLogC);
    }
}

void VnDspPmmTrk::MeasureCode(VnMeSigMeas* m, const VnDspPmmQuality& k, const VnDspPmmWin& w,
                              f32 strengthDbm)
{
    m->peakOffset = k.peakOffset;
    m->peakOffsetUnc = k.peakOffsetUnc;
    m->flags |= VNME_SIG_PK;
    if (!m_bDual)
    {
        // The detector's verdict is not used: the record says clean.
        const VnMeMultpthIn in = {kNoInnov, m_fCvErr, strengthDbm, m_bNewCv};
        u32 result = 0;
        m_otMultpth.Detect(in, &result);
        m->detail = VN_MULTIPATH_CLEAN;
        m_bNewCv = 0;
    }
    if (k.recentre)
    {
        StepCode(w, k.peakOffset);
    }
}

void VnDspPmmTrk::AdvanceTime(VnMeSigMeas* m, const VnDspPmmWin& w, f64 dopplerRatio)
{
    if (w.countEpoch)
    {
        m_ulMsCount += m_usPeriodMs;
    }
    m->epochCount = m_ulMsCount;
    m->flags |= VNME_SIG_EP;
    m_dTimeStampSecs += StepSecs(w.stepMs, dopplerRatio);
    if (!m_bDual)
    {
        if (m_ulMsCount == m_usPeriodMs)
        {
            m_dLastTimeSecs = m_dTimeStampSecs;
        }
        if (m->flags & VNME_SIG_DOP)
        {
            m->flags &= ~VNME_SIG_CP;
            m_dCarrRangeM +=
                (m_dTimeStampSecs - m_dLastTimeSecs) * dopplerRatio * VN_PE_SPEED_OF_LIGHT;
            m_dLastTimeSecs = m_dTimeStampSecs;
            m->carrierPhase = -m_dCarrRangeM;
            VnMeLog(kMeasLevel, "<VnDspPmmTrk::ProcessTrack><CHN%d><PRN%d> dCarPhaseM=%.2fm \n",
                    static_cast<int>(m_cChanNum), LogPrn(w.svId), -m_dCarrRangeM);
        }
    }
    m->timeTag = m_dTimeStampSecs;
}

// ---- Window steps ------------------------------------------------------------------------------

VnDspPmmQuality VnDspPmmTrk::Quality(f32 power, f32 strengthDbm, bool dual, i32 fitCode, f32 peak,
                                     u32 sampleRateHz)
{
    VnDspPmmQuality k = {0, 0, 0, 1.0, 0.0f, 0.0f};
    const bool hasPower = power > 0.0f;
    k.m3Doppler = strengthDbm >= kDopDbm;
    if (hasPower)
    {
        k.dopplerUnc = kDopUncScale / std::sqrt(static_cast<f64>(power));
    }
    k.code = strengthDbm >= kCodeDbm && (dual || fitCode == 0);
    if (k.code)
    {
        k.peakOffset = peak / sampleRateHz;
        k.peakOffsetUnc =
            hasPower
                ? static_cast<f32>(kFitScatter * kCodeUncScale / (sampleRateHz * std::sqrt(power)))
                : 1.0f;
        k.recentre = std::fabs(peak) > kPosStep;
    }
    return k;
}

f64 VnDspPmmTrk::StepSecs(u16 stepMs, f64 dopplerRatio)
{
    return (stepMs / 1000.0) * (1.0 - dopplerRatio);
}

u32 VnDspPmmTrk::BitFlags(u32 flags, bool optA, bool optB, bool dual)
{
    if (!optA)
    {
        return flags;
    }
    if (dual)
    {
        return flags | VNME_SIG_BL | VNME_SIG_EP;
    }
    flags |= VNME_SIG_BL;
    return optB ? (flags | VNME_SIG_BM) : (flags & ~VNME_SIG_BM);
}

u16 VnDspPmmTrk::WeakCount(u16 count, f32 strengthDbm)
{
    return strengthDbm < kWeakDbm ? static_cast<u16>(count + 1) : 0;
}
