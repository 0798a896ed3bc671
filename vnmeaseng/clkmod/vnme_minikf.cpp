// Measurement-clock filter: satellite measurements in, clock states out, and the position
// engine's overrides.
#include "vnmeaseng/clkmod/vnme_minikf.h"

#include <cfloat>
#include <cmath>

#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_sigmeassrc.h"
#include "vnmeaseng/clkmod/vnme_time.h"

namespace
{
const f64 kUs = 1e6;  // s to us
const f64 kPpb = 1e9; // fractional to ppb
const f64 kMsPerS = 1000.0;
const u16 kFirstGps = 1; // the filter takes GPS satellites only
const u16 kLastGps = 32;
const f64 kSigmaGrowthPerS = 1e-9; // drift sigma growth since the last update
const f64 kSigmaCapMargin = 2e-9;  // drift sigma stays this far below the model's cap
const f64 kDriftValidSigma = 5e-6; // a drift this good is worth handing out

// A measurement whose residual or variance is not finite is not taken.
bool IsUsable(f64 z, f64 r)
{
    return std::isfinite(z) && std::isfinite(r);
}

// Splits a time in seconds into s, ms, us and ns fields, and prints Doppler values in ppb,
// saturated to the int range.
void LogSplit(const char* format, u16 svId, u32 t, f64 seconds, f64 unc, f64 dop, f64 dopUnc)
{
    const VnMeTime::Parts p = VnMeTime::Split(seconds);
    VnMeLog(VNME_CLK_LOG, format, svId, static_cast<int>(t), p.s, p.ms, p.us, p.ns, unc,
            VnMeClkLogInt(dop * kPpb), VnMeClkLogInt(dopUnc * kPpb));
}

void LogAiding(u16 svId, u32 t, f64 p, f64 sysTime, f64 sysTimeUnc, const VnMeAidSv& a)
{
    if (!VnMeLogAt(VNME_CLK_LOG))
    {
        return;
    }
    LogSplit("<DbgMkfAid> <SV%i> <LTMms=%i> <RST=%i.%03i.%03i.%03i, %g> <DOPppb=%i, %i>\n", svId, t,
             p, a.codeOffsetUnc, a.doppler, a.dopplerUnc);
    const VnMeTime::Parts g = VnMeTime::Split(sysTime);
    const VnMeTime::Parts c = VnMeTime::Split(std::fabs(a.codeOffset));
    VnMeLog(VNME_CLK_LOG,
            "<DbgMkfAux> <SV%i> <LTMms=%i> <GST=%i.%03i.%03i.%03i><E:%10.6f> "
            "<FST=%i.%03i.%03i.%03i><E:%10.6f>\n",
            svId, static_cast<int>(t), g.s, g.ms, g.us, g.ns, sysTimeUnc * kMsPerS, c.s, c.ms, c.us,
            c.ns, a.codeOffsetUnc * kMsPerS);
}
} // namespace

// Clearing the flags leaves every validity off until an update or an override sets it again.
void VnMeScalarKf::Reset(f64 variance)
{
    reset = 1;
    x = 0.0;
    q = 0.0;
    p = variance;
    k = 0.0;
    r = 0.0;
    time = 0;
    flags = 0;
    flags2 = 0;
}

VnMeMiniKf::VnMeMiniKf(VnMeSigMeasSource* msmtMgr, VnMeAidTm* aidTm, VnMeClkModMgr* clkMod)
    : m_msmtMgr(msmtMgr), m_aidTm(aidTm), m_clkMod(clkMod)
{
    // Reset reads the clock model's full range, so clkMod must already point to a constructed
    // model here.
    Reset();
}

f64 VnMeMiniKf::DriftVarMax() const
{
    // The full range squared: the default of 5e-6 gives 2.5e-11.
    const f64 range = m_clkMod->GetFullRange();
    return range * range;
}

void VnMeMiniKf::Reset()
{
    m_bias.Reset(kBiasVarMax);
    m_drift.Reset(DriftVarMax());
}

bool VnMeMiniKf::TakeMeas(u16 svId, u32 t)
{
    // No aiding, or a satellite outside GPS 1 to 32, ends the call with no update.
    const VnMeAidSv* a = m_aidTm->GetAid(svId, t);
    if (!a || svId < kFirstGps || svId > kLastGps)
    {
        return false;
    }
    f64 sysTimeUnc = 0.0;
    const f64 sysTime = m_aidTm->GetAidSysTm(t, &sysTimeUnc);
    // p is the predicted receive time: the aided system time plus the satellite's code offset.
    const f64 p = sysTime + a->codeOffset;
    LogAiding(svId, t, p, sysTime, sysTimeUnc, *a);
    const VnMeasSv* m = m_msmtMgr->GetSigMeas(svId, t, 0, 0);
    LogSplit("<DbgMkfSig> <SV%i> <LTMms=%i> <RST=%i.%03i.%03i.%03i, %g> <DOPppb=%i, %i>\n", svId, t,
             m->rxTime, m->rxTimeUnc, m->doppler, m->dopplerUnc);

    bool ran = false;
    u32 flags = 0;
    // A Doppler uncertainty of DBL_MAX marks a measurement with no Doppler.
    if (m->dopplerUnc < DBL_MAX)
    {
        // The residual is aided minus measured Doppler, and the two variances add. Uncertainties
        // of 10 and 20 ppb give r = 5e-16, a sigma near 22 ppb.
        const f64 z = -(m->doppler - a->doppler);
        const f64 r = a->dopplerUnc * a->dopplerUnc + m->dopplerUnc * m->dopplerUnc;
        // A non-finite residual, or one beyond ten full ranges, is dropped without a drift update.
        if (IsUsable(z, r) && m_clkMod->IsPlausibleOffset(z))
        {
            VnMeLog(VNME_CLK_LOG_TRACE, "<DbgMkfFlg> New meas%d: Add OSCOFFSET_VALID\n", svId);
            DriftUpdate(z, r, t);
            flags = OSCOFFSET_VALID;
            ran = true;
        }
    }
    // Without VN_MEAS_CL the bias is left alone, and the result is whether the drift update ran.
    if (!(m->flags & VN_MEAS_CL))
    {
        return ran;
    }
    const bool bit = (m->flags & VN_MEAS_BL) != 0;
    VnMeLog(VNME_CLK_LOG_TRACE,
            bit ? "<DbgMkfFlg> New meas%d: Add SUBBIT_VALID+SUBEPOCH_VALID\n"
                : "<DbgMkfFlg> New meas%d: Add SUBEPOCH_VALID\n",
            svId);
    // With VN_MEAS_BL the code residual is taken within 20 ms, otherwise within 1 ms. The flags
    // passed on match that level.
    const f64 z =
        bit ? VnMeTime::Frac20ms(m->rxTime - p, true) : VnMeTime::Frac1ms(m->rxTime - p, true);
    flags |= bit ? (SUBBIT_VALID | SUBEPOCH_VALID) : SUBEPOCH_VALID;
    const f64 r = a->codeOffsetUnc * a->codeOffsetUnc + m->rxTimeUnc * m->rxTimeUnc;
    // An unusable code residual still lets an earlier drift update count as a taken measurement.
    if (!IsUsable(z, r))
    {
        return ran;
    }
    BiasUpdate(z, r, t, flags);
    return true;
}

void VnMeMiniKf::ToClkInput(VnMeClkInput* record) const
{
    // The flags are rebuilt from the filter states held at the record's time. The offset fields
    // are written only when the drift is valid there.
    const u32 t = record->time;
    record->flags = 0;
    record->flagsHigh = 0;
    const bool sep = m_bias.HasAt(SUBEPOCH_VALID, t);
    // BIT is reported only together with SEP. The bias is folded to the span of its level: 20 ms
    // with BIT, 1 ms without.
    if (sep && m_bias.HasAt(SUBBIT_VALID, t))
    {
        record->flags |= SUBBIT_VALID | SUBEPOCH_VALID;
        record->biasUnc = std::sqrt(m_bias.p);
        record->bias = VnMeTime::Frac20ms(m_bias.x, true);
    }
    else if (sep)
    {
        record->flags |= SUBEPOCH_VALID;
        record->biasUnc = std::sqrt(m_bias.p);
        record->bias = VnMeTime::Frac1ms(m_bias.x, true);
    }
    if (m_drift.HasAt(OSCOFFSET_VALID, t))
    {
        record->flags |= OSCOFFSET_VALID;
        record->offset = m_drift.x;
        record->offsetUnc = std::sqrt(m_drift.p);
    }
}

void VnMeMiniKf::Finish(u32 t)
{
    VnMeClkInput r = VnMeClkInput::Empty(t);
    ToClkInput(&r);
    if (VnMeLogAt(VNME_CLK_LOG))
    {
        const VnMeTime::Parts b = VnMeTime::Split(r.bias);
        VnMeLog(VNME_CLK_LOG,
                "<DbgMkfClk> <LTMms=%i> <RST=%i.%03i.%03i.%03i, %g> <DOPppb=%i, %i, %s>\n",
                static_cast<int>(t), b.s, b.ms, b.us, b.ns, r.biasUnc,
                VnMeClkLogInt(r.offset * kPpb), VnMeClkLogInt(r.offsetUnc * kPpb),
                r.Has(OSCOFFSET_VALID) ? "ok" : "--");
    }
    // The clock model applies this only under its own checks, among them an offset uncertainty
    // under 16 ppb.
    m_clkMod->SetFromMkf(&r);
}

void VnMeMiniKf::Propagate(u32 t)
{
    VnMeClkInput r = VnMeClkInput::Empty(t);
    // An empty input at t goes through SetFromMkf, which logs it and applies the same checks as a
    // full one.
    m_clkMod->SetFromMkf(&r);
}

void VnMeMiniKf::OverrideBias(u32 timeMs, f64 bias, f64 variance)
{
    // A non-finite bias or variance, or a negative variance, is refused and leaves the state as it
    // was.
    if (!std::isfinite(bias) || !std::isfinite(variance) || variance < 0.0)
    {
        VnMeLog(VNME_CLK_LOG_WARN, "<DbgMkfCb> <LTMms=%i> <KF-OVERRIDE refused: %g, %g>\n",
                static_cast<int>(timeMs), bias, variance);
        return;
    }
    m_bias.time = timeMs;
    m_bias.x = bias;
    m_bias.p = variance;
    // An overridden bias counts within the epoch but not within the bit, so ToClkInput folds it to
    // 1 ms.
    m_bias.flags = (m_bias.flags | SUBEPOCH_VALID) & ~SUBBIT_VALID;
    VnMeLog(VNME_CLK_LOG_KF,
            "<DbgMkfCb> <LTMms=%i> <STATEus(X,P)=(%.012f,%.012f)> <FLG=%08x> <KF-OVERRIDE>\n",
            static_cast<int>(timeMs), m_bias.x * kUs, m_bias.p * kUs, m_bias.flags);
}

void VnMeMiniKf::OverrideDrift(u32 timeMs, f64 drift, f64 variance)
{
    // The plausibility test also refuses a NaN drift, since its magnitude compares false.
    if (!m_clkMod->IsPlausibleOffset(drift) || !std::isfinite(variance) || variance < 0.0)
    {
        VnMeLog(VNME_CLK_LOG_WARN, "<DbgMkfCbDot> <LTMms=%i> <KF-OVERRIDE refused: %g, %g>\n",
                static_cast<int>(timeMs), drift, variance);
        return;
    }
    m_drift.time = timeMs;
    m_drift.x = drift;
    m_drift.p = variance;
    m_drift.flags |= OSCOFFSET_VALID;
    VnMeLog(VNME_CLK_LOG_KF,
            "<DbgMkfCbDot> <LTMms=%i> <STATEppb(X,P)=(%f,%f)> <FLG=%08x> <KF-OVERRIDE>\n",
            static_cast<int>(timeMs), m_drift.x * kPpb, m_drift.p * kPpb, m_drift.flags);
}

// Writes the drift and sigma even when the drift is invalid. A valid sigma grows by 1 ppb per
// second after the last update and is held 2 ppb below the model's cap. For example, 10 ppb
// becomes 40 ppb after 30 s. The drift counts as valid while sigma is below 5 ppm.
bool VnMeMiniKf::GetDrift(u32 timeMs, f64* drift, f64* sigma) const
{
    *drift = m_drift.x;
    *sigma = std::sqrt(m_drift.p);
    if (!(m_drift.flags & OSCOFFSET_VALID))
    {
        return false;
    }
    // Read as signed, an earlier time gives a negative dt and so no growth.
    const f64 dt = static_cast<i32>(timeMs - m_drift.time) / kMsPerS;
    if (dt > 0.0)
    {
        *sigma += dt * kSigmaGrowthPerS;
    }
    *sigma = std::fmin(*sigma, m_clkMod->GetCap() - kSigmaCapMargin);
    return *sigma < kDriftValidSigma;
}
