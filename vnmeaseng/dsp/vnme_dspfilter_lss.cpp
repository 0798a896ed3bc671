// Tracking filters: low-signal reports through the low-signal tracker, the aiding check, code
// steps, range rates, mode changes and the reasons to end tracking.
#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/dsp/vnme_dspfilter.h"
#include "vnmeaseng/dsp/vnme_dspfilter_detail.h"
#include "vninc_intconv.h"

using namespace VnMeDspFiltDetail;

namespace
{
// Least strength of a usable low-signal estimate (the tracker's floor), and of a wipe-off one.
const f32 kLeastLssDbm = -163.5f;
const f32 kLeastWipeoffDbm = -166.5f;
// Range uncertainty (m) of a usable estimate.
const f32 kMaxRangeUnc = 10000.0f;
// Aiding check: 3 sigma of the window's Doppler; beyond this the aiding is too loose to judge
// the estimate, which is then taken only when strong or when the window's time is not locked.
const f64 kAidSigmas = 3.0;
const f64 kMaxJudgingAidUnc = 7e-08;
const f32 kLooseAidStrongDbm = -153.0f;
// Consecutive Doppler failures, and invalid estimates beyond this count, end tracking.
const u16 kDopFailLimit = 4;
const u8 kInvalidLimit = 25;
// Code step: the rate error plus a fifth of the range error, in samples of 58.610451 m
// (one 5.115 MHz sample), against the code's direction; limited per report.
const f64 kRangeErrShare = 0.2;
const f64 kStepPerMetre = -0.017061803489923477;
const f32 kMaxCodeStep = 0.75f;
// The range rate sent to the carrier NCO leads the acceleration by three seconds.
const f32 kAccelLeadS = 3.0f;

// The chip's channel parameters of each low-signal mode: the discriminator pair's frequency
// offset (Hz) and the coherent blocks.
struct ModeCmd
{
    VnMeLssTrkMode mode;
    f32 value;
    u8 count;
    char letter;
    const char* outName;
};
const ModeCmd kModeCmds[] = {
    {VNME_LSSTRK_LSS, 30.0f, 2, 'L', "LssTrkOut"},
    {VNME_LSSTRK_VLSS, 25.0f, 4, 'V', "VLssTrkOut"},
    {VNME_LSSTRK_WIPEOFF, 10.0f, 8, 'D', "DLssTrkOut"},
    {VNME_LSSTRK_KILL, 0.0f, 0, 'N', "NLssTrkOut"},
};

const ModeCmd* CmdOfMode(u32 mode)
{
    for (const ModeCmd& c : kModeCmds)
    {
        if (c.mode == mode)
        {
            return &c;
        }
    }
    return nullptr;
}

const ModeCmd* CmdOfBlocks(u8 blocks)
{
    for (const ModeCmd& c : kModeCmds)
    {
        if (c.count == blocks && blocks != 0)
        {
            return &c;
        }
    }
    return nullptr;
}

char LetterOf(u32 mode)
{
    const ModeCmd* c = CmdOfMode(mode);
    return c ? c->letter : '?';
}

// Chip counts times the alternate-scaling factor, truncated and held within the type.
i32 ScaledI32(i32 v, f32 scale)
{
    return VnTruncI32(static_cast<f64>(v) * scale);
}

u32 ScaledU32(u32 v, f32 scale)
{
    return static_cast<u32>(VnTruncClamped(static_cast<f64>(v) * scale, 0.0, 4294967295.0));
}
} // namespace

void VnMeDspFilt::LowSignal(VnMeSigMeas* m, const DspFiltIn& in, DspFiltCmd* out)
{
    LssStep s = {};
    s.accel = static_cast<f32>(-VN_PE_SPEED_OF_LIGHT * in.window.dopplerRate);
    const f32 hssDbm = m->strength;
    const bool tracked = Track(in, hssDbm, &s);
    if (tracked)
    {
        CheckEnd(in, &s);
        const bool dopFail = CheckAiding(in, hssDbm, &s);
        CountFailures(dopFail, &s);
        StepCodeAndRate(&s, out);
    }
    CountInvalid(&s);
    if (tracked)
    {
        LogLss(in, s);
        ChangeMode(s, out);
    }
    TakeEstimate(m, s, tracked, out);
    if (s.terminate)
    {
        out->flags |= VNME_FILTCMD_TERMINATE;
        m_ulFailMode = s.reason;
    }
}

bool VnMeDspFilt::Track(const DspFiltIn& in, f32 hssDbm, LssStep* s)
{
    // The block count is the chip's: one the tracker has no mode for is not tracked.
    if (in.blocks != 2 && in.blocks != 4)
    {
        VnMeLog(kModeLog, "LssTrkWarn(%i) - report with %u coherent blocks not tracked\n", m_ucSvId,
                in.blocks);
        return false;
    }
    const f32 scale = in.altScaling ? m_otLssTrk.AltScale() : 1.0f;
    VnMeLssTrkIn& t = s->in;
    t.m_fAcqRange = static_cast<f32>(m_dAcqRange);
    t.m_fAcqRangeRate = static_cast<f32>(-in.ncoDopplerHz * VN_L1_WAVELENGTH);
    t.m_lEL = in.altScaling ? ScaledI32(in.el, scale) : in.el;
    t.m_lHL = in.altScaling ? ScaledI32(in.hl, scale) : in.hl;
    t.m_ulPrompt = in.altScaling ? ScaledU32(in.prompt, scale) : in.prompt;
    t.m_fAccel = s->accel;
    t.m_fHssDbm = hssDbm;
    t.m_ucBlocks = in.blocks;
    t.m_ucWipeoff = 0;
    m_otLssTrk.Update(t, &s->est);
    return true;
}

void VnMeDspFilt::Terminate(u32 reason, LssStep* s) const
{
    s->terminate = true;
    s->reason = reason;
}

void VnMeDspFilt::CheckEnd(const DspFiltIn& in, LssStep* s) const
{
    const VnMeLssTrkMode desired = s->est.m_eDesiredMode;
    if ((desired == VNME_LSSTRK_VLSS || desired == VNME_LSSTRK_WIPEOFF) && !in.lowDynamics)
    {
        Terminate(VNME_FILTTERM_DYNAMICS, s);
    }
    if (desired == VNME_LSSTRK_KILL)
    {
        Terminate(VNME_FILTTERM_KILLED, s);
    }
    if (s->est.m_fRangeUnc > kMaxRangeUnc || s->est.m_fRangeUnc < 0.0f)
    {
        Terminate(VNME_FILTTERM_RANGEUNC, s);
    }
}

bool VnMeDspFilt::CheckAiding(const DspFiltIn& in, f32 hssDbm, LssStep* s) const
{
    if (!(in.flags & VNME_FILTIN_AIDED))
    {
        if (!m_otLssTrk.AllowWithNoAid())
        {
            Terminate(VNME_FILTTERM_NOAID, s);
        }
        return false;
    }
    const f64 maxDiff = kAidSigmas * in.window.dopplerUnc;
    const f64 estimate = -s->est.m_fRangeRate / VN_PE_SPEED_OF_LIGHT;
    const f64 diff = estimate - in.window.doppler;
    if (maxDiff <= kMaxJudgingAidUnc)
    {
        if (std::fabs(diff) > maxDiff)
        {
            s->est.m_ucValid = 0;
            VnMeLog(kModeLog, "Sv%02i: LSS failed doppler vs. aided doppler check\n", m_ucSvId);
            VnMeLog(kModeLog, "       :: LSS doppler estimate (ppu) = %.5e\n", estimate);
            VnMeLog(kModeLog, "       ::     doppler aiding   (ppu) = %.5e\n", in.window.doppler);
            VnMeLog(kModeLog, "       ::                       diff = %.5e\n", diff);
            VnMeLog(kModeLog, "       ::              max allowable = %.5e\n", maxDiff);
            return true;
        }
        return false;
    }
    if (hssDbm >= kLooseAidStrongDbm && !in.window.Has(VNME_WIN_VN))
    {
        VnMeLog(kWarnLog, "LssTrkWarn(%i) - Ignored Doppler Uncertainty!\n", m_ucSvId);
        return false;
    }
    s->est.m_ucValid = 0;
    return true;
}

void VnMeDspFilt::CountFailures(bool dopFail, LssStep* s)
{
    if (dopFail || s->est.m_ulFloor)
    {
        if (m_usDopFailCnt < 0xFFFF)
        {
            ++m_usDopFailCnt;
        }
        if (m_usDopFailCnt >= kDopFailLimit)
        {
            Terminate(VNME_FILTTERM_DOPFAIL, s);
        }
    }
    else
    {
        m_usDopFailCnt = 0;
    }
}

void VnMeDspFilt::StepCodeAndRate(LssStep* s, DspFiltCmd* out) const
{
    const VnMeLssTrkOut& e = s->est;
    const VnMeLssTrkMode desired = e.m_eDesiredMode;
    const bool lss = desired == VNME_LSSTRK_LSS || desired == VNME_LSSTRK_VLSS;
    const bool usable =
        e.m_ucValid && ((lss && e.m_fSsDbm > kLeastLssDbm) ||
                        (desired == VNME_LSSTRK_WIPEOFF && e.m_fSsDbm > kLeastWipeoffDbm));
    if (!usable)
    {
        return;
    }
    const f64 rateErr = e.m_fRangeRate - static_cast<f64>(s->in.m_fAcqRangeRate);
    const f64 rangeErr = e.m_dRange - m_dAcqRange;
    f32 step = static_cast<f32>((rateErr + rangeErr * kRangeErrShare) * kStepPerMetre);
    step = step > kMaxCodeStep ? kMaxCodeStep : (step < -kMaxCodeStep ? -kMaxCodeStep : step);
    out->flags |= VNME_FILTCMD_CODESTEP | VNME_FILTCMD_RANGERATE;
    out->codeStep = step;
    out->rangeRate = -e.m_fRangeRate - kAccelLeadS * s->accel;
}

void VnMeDspFilt::CountInvalid(LssStep* s)
{
    if (s->est.m_ucValid)
    {
        m_ucLssInvalidCnt = 0;
        return;
    }
    if (m_ucLssInvalidCnt < 0xFF)
    {
        ++m_ucLssInvalidCnt;
    }
    if (m_ucLssInvalidCnt > kInvalidLimit)
    {
        Terminate(VNME_FILTTERM_INVALID, s);
    }
}

void VnMeDspFilt::ChangeMode(const LssStep& s, DspFiltCmd* out)
{
    // A report that ends tracking changes no mode.
    const VnMeLssTrkMode desired = s.est.m_eDesiredMode;
    const ModeCmd* cmd = CmdOfMode(desired);
    if (s.terminate || desired == m_eActMode || !cmd || cmd->count == 0)
    {
        return;
    }
    out->flags |= VNME_FILTCMD_MODE;
    out->modeValue = cmd->value;
    out->count = cmd->count;
    m_eActMode = desired;
}

void VnMeDspFilt::TakeEstimate(VnMeSigMeas* m, const LssStep& s, bool tracked, DspFiltCmd* out)
{
    const VnMeLssTrkOut& e = s.est;
    if (tracked && e.m_ucValid && !s.terminate && e.m_fSsDbm > kLeastLssDbm)
    {
        m->doppler = -e.m_fRangeRate / VN_PE_SPEED_OF_LIGHT;
        m->dopplerUnc = e.m_fRangeRateUnc / VN_PE_SPEED_OF_LIGHT;
        m->strength = e.m_fSsDbm;
        m_fRangeRate = e.m_fRangeRate;
        m->peakOffset = static_cast<f32>((e.m_dRange - m_dAcqRange) / VN_PE_SPEED_OF_LIGHT);
        m->peakOffsetUnc = static_cast<f32>(e.m_fRangeUnc / VN_PE_SPEED_OF_LIGHT);
        m->flags |= VNME_SIG_DOP | VNME_SIG_SS | VNME_SIG_PK;
    }
    else
    {
        m->flags &= ~static_cast<u32>(VNME_SIG_PK);
    }
    out->flags |= VNME_FILTCMD_RANGERATE;
    out->rangeRate = -m_fRangeRate - kAccelLeadS * s.accel;
}

void VnMeDspFilt::LogLss(const DspFiltIn& in, const LssStep& s) const
{
    const VnMeLssTrkOut& e = s.est;
    const ModeCmd* name = CmdOfBlocks(in.blocks);
    VnMeLog(kFilterLog,
            "\n%s(%i,%9.6f)<Rng=%10.5f,%1.1f><RngRt=%5.5f,%5.3f><SgStr=%2.2f><Innov=%2.2f>"
            "<Prmpt=%f><EstValid=%c> \n\n",
            name ? name->outName : "LssTrkOut", m_ucSvId, in.timeS, e.m_dRange - m_dAcqRange,
            e.m_fRangeUnc, e.m_fRangeRate, e.m_fRangeRateUnc, e.m_fSsDbm, e.m_fInnovStat,
            e.m_fPrompt, e.m_ucValid ? 'T' : 'F');
    const VnMeLssTrkIn& t = s.in;
    VnMeLog(kFilterLog,
            "LssTrkAux(%i,%9.6f)<Racq=%10.3f,%8.3f><EL=%d><HL=%d><P=%u><Acc=%7.4f><SgStr=%5.1f>"
            "<Mode=%c,%c><FailMode=%u> \n",
            m_ucSvId, in.timeS, t.m_fAcqRange, t.m_fAcqRangeRate, static_cast<int>(t.m_lEL),
            static_cast<int>(t.m_lHL), static_cast<unsigned>(t.m_ulPrompt), t.m_fAccel, t.m_fHssDbm,
            LetterOf(m_eActMode), LetterOf(e.m_eDesiredMode),
            static_cast<unsigned>(s.terminate ? s.reason : 0));
}
