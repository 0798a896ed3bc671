// The acquisition window of one satellite at one time: aiding and measurement are each judged
// first (which of Doppler, epoch and bit they place), then combined into the phase.
#include "vnmeaseng/acqmgr/vnme_winmgr.h"

#include <cfloat>
#include <cmath>

#include "vnconst.h"
#include "vnmeas.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kAidLevel = LOG_DEV01 + LOG_INFO; // 62
const VnLogLevel kWinLevel = LOG_DEV02 + LOG_INFO; // 70
const f64 kEpochS = 0.001;                         // one code epoch
const f64 kBitS = 0.020;                           // one data bit
const f64 kHalfEpochS = 0.0005;
const f64 kHalfBitS = 0.010;
const f64 kMsPerS = 1000.0;
const f64 kBitWindowUnc = 0.001;    // s: aided time good enough to place the bit
const f64 kMinMeasDopUnc = 1e-8;    // a measured Doppler this sure is always kept
const f64 kPoorAidDopUnc = 2.99e-7; // aiding this unsure yields only to fresh measurements
const u32 kBothSubValid = SUBBIT_VALID | SUBEPOCH_VALID;

// What the aiding says at the epoch.
struct AidView
{
    bool aided;
    f64 time;
    f64 timeUnc;
    f64 doppler;
    f64 dopplerUnc;
    bool dop;   // the aided Doppler is the better one
    bool epoch; // the aided time places the code epoch
    bool bit;   // the aided time places the data bit
};

// What the measurement manager says at the epoch.
struct MeasView
{
    VnMeasSv m;
    bool valid; // recent with a valid code
    bool bit;   // and bit-synchronised
    bool navLocked;
};

// A remainder that keeps the value's sign, and one made non-negative.
f64 SignedMod(f64 v, f64 m)
{
    return std::fmod(v, m);
}

f64 PositiveMod(f64 v, f64 m)
{
    const f64 r = std::fmod(v, m);
    return r < 0.0 ? r + m : r;
}

const char* Label(bool on, const char* yes, const char* no)
{
    return on ? yes : no;
}

MeasView ReadMeas(VnMeMsmtMgr* msmtMgr, u16 svId, u32 epochMs)
{
    MeasView v;
    v.m = *msmtMgr->GetSigMeas(svId, epochMs, 0, 0);
    v.valid = v.m.propagation < VnMeWinMgr::kMeasValidMs && (v.m.flags & VN_MEAS_CL) != 0;
    v.bit = v.valid && (v.m.flags & VN_MEAS_BL) != 0;
    v.navLocked = msmtMgr->IsNavBitLocked(svId);
    return v;
}

// Whether the aided Doppler wins over the measured one.
bool AidDopplerWins(const VnMeasSv& m, const VnMeAidSv& a, f64 aidDopUnc, u32 request)
{
    if (request & VNME_WINREQ_AIDED)
    {
        return true;
    }
    const bool codeValid = (m.flags & VN_MEAS_CL) != 0;
    if (VnLog* log = VnMeLogAt(kAidLevel))
    {
        log->Printf(kAidLevel, "GetMeAcqWindow(%s %f ppb %d ms)(%d)\n",
                    codeValid ? "CodeValid" : "", m.dopplerUnc * VN_PPB_PER_UNIT,
                    static_cast<int>(m.propagation), VnMeClkLogInt(a.dopplerUnc * VN_PPB_PER_UNIT));
    }
    return (m.dopplerUnc >= kMinMeasDopUnc && m.dopplerUnc > aidDopUnc) || !codeValid ||
           (a.dopplerUnc > kPoorAidDopUnc && m.propagation > VnMeWinMgr::kStaleAidMs);
}

void LogSources(u16 svId, u32 epochMs, const AidView& aid, const MeasView& meas,
                const VnMeAcqWindow& w)
{
    VnLog* log = VnMeLogAt(kWinLevel);
    if (!log)
    {
        return;
    }
    log->Printf(kWinLevel,
                "<MeWinMgrAID%i> <TmLocalS%i> <RxSysTmS%6.12g, %g> <Dop%g, %g> <SS%g> "
                "<FLAG%s,%s,%s>\n",
                svId, static_cast<int>(epochMs), aid.time, aid.timeUnc, aid.doppler, aid.dopplerUnc,
                static_cast<f64>(w.strength), Label(aid.bit, "BIT_OK", "BIT_XX"),
                Label(aid.epoch, "EPOCH_OK", "EPOCH_XX"), Label(aid.dop, "DOP_OK", "DOP_XX"));
    log->Printf(kWinLevel,
                "<MeWinMgrMSMT%i> <TmLocalS%i> <RxSysTmS%6.12g, %g> <Dop%g, %g> <SS%g> "
                "<FLAGS:%s,%s>\n",
                svId, static_cast<int>(epochMs), meas.m.rxTime, meas.m.rxTimeUnc, meas.m.doppler,
                meas.m.dopplerUnc, static_cast<f64>(meas.m.strength),
                Label(meas.bit, "BIT_OK", "BIT_XX"), Label(meas.valid, "EPOCH_OK", "EPOCH_XX"));
}

void LogFinal(u16 svId, u32 epochMs, f64 phase, const VnMeAcqWindow& w)
{
    VnLog* log = VnMeLogAt(kWinLevel);
    if (!log)
    {
        return;
    }
    const char* fourth = w.Has(VNME_WIN_BM) ? Label(w.Has(VNME_WIN_NAV), "NAV", "DCD")
                                            : Label(w.Has(VNME_WIN_BL), "AID", "nbq");
    log->Printf(kWinLevel,
                "<MeWinMgrFIN%i> <TmLocalS%i> <RxSysTmS%6.12g, %g> <Dop%g, %g> <SS%g> "
                "<%s|%s|%s|%s|%s>\n",
                svId, static_cast<int>(epochMs), phase, w.timeUnc, w.doppler, w.dopplerUnc,
                static_cast<f64>(w.strength), Label(w.Has(VNME_WIN_SS), "SS", "ss"),
                Label(w.Has(VNME_WIN_BM), "BM", "bm"), Label(w.Has(VNME_WIN_BL), "BL", "bl"),
                fourth, Label(w.Has(VNME_WIN_VN), "VN", "vn"));
}

// The measured phase within the bit, from the aided bit and the measured epoch: the aided whole
// milliseconds, moved by one when the measured and aided fractions lie more than half an epoch
// apart.
f64 AidedBitMeasuredEpoch(f64 aidTime, f64 measTime)
{
    const f64 r = PositiveMod(measTime, kEpochS);
    const f64 wholeMs = std::trunc(SignedMod(aidTime, kBitS) * kMsPerS) / kMsPerS;
    const f64 aidFraction = SignedMod(aidTime, kEpochS);
    f64 p = wholeMs + r;
    if (r - aidFraction > kHalfEpochS)
    {
        p -= kEpochS;
    }
    else if (aidFraction - r > kHalfEpochS)
    {
        p += kEpochS;
    }
    return p;
}

// The code phase and time uncertainty (and flags 0, 2, 3) of the window.
f64 PlacePhase(const AidView& aid, const MeasView& meas, VnMeAcqWindow* w)
{
    if (aid.epoch)
    {
        w->timeUnc = aid.timeUnc;
        if (aid.bit)
        {
            w->flags |= VNME_WIN_BL;
            return SignedMod(aid.time, kBitS);
        }
        return SignedMod(aid.time, kEpochS);
    }
    if (meas.valid)
    {
        w->timeUnc = meas.m.rxTimeUnc;
        if (meas.bit)
        {
            w->flags |=
                VNME_WIN_BM | VNME_WIN_BL | (meas.navLocked ? static_cast<u32>(VNME_WIN_NAV) : 0u);
            return PositiveMod(meas.m.rxTime, kBitS);
        }
        if (aid.bit)
        {
            w->flags |= VNME_WIN_BL;
            return AidedBitMeasuredEpoch(aid.time, meas.m.rxTime);
        }
        return PositiveMod(meas.m.rxTime, kEpochS);
    }
    w->timeUnc = DBL_MAX;
    return 0.0;
}

// The local time of a code epoch: the phase taken back from the epoch at the Doppler-scaled code
// rate; with the bit known, the phase is taken as the nearer of its two 20-ms images.
f64 CodeEpochTime(u32 epochMs, f64 phase, const VnMeAcqWindow& w)
{
    f64 q = SignedMod(phase, kBitS);
    if (w.Has(VNME_WIN_BL))
    {
        if (q >= kHalfBitS)
        {
            q -= kBitS;
        }
        else if (q <= -kHalfBitS)
        {
            q += kBitS;
        }
    }
    f64 t = epochMs / kMsPerS - (1.0 - w.doppler) * q;
    if (t < 0.0)
    {
        t += 1.0;
    }
    return t;
}

void WriteRecord(u16 svId, const VnMeAcqWindow& w)
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord r(VN_SLOG_AW, VnMeWinMgr::kAwRecordVersion);
    r.PutU16(svId);
    r.PutU32(w.flags);
    r.PutU32(w.flagsHigh);
    r.PutF32(w.strength);
    r.PutF64(w.doppler);
    r.PutF64(w.dopplerUnc);
    r.PutF32(w.offset);
    r.PutF64(w.codeEpochS);
    r.PutF64(w.timeUnc);
    r.Emit(0);
}
} // namespace

bool VnMeWinMgr::GetMeAcqWindow(u16 svId, VnMeAcqWindow* w, u32 epochMs, u32 request)
{
    w->offset = NextOffset(request);
    w->flags = 0;
    w->flagsHigh = 0;
    w->strength = VnMeAcqWindow::kNoStrength;
    w->dopplerRate = 0.0;
    w->doppler = 0.0;
    w->dopplerUnc = DBL_MAX;
    w->codeEpochS = 0.0;
    w->timeUnc = DBL_MAX;

    const MeasView meas = ReadMeas(m_msmtMgr, svId, epochMs);
    AidView aid = {false, 0.0, DBL_MAX, 0.0, DBL_MAX, false, false, false};
    const VnMeAidSv* found = m_aidTm->GetAid(svId, epochMs);
    if (!found && (request & VNME_WINREQ_AIDED))
    {
        return false;
    }
    if (found)
    {
        const VnMeAidSv a = *found;
        const VnMeClkInput c = m_clkMod->GetState(epochMs);
        f64 sysUnc = 0.0;
        aid.aided = true;
        aid.time = c.bias + a.codeOffset + m_aidTm->GetAidSysTm(epochMs, &sysUnc);
        aid.timeUnc = c.biasUnc + a.codeOffsetUnc;
        aid.doppler = a.doppler - c.offset;
        aid.dopplerUnc = a.dopplerUnc + c.offsetUnc;
        aid.dop = AidDopplerWins(meas.m, a, aid.dopplerUnc, request);
        aid.epoch =
            !meas.valid && aid.timeUnc < VnMeClkModMgr::kSubEpochLimit && c.Has(SUBEPOCH_VALID);
        aid.bit = !meas.bit && svId >= 1 && svId <= kGpsLastSv && aid.timeUnc < kBitWindowUnc &&
                  (c.flags & kBothSubValid) == kBothSubValid;
        w->dopplerRate = a.dopplerRate;
    }

    w->doppler = aid.dop ? aid.doppler : meas.m.doppler;
    w->dopplerUnc = aid.dop ? aid.dopplerUnc : meas.m.dopplerUnc;
    const f64 phase = PlacePhase(aid, meas, w);
    if (meas.m.flags & VN_MEAS_SS)
    {
        w->strength = meas.m.strength;
        w->flags |= VNME_WIN_SS;
    }
    LogSources(svId, epochMs, aid, meas, *w);
    if (m_acqMgr->IsPpsLocked() || m_groupMgr->IsPhaseSet())
    {
        w->flags |= VNME_WIN_VN;
    }
    LogFinal(svId, epochMs, phase, *w);
    w->codeEpochS = CodeEpochTime(epochMs, phase, *w);
    if (request & VNME_WINREQ_RECORD)
    {
        WriteRecord(svId, *w);
    }
    return aid.aided;
}
