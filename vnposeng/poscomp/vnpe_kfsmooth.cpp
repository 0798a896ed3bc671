// Carrier smoothing of a pseudorange, with its multipath test: the carrier's change must agree
// with the Doppler, and the raw range must not run far ahead of the smoothed one.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kfpack.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

static const char kModule[] = "vnpe_kfsmooth";

namespace
{

typedef VnPeMsmtEntry E;

// Longest step that is smoothed, ms.
const u32 kSmoothMaxDtMs = 1000;
// Carrier against Doppler: a rate beyond this is multipath (ppb), a step beyond kCarrierErrM a
// reset.
const f64 kCarrierRatePpb = 3.0;
const f64 kCarrierErrM = 3.0;
// Variance floor of the previous smoothed range (m^2): still, and otherwise; still below m/s.
const f64 kVarFloorStill = 0.04;
const f64 kVarFloor = 1.0;
const f64 kStillSpeed = 0.01;
// Largest weight of the carrier prediction.
const f64 kMaxWeight = 0.9;
// Raw and predicted ranges further apart than this (m) lie across the millisecond wrap.
const f64 kWrapGapM = 150000.0;
// Raw ahead of smoothed beyond this is multipath, m.
const f64 kMultipathM = 30.0;
// Sigma floors after a reset with a valid epoch count (m), weak below kWeakLevel dBm.
const f32 kResetSigmaWeak = 30.0f;
const f32 kResetSigma = 10.0f;
const f64 kWeakLevel = -140.0;
const u16 kFirstSbas = 33;

} // namespace

bool VnPeMeasPacker::ResetSmoothing(const VnMeasSv& m, VnPeMsmtEntry* e, f64 sigmaRaw, bool noteGap)
{
    e->smoothedRange = e->subMsPr * VNPE_M_PER_MS;
    e->smoothedSigma = static_cast<f32>(sigmaRaw);
    e->carrierRef = m.carrierPhase;
    if (m.flags & VN_MEAS_EP)
    {
        const f32 floor = m.strength < kWeakLevel ? kResetSigmaWeak : kResetSigma;
        e->smoothedSigma = std::fmax(e->smoothedSigma, floor);
    }
    if (noteGap)
    {
        e->carrierGapAtReset = (m.flags & VN_MEAS_CSP) ? 1 : 0;
    }
    return true;
}

bool VnPeMeasPacker::SmoothPr(const VnPePackInputs& in, const VnMeasSv& m, u32 time,
                              VnPeMsmtEntry* e, bool* multipath)
{
    VN_ASSERT(kModule, e && multipath);
    *multipath = false;
    if (!m_msmt || m.svId < VnPeMsmtMgr::kFirstId || m.svId > VnPeMsmtMgr::kLastId)
    {
        return false;
    }
    const VnPeMsmtEntry& p = m_msmt->GetEntry(m.svId);
    const f64 sigmaRaw = SvRxUnc(m) * VN_PE_SPEED_OF_LIGHT;
    const u32 dt = time - p.time;
    if ((m.flags & VN_MEAS_CSP) || dt > kSmoothMaxDtMs || m.epochCount < p.timeInTrack ||
        !(m.flags & VN_MEAS_EP))
    {
        return ResetSmoothing(m, e, sigmaRaw, true);
    }
    const f64 predicted = -m.doppler * VNPE_M_PER_MS * dt;
    const f64 carrier = m.carrierPhase - p.carrierRef;
    const f64 err = carrier - predicted;
    const f64 dtS = (dt == 0 ? 1 : dt) * 0.001;
    if (std::fabs(err / dtS * VNPE_PPB_PER_MPS) > kCarrierRatePpb && !p.carrierGapAtReset &&
        !(m.flags & VN_MEAS_CSP))
    {
        *multipath = true;
    }
    if (std::fabs(err) > kCarrierErrM || !e->Has(E::kRrStrong) || *multipath)
    {
        return ResetSmoothing(m, e, sigmaRaw, true);
    }

    const bool still = in.trackSpeedValid && in.trackSpeed < kStillSpeed;
    const f64 varPrev = std::fmax(static_cast<f64>(e->smoothedSigma) * e->smoothedSigma,
                                  still ? kVarFloorStill : kVarFloor);
    const f64 varRaw = sigmaRaw * sigmaRaw;
    const f64 w = std::fmin(varRaw / (varPrev + varRaw), kMaxWeight);
    f64 raw = e->subMsPr * VNPE_M_PER_MS;
    f64 prediction = e->smoothedRange + carrier;
    if (std::fabs(prediction - raw) > kWrapGapM)
    {
        raw = ModWithMode(raw, VNPE_M_PER_MS, VN_PE_MOD_NEAREST);
        prediction = ModWithMode(prediction, VNPE_M_PER_MS, VN_PE_MOD_NEAREST);
    }
    f64 smoothed = (1.0 - w) * raw + w * prediction;
    if (smoothed < 0.0 || smoothed > VNPE_M_PER_MS)
    {
        smoothed = ModWithMode(smoothed, VNPE_M_PER_MS, VN_PE_MOD_FLOOR);
    }
    if (m.svId >= kFirstSbas)
    {
        VNPE_LOG(kSkfDebug, "SvId%d dRawPrM:%lf, fDeltaCph:%lf, ulTimeStampLms:%lf\n", m.svId, raw,
                 carrier, smoothed);
    }
    e->smoothedRange = smoothed;
    e->carrierRef = m.carrierPhase;
    e->smoothedSigma =
        static_cast<f32>(std::sqrt((1.0 - w) * (1.0 - w) * varRaw + w * w * varPrev));

    // Raw minus smoothed within half a millisecond: both may sit either side of the wrap.
    const f64 r =
        ModWithMode(e->subMsPr * VNPE_M_PER_MS - smoothed, VNPE_M_PER_MS, VN_PE_MOD_NEAREST);
    if (std::fabs(r) <= kMultipathM)
    {
        return true;
    }
    if (r > -sigmaRaw)
    {
        m_stPrep.mpMarked.Add(m.svId);
        VNPE_LOG(kSkfDebug, "<SKFNAV> etMultipathInd SvId %d rawPr-FLOATPr=%1.0fm\n", m.svId, r);
        return true;
    }
    return ResetSmoothing(m, e, sigmaRaw, false);
}
