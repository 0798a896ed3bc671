// Low-signal tracker: prediction, model, correction, judgement of the estimate and mode choice.
#include "vnmeaseng/dsp/vndsp_fltapprox_lsstrk.h"

#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vninc_intconv.h"

static const char kModule[] = "vndsp_fltapprox_lsstrk";

namespace
{
const VnLogLevel kDebugLog = LOG_DEV03 + LOG_DEBUG; // tracking debug lines
const VnLogLevel kModeLog = LOG_DEV09 + LOG_DEBUG;  // mode changes of tracked satellites

// Frequency offsets of the HL pair in Hz by mode (LSS, VLSS, wipe-off).
const f64 kHlOffsetHz[VnMeLssTrk::kModes] = {30.0, 25.0, 10.0};
// Early and late taps sit one 5.115 MHz sample from the prompt, m.
const f64 kTapOffset = 58.610451;
// Noise power of one coherent block, in measurement units.
const f64 kBlockNoise = 19.6;
// Chip counts to measurement units: the noise reference this scale was fitted at, and the fit.
const f64 kScaleNoiseRef = 16133.0;
const f64 kScaleFit = 0.007934048224136863;
// Strength (dBm) of a unit power ratio per coherent ms.
const f64 kUnitPowerDbm = -140.0;
// Least strength the log amplitude is held at, dBm.
const f64 kFloorDbm = -163.5;
// Judging an estimate: the prompt of an LSS estimate, the ten-report prompt sum in VLSS, the
// innovation statistic.
const f64 kMinPromptMeas = 4900.000095367431;
const u32 kMinVlssPromptSum = 41000;
const f64 kMaxInnovStat = 5.5;
// Largest prompt a ring entry holds, so that the ten entries sum within 32 bits.
const f64 kMaxRingPrompt = 214748364.0;
// The first update after a seed starts from the seed report's strength, or from this level when
// that report was already this weak or weaker.
const f32 kSeedWeakDbm = -154.0f;
const f32 kSeedWeakStartDbm = -158.5f;
// Log amplitude of a fresh seed, before any low-signal report.
const f64 kSeedLogAmp = -100000.0;
const f32 kNotComputed = -1000.0f;
const f32 kInvalidUnc = 1000.0f;
// Below this the high-acceleration flag must be set for the estimate to count.
const f32 kDynamicsGateDbm = -154.0f;

const char* const kModeNames[] = {"Invalid", "HSS", "LSS", "VLSS", "WipeoffLSS", "KillTrk"};
} // namespace

VnMeLssTrk::VnMeLssTrk(const VnMeLssTrkOwner& owner)
    : m_owner(owner), m_bLssTrkAllowWithNoAid(0), m_fAltScale(1.0f),
      m_ulMinVeryLssTrkPromptMeasBuffSum(kMinVlssPromptSum), m_dMinPromptMeas(kMinPromptMeas),
      m_ePrevMode(VNME_LSSTRK_INVALID), m_ucCohMs(0), m_ucPromptIdx(0), m_dMeasScale(0.0),
      m_dUpdSecs(0.0), m_fRefDbm(0.0f), m_fFloorLogAmp(0.0f), m_aotModePar(), m_dRange(0.0),
      m_dRangeRate(0.0), m_dLogAmp(0.0), m_ulUpdCnt(0)
{
    for (u32 i = 0; i < kPromptRing; ++i)
    {
        m_aulPromptBuf[i] = 0;
    }
}

void VnMeLssTrk::Reset(u8 cohMs, u16 sumsPerReport)
{
    const VnDspFreqPlan& plan = m_owner.LssFreqPlan();
    const f32 noise0 = VnDspMath::NoiseRef(plan, cohMs, 0);
    const f32 noise1 = VnDspMath::NoiseRef(plan, cohMs, 1);
    // The tracking machines only run coherent lengths that have a noise reference.
    VN_ASSERT(kModule, noise0 > 0.0f && noise1 > 0.0f);
    m_fAltScale = noise0 / noise1;
    m_dMeasScale = (kBlockNoise / (noise0 / kScaleNoiseRef)) * kScaleFit;
    m_bLssTrkAllowWithNoAid = 0;
    m_ulMinVeryLssTrkPromptMeasBuffSum = kMinVlssPromptSum;
    m_dMinPromptMeas = kMinPromptMeas;
    m_ucCohMs = cohMs;
    m_dUpdSecs = sumsPerReport * cohMs * 0.001;
    m_fRefDbm = static_cast<f32>(kUnitPowerDbm - 10.0 * std::log10(kBlockNoise * cohMs));
    m_fFloorLogAmp = static_cast<f32>((kFloorDbm - m_fRefDbm) * 0.5);
    for (u32 i = 0; i < kModes; ++i)
    {
        VnMeLssModePar& par = m_aotModePar[i];
        par.m_ucBlocks = static_cast<u8>(2u << i);
        par.m_dHlOffset = kHlOffsetHz[i] * VN_L1_WAVELENGTH;
        par.m_dTapOffset = kTapOffset;
        par.m_usSums = static_cast<u16>(sumsPerReport / par.m_ucBlocks);
        par.m_dNoise = par.m_usSums * kBlockNoise * par.m_ucBlocks;
        par.m_psResp = VnMeLssModel::Response(par.m_ucBlocks);
    }
    m_ulUpdCnt = 1;
}

void VnMeLssTrk::Seed(f64 range, f64 rangeRate)
{
    m_dRange = range;
    m_dRangeRate = rangeRate;
    m_dLogAmp = kSeedLogAmp;
    m_ePrevMode = VNME_LSSTRK_HSS;
}

const char* VnMeLssTrk::ModeName(u32 mode)
{
    return mode < sizeof(kModeNames) / sizeof(kModeNames[0]) ? kModeNames[mode] : "Unknown";
}

const VnMeLssModePar& VnMeLssTrk::ModePar(VnMeLssTrkMode mode) const
{
    VN_ASSERT(kModule, mode >= VNME_LSSTRK_LSS && mode <= VNME_LSSTRK_WIPEOFF);
    return m_aotModePar[mode - VNME_LSSTRK_LSS];
}

u32 VnMeLssTrk::PromptSum() const
{
    u32 sum = 0;
    for (u32 i = 0; i < kPromptRing; ++i)
    {
        sum += m_aulPromptBuf[i];
    }
    return sum;
}

VnMeLssTrkMode VnMeLssTrk::ModeOfBlocks(u8 blocks)
{
    if (blocks == 2)
    {
        return VNME_LSSTRK_LSS;
    }
    // Callers screen the chip's block count; eight blocks would need wipe-off, which has no
    // gains here because it is never entered.
    VN_ASSERT(kModule, blocks == 4);
    return VNME_LSSTRK_VLSS;
}

void VnMeLssTrk::Update(const VnMeLssTrkIn& in, VnMeLssTrkOut* out)
{
    Step s = {};
    s.mode = ModeOfBlocks(in.m_ucBlocks);
    s.par = &ModePar(s.mode);
    if (m_ePrevMode == VNME_LSSTRK_HSS)
    {
        const f32 ssh = in.m_fHssDbm <= kSeedWeakDbm ? kSeedWeakStartDbm : in.m_fHssDbm;
        m_dLogAmp = (ssh - m_fRefDbm) * 0.5;
    }
    s.z[0] = in.m_lEL * m_dMeasScale;
    s.z[1] = in.m_lHL * m_dMeasScale;
    s.z[2] = in.m_ulPrompt * m_dMeasScale;
    Predict(in, &s);
    Model(in, &s);
    Correct(&s, out);
    out->m_eDesiredMode = VnMeLssModel::DesiredMode(s.mode, out->m_fSsDbm, in.m_ucWipeoff);
    Judge(s, out);

    const VnMeLssTrkMode prev = m_ePrevMode;
    ++m_ulUpdCnt;
    m_ePrevMode = s.mode;
    ApplyDynamicsGate(out);
    if (!out->m_ucValid)
    {
        out->m_fRangeUnc = kInvalidUnc;
        out->m_fRangeRateUnc = kInvalidUnc;
    }
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kModeLog))
    {
        log->Printf(kModeLog, "Sv%02i: ", m_owner.LssSvId());
        log->Printf(kModeLog,
                    "LssTrk modes: prev = '%s', curr = '%s', desired = '%s' - LssSigStrEst = "
                    "%.2f dBm\n",
                    ModeName(prev), ModeName(s.mode), ModeName(out->m_eDesiredMode), out->m_fSsDbm);
    }
}

void VnMeLssTrk::Predict(const VnMeLssTrkIn& in, Step* s) const
{
    s->pred[0] = m_dRange + m_dUpdSecs * m_dRangeRate;
    s->pred[1] = m_dRangeRate + m_dUpdSecs * in.m_fAccel;
    s->pred[2] = m_dLogAmp;
}

void VnMeLssTrk::Model(const VnMeLssTrkIn& in, Step* s) const
{
    const VnMeLssModePar& par = *s->par;
    const f64 d = s->pred[0] - in.m_fAcqRange;
    const f64 w = s->pred[1] - in.m_fAcqRangeRate;
    bool valid = true;
    const f64 tP = VnMeLssModel::Triangle(d, &valid);
    const f64 tE = VnMeLssModel::Triangle(d - par.m_dTapOffset, &valid);
    const f64 tL = VnMeLssModel::Triangle(d + par.m_dTapOffset, &valid);
    const f64 rC = VnMeLssModel::FreqResponse(par.m_psResp, w);
    const f64 rH = VnMeLssModel::FreqResponse(par.m_psResp, w + par.m_dHlOffset);
    const f64 rL = VnMeLssModel::FreqResponse(par.m_psResp, w - par.m_dHlOffset);
    const f64 b = par.m_usSums * VnMeLssModel::Amplitude(s->pred[2]);
    s->zp[0] = (tE * tE - tL * tL) * rC * rC * b;
    s->zp[1] = (rL * rL - rH * rH) * tP * tP * b;
    s->zp[2] = tP * tP * rC * rC * b + par.m_dNoise;
    s->modelValid = valid;
}

void VnMeLssTrk::Correct(Step* s, VnMeLssTrkOut* out)
{
    const VnMeLssGainRow& k = VnMeLssModel::GainRow(s->mode, 2.0 * s->pred[2] + m_fRefDbm);
    for (u32 i = 0; i < 3; ++i)
    {
        s->innov[i] = s->z[i] - s->zp[i];
    }
    s->dx[0] = k.m_dK00 * s->innov[0] + k.m_dK01 * s->innov[1];
    s->dx[1] = k.m_dK10 * s->innov[0] + k.m_dK11 * s->innov[1];
    s->dx[2] = k.m_dK22 * s->innov[2];
    m_dRange = s->pred[0] + s->dx[0];
    m_dRangeRate = s->pred[1] + s->dx[1];
    m_dLogAmp = s->pred[2] + s->dx[2];
    out->m_ulFloor = 0;
    if (m_dLogAmp < m_fFloorLogAmp)
    {
        m_dLogAmp = m_fFloorLogAmp;
        out->m_ulFloor = 1;
    }
    out->m_dRange = m_dRange;
    out->m_fRangeRate = static_cast<f32>(m_dRangeRate);
    out->m_fSsDbm = static_cast<f32>(2.0 * m_dLogAmp + m_fRefDbm);
    s->row = &k;
}

void VnMeLssTrk::Judge(const Step& s, VnMeLssTrkOut* out)
{
    out->m_ucValid = 1;
    out->m_fInnovStat = kNotComputed;
    out->m_fPrompt = static_cast<f32>(s.z[2]);
    if (!s.modelValid)
    {
        out->m_eDesiredMode = VNME_LSSTRK_KILL;
        out->m_ucValid = 0;
        LogSv("LssTrk KILLED (declared invalid)\n");
    }
    f64 sum = s.z[2];
    if (s.mode == VNME_LSSTRK_LSS)
    {
        if (m_ePrevMode == VNME_LSSTRK_HSS && out->m_eDesiredMode == VNME_LSSTRK_VLSS)
        {
            out->m_ucValid = 0;
            LogSv("LssTrk declared invalid (HSS->LSS->VLSS transition)\n");
        }
        else
        {
            const VnMeLssGainRow& w = *s.row;
            const f64* i = s.innov;
            const f64 q = w.m_fWd * i[2] * i[2] + w.m_fWc * i[1] * i[1] + w.m_fWa * i[0] * i[0] +
                          2.0 * w.m_fWb * i[0] * i[1];
            out->m_fInnovStat = static_cast<f32>(q);
            if (s.z[2] < m_dMinPromptMeas || q > kMaxInnovStat)
            {
                out->m_ucValid = 0;
                LogSv("LssTrk declared invalid (threshold failure)\n");
            }
        }
    }
    else
    {
        sum = JudgeVlss(s, out);
    }
    VnMeLssModel::Uncertainties(out->m_fSsDbm, s.dx[0], s.dx[1], out->m_fInnovStat,
                                &out->m_fRangeUnc, &out->m_fRangeRateUnc);
    LogDebug(s, sum);
}

f64 VnMeLssTrk::JudgeVlss(const Step& s, VnMeLssTrkOut* out)
{
    if (m_ePrevMode == VNME_LSSTRK_VLSS || m_ePrevMode == VNME_LSSTRK_WIPEOFF)
    {
        m_ucPromptIdx = static_cast<u8>((m_ucPromptIdx + 1) % kPromptRing);
    }
    else
    {
        m_ucPromptIdx = 0;
        for (u32 i = 0; i < kPromptRing; ++i)
        {
            m_aulPromptBuf[i] = 0;
        }
    }
    // Clamped before the conversion: the chip's counts may be anything.
    m_aulPromptBuf[m_ucPromptIdx] = static_cast<u32>(VnTruncClamped(s.z[2], 0.0, kMaxRingPrompt));
    const u32 sum = PromptSum();
    if (sum < m_ulMinVeryLssTrkPromptMeasBuffSum)
    {
        out->m_ucValid = 0;
        LogSv("LssTrk declared invalid (VLSS threshold failed)\n");
    }
    return sum;
}

void VnMeLssTrk::ApplyDynamicsGate(VnMeLssTrkOut* out) const
{
    if (m_owner.LssHighAccel() || !(out->m_fSsDbm < kDynamicsGateDbm))
    {
        return;
    }
    out->m_ucValid = 0;
    if (out->m_eDesiredMode == VNME_LSSTRK_VLSS)
    {
        out->m_eDesiredMode = VNME_LSSTRK_KILL;
    }
}

void VnMeLssTrk::LogDebug(const Step& s, f64 sum) const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(kDebugLog))
    {
        return;
    }
    const int n = static_cast<int>(m_ulUpdCnt);
    log->Printf(kDebugLog, "LssTrkDbg z(%d,1)  = [ %10.5e  %10.5e %10.5e ]';\n", n, s.z[0], s.z[1],
                s.z[2]);
    log->Printf(kDebugLog, "LssTrkDbg zp(%d,1)  = [ %10.5e  %10.5e %10.5e ]';\n", n, s.zp[0],
                s.zp[1], s.zp[2]);
    log->Printf(kDebugLog, "LssTrkDbg i(%d,1)  = [ %10.5e  %10.5e %10.5e ]';\n", n, s.innov[0],
                s.innov[1], s.innov[2]);
    log->Printf(kDebugLog, "LssTrkSum Sz(%d,1)  = %10.5e;\n", n, sum);
}

void VnMeLssTrk::LogSv(const char* text) const
{
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kModeLog))
    {
        log->Printf(kModeLog, "Sv%02i: %s", m_owner.LssSvId(), text);
    }
}
