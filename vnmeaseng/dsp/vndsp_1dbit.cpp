// One-dimensional bit synchronisation: the chip's 20 bit-phase bins per period, summed, and the
// edge decision on the block or on the sums.
#include <cfloat>
#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kMeasLevel = LOG_DEV06 + LOG_DEBUG; // 87
// One report period. kSetup's accumulation count is this divided by kBitCohMs, which gives 300
// with 1-ms coherence.
const u16 kPeriodMs = 300;
const u16 kStartTimeoutMs = 2400;
// Without the continue flag the run is finished once the report count exceeds this, which happens
// at the 21st report.
const u16 kRptLimit = 20;
const u8 kBitCohMs = 1;

// Set-up of the chip's bit-phase accumulation and the channel programming nibble.
const VnMeBit1dSetupRec kSetup = {1, 3, kPeriodMs / kBitCohMs, 0, 832, 336, 0};
const u8 kProgNibble = 5;

// Decision thresholds.
const f32 kWeakContrast = 1.35f;
const f32 kStrongContrast = 1.475f;
const f32 kWeakPeak = 101612.59375f;
const f32 kStrongPeak = 279434.65625f;
const f32 kMetricMin = 0.95f;           // BitSyncMetric of a clear edge
const f32 kMetricStrengthDbm = -144.0f; // the metric alone decides only above it
const f32 kGpsMinDbm = -148.0f;         // weaker: no Doppler, no code time
const f32 kSbasMinDbm = -143.0f;
const u16 kContinueFirstReport = 3; // with the continue flag, sums decide from this report on
const f32 kDopplerUncScale = 5e-9f;
const f32 kCodeUncScale = 1e-7f;
const f32 kCodeStepMin = 0.01f; // peak offset (taps) worth a code-phase step
const f32 kCodeStepGain = -0.2f;
const u8 kCodeStepByte = 1;

VnDsp1dbit* Self(QHsm* me)
{
    return static_cast<VnDsp1dbit*>(me);
}

// The bit phase opposite an index: half a bit away.
u8 Opposite(u8 index, u8 phases)
{
    const u8 half = static_cast<u8>(phases / 2);
    // With 20 phases, half is 10, so index 3 maps to 13 and index 15 maps to 5.
    return index < half ? static_cast<u8>(index + half) : static_cast<u8>(index - half);
}

// An edge at a bit phase: the next edge lies (20 - phase) mod 20 ms on.
VnDsp1dEdge EdgeAt(u8 position, u32 flags)
{
    // Position 5 gives (20 - 5) % 20 = 15 ms to the edge, and position 0 gives 0; the inner modulo
    // keeps positions of 20 or more in range.
    const VnDsp1dEdge e = {
        1, position,
        static_cast<u8>((VN_DSP_BIT_PHASES - position % VN_DSP_BIT_PHASES) % VN_DSP_BIT_PHASES),
        flags};
    return e;
}

f32 Contrast(f32 peak, f32 other)
{
    // A zero opposite bin with a positive peak gives FLT_MAX, which passes every contrast
    // threshold; if both are zero the result is 0.
    if (other > 0.0f)
    {
        return peak / other;
    }
    return peak > 0.0f ? FLT_MAX : 0.0f;
}
} // namespace

// The peak-ratio row stores the block report in m_otBlkRpt, which AddBlock and DecideEdge read
// later in the same report.
const VnDspPktRow VnDsp1dbit::kRows[] = {
    {VN_DSP_PKT_PACKED_CORVEC,
     [](VnDspBase* me, const VnMeRspPacket& p) { me->ProcessPackedCorVec(p, 0); }},
    {VN_DSP_PKT_PEAK_RATIO, [](VnDspBase* me, const VnMeRspPacket& p)
     { me->ProcessPeakRatio(p, &static_cast<VnDsp1dbit*>(me)->m_otBlkRpt); }},
    {VN_DSP_PKT_M3,
     [](VnDspBase* me, const VnMeRspPacket& p)
     {
         me->ProcessHssFreq(p);
         me->Expect(VN_DSP_RPT_PACKED); // the vector of the M3 step follows it
     }},
};

const VnDspBitOps VnDsp1dbit::kOps = {
    VN_DSP_RPT_PACKED | VN_DSP_RPT_PEAK_RATIO | VN_DSP_RPT_M3,
    kRows,
    sizeof(kRows) / sizeof(kRows[0]),
    [](VnDspBitSync* me) { return static_cast<VnDsp1dbit*>(me)->Report1dBit(); },
    [](const VnDspBitSync* me)
    {
        const VnDsp1dbit* self = static_cast<const VnDsp1dbit*>(me);
        // Finished without the continue flag once the count passes the limit; with the flag, only
        // Done's result ends the run.
        return !self->m_bContinue && self->m_usRptCount > self->m_usRptLimit;
    },
    &VnDsp1dbit::Bit1DWaitHereToBeKilled,
};

VnDsp1dbit::VnDsp1dbit(const VnDspArgs& a, u8 altScan, u8 continueFlag)
    : VnDspBitSync(a, altScan), m_otBlkRpt(), m_usRptLimit(kRptLimit), m_ucBitCohMs(kBitCohMs),
      m_afAccBins(), m_usRptCount(0), m_bContinue(continueFlag)
{
    m_ulDspMode = kDspMode;
    Launch(&Initial);
}

void VnDsp1dbit::Begin()
{
    VnMeAcqWindow w;
    // BeginPeriod fills the window, and its Doppler programs the tracking channel. The bit setup
    // is then sent with SendAwaitResponse before the start trigger goes out.
    BeginPeriod(kPeriodMs, kStartTimeoutMs, &w);
    // Restored on every entry into the running state, so a re-entered run starts from the same
    // limit and coherence.
    m_usRptLimit = kRptLimit;
    m_ucBitCohMs = kBitCohMs;
    ProgramTrkChan(kBitCohMs, 0, kProgNibble, w.doppler);
    const u8 channel = static_cast<u8>(m_cChanNum);
    VnMeBit1dSetupRec rec = kSetup;
    // The setup's correlator word is rebuilt from the coherence and the current phase count
    // instead of keeping the constant's value.
    rec.g = VnDspMath::CorrCfgWord(0, kBitCohMs, Phases());
    Bit1dSetupCmd(rec, m_pAsicIf).SendAwaitResponse(channel);
    SendStartTrigger(w);
}

VnState VnDsp1dbit::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Bit1DRunning);
    return 0;
}

VnState VnDsp1dbit::Bit1DRunning(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Bit1DRunning", e);
    if (e->sig == Q_ENTRY_SIG)
    {
        // Entry starts the period; every other event goes to the shared running handler with this
        // filter's ops.
        Self(me)->Begin();
        return 0;
    }
    return Self(me)->Running(e, kOps, true);
}

VnState VnDsp1dbit::Bit1DWaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "Bit1DWaitHereToBeKilled");
}

// ---- Decision ----------------------------------------------------------------------------------

bool VnDsp1dbit::Report1dBit()
{
    // The count feeds the limit check and DecideEdge's rule that, with the continue flag, the sums
    // decide only from the third report on.
    ++m_usRptCount;
    const u8 phases = Phases();
    VnMeSigMeas m;
    NewMeas(&m);
    AddBlock(phases);
    const VnDspBitSums sums = SumsPeak(m_afAccBins, phases);
    LogSums(sums, phases);

    // Strength from the M3 report, and what it allows.
    const f32 q = VnDspMath::NormPower(Plan(), m_otHssRpt.m_fA, m_ucBitCohMs, m_usPeriodMs, 1,
                                       m_otHssRpt.m_ucFlag);
    // The strength in dBm comes from the M3 report's normalised power, and it drives every gate
    // below.
    const f32 s = VnDspMath::PowerToDbm(q, m_ucBitCohMs);
    const VnDsp1dGates gates = Gates(s, q, m_bSbas != 0);
    m.flags |= VNME_SIG_EP | VNME_SIG_SS;
    m.epochCount = m_ulMsCount;
    m.strength = s;
    // The M3 frequency is used only at -148 dBm or stronger; weaker signals fall back to the
    // carrier NCO.
    const f64 f = gates.m3Doppler ? M3DopplerHz(m_otHssRpt.m_ulFreq, 1000.0)
                                  : VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco);
    // Stored as a fraction of the L1 carrier, which is the form BitEdgeSecs takes to move the time
    // stamp.
    m.doppler = f / VN_L1_HZ;
    if (gates.usable)
    {
        MeasureCodeAndEdge(&m, q, s, sums);
    }
    m.flags |= VNME_SIG_TMT;
    m.timeTag = m_dTimeStampSecs;
    HandOver(&m, true, false);

    // A faded SBAS signal still hands over its measurement but returns false before reporting
    // energy.
    if (gates.sbasFaded)
    {
        return false;
    }
    ReportEnergyFound(kNoCode);
    return Done(m.flags, m_bContinue != 0);
}

void VnDsp1dbit::AddBlock(u8 phases)
{
    const VnMePeakRatio& blk = m_otBlkRpt;
    VnMeLog(kMeasLevel,
            "<VnDsp1dbit::Report1dBit::BLKi> <PRN:%i,POS:%i> <Contrast:%.3f <= %.3f> "
            "<Peak:%u <= %.3f>\n",
            m_ucPrn, blk.m_ucPeakIndex, static_cast<double>(blk.m_fRatio),
            static_cast<double>(kWeakContrast), static_cast<unsigned>(blk.m_ulPeak),
            static_cast<double>(kWeakPeak));
    VnLog* log = VnMeLogAt(kMeasLevel);
    if (log)
    {
        log->Printf(kMeasLevel, "<VnDsp1dbit::Report1dBit::BLKv> <PRN:%i> <", m_ucPrn);
    }
    // Only the values the block report held: a short report adds nothing beyond them.
    const u8 held = blk.m_ucCount < phases ? blk.m_ucCount : phases;
    // A block report holding 12 values with 20 phases adds only bins 0 to 11.
    for (u8 k = 0; k < held; ++k)
    {
        // The bins keep summing across reports, so SumsPeak sees the totals since the run began.
        m_afAccBins[k] += static_cast<f32>(blk.m_aulWords[k]);
        if (log)
        {
            log->Printf(kMeasLevel, "%i ", static_cast<int>(blk.m_aulWords[k]));
        }
    }
    if (log)
    {
        log->Printf(kMeasLevel, ">\n");
    }
}

void VnDsp1dbit::LogSums(const VnDspBitSums& sums, u8 phases) const
{
    VnMeLog(kMeasLevel,
            "<VnDsp1dbit::Report1dBit::ACCi> <PRN:%i,POS:%i> <Contrast:%.3f <= {%.3f, %.3f}> "
            "<Peak:%.3f <= {%.3f, %.3f}> <New:%.3f <= %.3f>\n",
            m_ucPrn, sums.index, static_cast<double>(sums.contrast),
            static_cast<double>(kWeakContrast), static_cast<double>(kStrongContrast),
            static_cast<double>(sums.peak), static_cast<double>(kWeakPeak),
            static_cast<double>(kStrongPeak), static_cast<double>(sums.metric),
            static_cast<double>(kMetricMin));
    VnLog* log = VnMeLogAt(kMeasLevel);
    if (log)
    {
        log->Printf(kMeasLevel, "<VnDsp1dbit::Report1dBit::ACCv> <PRN:%i> <", m_ucPrn);
        for (u8 k = 0; k < phases; ++k)
        {
            log->Printf(kMeasLevel, "%i ", static_cast<int>(m_afAccBins[k]));
        }
        log->Printf(kMeasLevel, ">\n");
    }
}

void VnDsp1dbit::MeasureCodeAndEdge(VnMeSigMeas* m, f32 power, f32 strength,
                                    const VnDspBitSums& sums)
{
    // Both uncertainties scale as 1/power, so doubling the power halves them.
    m->dopplerUnc = kDopplerUncScale / power;
    m->flags |= VNME_SIG_DOP | VNME_SIG_PK;
    const f32 p = CentredPeak(m_fPeakFit, m_ucTrigNib);
    m->peakOffset = p / SampleRateHz();
    m->peakOffsetUnc = kCodeUncScale / power;
    // An offset of 0.5 taps sends a step of -0.2 × 0.5 = -0.1; offsets of 0.01 taps or less send
    // nothing.
    if (std::fabs(p) > kCodeStepMin)
    {
        FreqStepCmd(kCodeStepByte, kCodeStepGain * p, m_pAsicIf).Send(static_cast<u8>(m_cChanNum));
    }
    const VnMePeakRatio& blk = m_otBlkRpt;
    const VnDsp1dEdgeIn in = {blk.m_fRatio, blk.m_ulPeak, blk.m_ucPeakIndex, sums,
                              strength,     m_usRptCount, m_bContinue};
    const VnDsp1dEdge edge = DecideEdge(in);
    if (edge.found)
    {
        // Moves the time stamp forward to the edge, and BL marks the bit as locked for Done.
        m_dTimeStampSecs += VnDspMath::BitEdgeSecs(edge.msToEdge, m->doppler);
        m->flags |= edge.flags | VNME_SIG_BL;
    }
}

// ---- Decision steps ----------------------------------------------------------------------------

VnDspBitSums VnDsp1dbit::SumsPeak(const f32* bins, u8 phases)
{
    u8 a = 0;
    // Uses a strict comparison, so on equal bins the lowest index wins.
    for (u8 k = 1; k < phases; ++k)
    {
        if (bins[k] > bins[a])
        {
            a = k;
        }
    }
    VnDspBitSums sums;
    sums.index = a;
    sums.peak = bins[a];
    sums.contrast = Contrast(bins[a], bins[Opposite(a, phases)]);
    sums.metric = VnDspMath::BitSyncMetric(bins, phases);
    return sums;
}

VnDsp1dGates VnDsp1dbit::Gates(f32 strengthDbm, f32 power, bool sbas)
{
    VnDsp1dGates g;
    // An SBAS signal at -145 dBm keeps the M3 Doppler but is not usable and counts as faded; a GPS
    // signal at the same level is usable.
    g.m3Doppler = strengthDbm >= kGpsMinDbm;
    // No power: the uncertainties stay unknown.
    g.usable = strengthDbm >= (sbas ? kSbasMinDbm : kGpsMinDbm) && power > 0.0f;
    g.sbasFaded = sbas && strengthDbm < kSbasMinDbm;
    return g;
}

VnDsp1dEdge VnDsp1dbit::DecideEdge(const VnDsp1dEdgeIn& in)
{
    const VnDsp1dEdge none = {0, 0, 0, 0};
    // Without the continue flag the block report decides first: a strong block sets BM and NAV, a
    // weak one gives an edge with no flags, and a block below both thresholds falls through to the
    // sums.
    if (!in.continueFlag)
    {
        if (in.blockContrast >= kStrongContrast && in.blockPeak >= kStrongPeak)
        {
            return EdgeAt(in.blockIndex, VNME_SIG_BM | VNME_SIG_NAV);
        }
        if (in.blockContrast >= kWeakContrast && in.blockPeak >= kWeakPeak)
        {
            return EdgeAt(in.blockIndex, 0);
        }
    }
    else if (in.reportCount < kContinueFirstReport)
    {
        return none;
    }
    const VnDspBitSums& s = in.sums;
    if (s.contrast >= kStrongContrast && s.peak >= kStrongPeak)
    {
        return EdgeAt(s.index, VNME_SIG_BM | VNME_SIG_NAV);
    }
    // The metric alone may decide only above -144 dBm. A metric of 0.95 at -146 dBm gives no edge
    // unless the contrast and peak pass.
    if ((s.contrast >= kWeakContrast && s.peak >= kWeakPeak) ||
        (in.strengthDbm > kMetricStrengthDbm && s.metric >= kMetricMin))
    {
        return EdgeAt(s.index, VNME_SIG_BM);
    }
    return none;
}

bool VnDsp1dbit::Done(u32 flags, bool continueFlag)
{
    if (continueFlag)
    {
        // Only strong decisions set NAV, so with the continue flag a weak or metric edge keeps the
        // run going.
        return (flags & VNME_SIG_NAV) && (flags & VNME_SIG_BL);
    }
    return (flags & VNME_SIG_BL) != 0;
}
