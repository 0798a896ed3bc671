// Tracking filters: the steps shared by every report, and the high-signal checks.
#include "vnmeaseng/dsp/vnme_dspfilter.h"

#include <cfloat>
#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/dsp/vnme_dspfilter_detail.h"

static const char kModule[] = "vnme_dspfilter";

using namespace VnMeDspFiltDetail;

namespace
{
// The report's middle: half the window's Doppler rate is added over one report.
const f64 kHalfReport = 0.5;
// The window's expected strength seeds the first low-signal power: dBm of a unit power ratio.
const f64 kUnitPowerDbm = -140.0;
// Measurement uncertainties from the normalised power: carrier (cycles-based), Doppler ratio
// with its floor of 0.03 m/s, code time (samples) with its floor of 2 m.
const f64 kCarrierUncAtUnit = 0.6;
const f64 kDopplerUncAtUnit = 1.1e-9;
const f64 kLeastDopplerUnc = 1.0006922632272405e-10;
const f64 kCodeUncSamplesAtUnit = 0.2728;
const f64 kLeastCodeUnc = 6.671281903963041e-09;
// Millisecond fractions of the time stamp are 2^-32 units.
const f64 kTwo32 = 4294967296.0;
const f32 kTwoM32 = 2.3283064365386963e-10f;
const f64 kSecondsPerMs = 0.001;
// High-signal reports below the least strengths: uncertainties that say "unusable".
const f32 kNoCarrierUnc = 1.0e6f;
const f64 kNoDopplerUnc = 1.0e6;
const f32 kNoCodeUnc = 100000.0f;
// Carrier phase: above this strength the FLL's low-magnitude count must stay within a tenth of
// the data bits.
const f32 kLowMagCheckDbm = -142.0f;
const f64 kLowMagShare = 0.1;

// Threshold table entries.
enum
{
    kThreshCode = 0,    // least strength for a code measurement
    kThreshDoppler = 1, // least strength for a Doppler
    kThreshCarrier = 4, // least strength for a carrier phase
    kThreshFllRate = 6, // largest |HSS - FLL rate| for a carrier phase
};
} // namespace

VnMeDspFilt::VnMeDspFilt(const VnMeLssTrkOwner& owner, const f32* thresh)
    : m_otLssTrk(owner), m_pfThresh(thresh), m_bReseedLss(1), m_ulTimeFracWord(0),
      m_ucLssInvalidCnt(0), m_usDopFailCnt(0), m_ucCohMs(0), m_usPeriodMs(0), m_ulSampleRateHz(0),
      m_ucSvId(0), m_dAcqRange(0.0), m_fRangeRate(0.0f), m_eActMode(VNME_LSSTRK_LSS),
      m_ulFailMode(VNME_FILTTERM_NONE)
{
}

void VnMeDspFilt::Init(f64 dopplerRatio, u8 svId)
{
    m_bReseedLss = 1;
    m_eActMode = VNME_LSSTRK_LSS;
    m_ucSvId = svId;
    m_dAcqRange = 0.0;
    m_ucLssInvalidCnt = 0;
    m_usDopFailCnt = 0;
    m_fRangeRate = static_cast<f32>(dopplerRatio * -VN_PE_SPEED_OF_LIGHT);
    m_ulFailMode = VNME_FILTTERM_NONE;
}

void VnMeDspFilt::Reset(u8 highRate, u8 cohMs, u8 rateValue, u16 periodMs, u32 sampleRateHz,
                        u32 timeFracWord)
{
    (void)highRate;
    (void)rateValue;
    m_ucCohMs = cohMs;
    m_usPeriodMs = periodMs;
    m_ulSampleRateHz = sampleRateHz;
    m_ulTimeFracWord = timeFracWord;
    // The tracking machine's own coherent length: 2 or 5 ms.
    VN_ASSERT(kModule, cohMs != 0);
    m_otLssTrk.Reset(cohMs, static_cast<u16>(periodMs / cohMs));
}

u32 VnMeDspFilt::TimeFracWord(f64 secs)
{
    const f64 ms = secs * 1000.0;
    if (!std::isfinite(ms))
    {
        return 0;
    }
    // A tiny negative time rounds its fraction up to a whole millisecond: that is fraction 0.
    const f64 frac = ms - std::floor(ms);
    return frac < 1.0 ? static_cast<u32>(frac * kTwo32) : 0u;
}

VnMeSigMeas VnMeDspFilt::Update(VnMeSigMeas* m, const DspFiltIn& in, DspFiltCmd* out)
{
    Prepare(m, in);
    if (in.flags & VNME_FILTIN_LSS)
    {
        LowSignal(m, in, out);
    }
    else
    {
        HighSignal(m, in);
    }
    m_bReseedLss = 0;
    return *m;
}

void VnMeDspFilt::Prepare(VnMeSigMeas* m, const DspFiltIn& in)
{
    const f64 added = kHalfReport * in.window.dopplerRate;
    m->doppler += added;
    VnMeLog(kFilterLog, "TrkFrq(%i,%9.6f) <RngRt=%20.10e,%20.10e>\n", m_ucSvId, in.timeS,
            m->doppler, added);

    const bool lss = (in.flags & VNME_FILTIN_LSS) != 0;
    f32 power = in.power;
    if (lss && m_bReseedLss)
    {
        // The first low-signal report is no weaker than the window expects.
        const f64 expected = std::pow(
            10.0, (in.window.strength - kUnitPowerDbm + 10.0 * std::log10(m_ucCohMs)) / 10.0);
        power = power < expected ? static_cast<f32>(expected) : power;
    }
    m->strength = VnDspMath::PowerToDbm(power, m_ucCohMs);
    if (power > 0.0f)
    {
        const f64 root = std::sqrt(static_cast<f64>(power));
        m->carrierPhaseUnc = static_cast<f32>(kCarrierUncAtUnit / root);
        const f64 dopUnc = kDopplerUncAtUnit / root;
        m->dopplerUnc = dopUnc < kLeastDopplerUnc ? kLeastDopplerUnc : dopUnc;
        const f64 codeUnc = kCodeUncSamplesAtUnit / (m_ulSampleRateHz * root);
        m->peakOffsetUnc = static_cast<f32>(codeUnc < kLeastCodeUnc ? kLeastCodeUnc : codeUnc);
    }
    else
    {
        // No power: nothing is known (the formulas would divide by zero).
        m->carrierPhaseUnc = FLT_MAX;
        m->dopplerUnc = DBL_MAX;
        m->peakOffsetUnc = FLT_MAX;
    }

    FollowTimeFraction(in.timeS);
    const f64 f = m->doppler * VN_L1_HZ;
    const f64 o = m_ulSampleRateHz * static_cast<f64>(m->peakOffset);
    if (!lss)
    {
        m_otLssTrk.Seed(o / m_ulSampleRateHz * VN_PE_SPEED_OF_LIGHT + m_dAcqRange,
                        -f * VN_L1_WAVELENGTH);
    }
    else if (m_bReseedLss)
    {
        m_otLssTrk.Seed(0.0, -in.ncoDopplerHz * VN_L1_WAVELENGTH);
    }
}

void VnMeDspFilt::FollowTimeFraction(f64 timeS)
{
    // The code phase reference moves with the time stamp's millisecond fraction; the signed
    // difference takes the short way across a millisecond boundary.
    const u32 w = TimeFracWord(timeS);
    const f32 frac = static_cast<f32>(static_cast<i32>(w - m_ulTimeFracWord)) * kTwoM32;
    m_dAcqRange += frac * VN_PE_SPEED_OF_LIGHT * kSecondsPerMs;
    m_ulTimeFracWord = w;
}

void VnMeDspFilt::HighSignal(VnMeSigMeas* m, const DspFiltIn& in)
{
    m_ucLssInvalidCnt = 0;
    const f32 s = m->strength;
    if (s >= m_pfThresh[kThreshDoppler])
    {
        m->flags |= VNME_SIG_DOP;
        m->carrierPhase = (in.carrierCycles - in.fllCycles) * VN_L1_WAVELENGTH;
        m_fRangeRate = static_cast<f32>(-m->doppler * VN_L1_HZ * VN_L1_WAVELENGTH);
        CheckCarrierPhase(m, in);
    }
    else
    {
        m->carrierPhaseUnc = kNoCarrierUnc;
        m->dopplerUnc = kNoDopplerUnc;
    }
    if (s < m_pfThresh[kThreshCode])
    {
        m->flags &= ~static_cast<u32>(VNME_SIG_PK);
        m->peakOffsetUnc = kNoCodeUnc;
    }
    else if (in.flags & VNME_FILTIN_PEAKFIT)
    {
        m->flags |= VNME_SIG_PK;
    }
    LogHss(*m, in);
}

void VnMeDspFilt::CheckCarrierPhase(VnMeSigMeas* m, const DspFiltIn& in) const
{
    const f32 s = m->strength;
    bool ok = true;
    if (!(s >= m_pfThresh[kThreshCarrier]))
    {
        ok = false;
        VnMeLog(kModeLog, "HssTrkCp(%i) no carrier phase: strength %.1f below %.1f\n", m_ucSvId, s,
                m_pfThresh[kThreshCarrier]);
    }
    const f64 lowMagLimit = kLowMagShare * in.bits;
    if (!(s < kLowMagCheckDbm || in.fllLowMagCnt <= lowMagLimit))
    {
        ok = false;
        VnMeLog(kModeLog, "HssTrkCp(%i) no carrier phase: FLL low-magnitude count %u above %.1f\n",
                m_ucSvId, in.fllLowMagCnt, lowMagLimit);
    }
    const f32 rateDiff = std::fabs(in.hssMinusFllRate);
    if (!(rateDiff <= m_pfThresh[kThreshFllRate]))
    {
        ok = false;
        VnMeLog(kModeLog, "HssTrkCp(%i) no carrier phase: |HSS - FLL rate| %.5f above %.5f\n",
                m_ucSvId, rateDiff, m_pfThresh[kThreshFllRate]);
    }
    if (ok)
    {
        m->flags |= VNME_SIG_CP;
    }
}

void VnMeDspFilt::LogHss(const VnMeSigMeas& m, const DspFiltIn& in) const
{
    VnMeLog(kFilterLog,
            "HssTrkOutBlk(%i,%9.6f) <Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f><SgStr=%2.1f><EstValid=T> "
            "\n",
            m_ucSvId, in.timeS, m.peakOffset * VN_PE_SPEED_OF_LIGHT,
            m.peakOffsetUnc * VN_PE_SPEED_OF_LIGHT, m_fRangeRate,
            m.dopplerUnc * VN_PE_SPEED_OF_LIGHT, m.strength);
}
