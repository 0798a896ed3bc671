// Signal measurements: a satellite's merged state propagated to a target time as one entry of
// the measurement set, with its bit, frame and subframe-time lock; the set's debug lines.
#include <cfloat>
#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_rxmotion.h"

namespace
{
const char kModule[] = "vnme_sigmeas";
const VnLogLevel kSigLevel = LOG_DEV02 + LOG_INFO;        // 70: entry lines
const VnLogLevel kSetLevel = LOG_DEV02 + LOG_DEBUG;       // 71: the set's header line
const f32 kBitLockAgeS = 180.0f;                          // bit lock usable this long after BM
const f32 kNoBitLockAgeS = 1180.0f;                       // age when no bit-lock second is known
const i32 kDelayMs = 500;                                 // propagation that marks an entry DLY
const f64 kDopplerUncPerS = static_cast<f64>(6e-10f);     // Doppler uncertainty growth per second
const f64 kCarrierSpeed = static_cast<f64>(299792458.0f); // m/s, as the carrier phase moves
const i32 kSubframeLockMs = 6000;                         // verified subframe near the epoch: STL
const f64 kMaxI32 = 2147483647.0;

// Truncated toward zero and held within the i32 range (0 for not a number).
i32 ClampI32(f64 x)
{
    if (!(x == x))
    {
        return 0;
    }
    return x >= kMaxI32 ? 2147483647 : x <= -kMaxI32 ? -2147483647 : static_cast<i32>(x);
}

// Half away from zero, held within the i32 range.
i32 RoundI32(f64 x)
{
    return ClampI32(x < 0.0 ? x - 0.5 : x + 0.5);
}

const char* Text(u32 flags, u32 bit, const char* set, const char* clear)
{
    return (flags & bit) ? set : clear;
}
} // namespace

const VnMeasSv* VnMeMsmtMgr::GetSigMeas(u16 svId, u32 targetMs, u8 needNav, u8 alternate)
{
    VnMeasSv& out = m_otMeSigMeas;
    out.Reset(svId);
    const VnMeSigMeas* s = 0;
    u32 lastBitLockS = VnMeSvState::kNoBitLock;
    if (alternate)
    {
        s = m_altScan.svId == svId ? &m_altScan : 0;
    }
    else if (IsKnownSv(svId))
    {
        const VnMeSvState* state = GetSvState(static_cast<u8>(svId), 1);
        s = state ? &state->meas : 0;
        lastBitLockS = state ? state->lastBitLockS : lastBitLockS;
    }
    if (!s || !(s->flags & VNME_SIG_TMT))
    {
        return &out;
    }
    VN_ASSERT(kModule, s->svId == svId);

    out.detail = s->detail;
    out.flags |= (s->flags & VNME_SIG_CP) ? 0 : VN_MEAS_CSP;
    out.carrierPhase = (s->flags & VNME_SIG_CP) ? s->carrierPhase : 0.0;
    if (s->flags & VNME_SIG_SS)
    {
        out.strength = s->strength;
        out.flags |= VN_MEAS_SS;
    }
    if (s->flags & VNME_SIG_EP)
    {
        out.epochCount = s->epochCount;
        out.flags |= VN_MEAS_EP;
    }
    if (s->flags & VNME_SIG_DOP)
    {
        out.doppler = s->doppler;
        out.dopplerUnc = s->dopplerUnc;
    }
    f64 tm = s->timeTag;
    if (s->flags & VNME_SIG_PK)
    {
        out.flags |= VN_MEAS_CL;
        tm += s->peakOffset;
    }
    out.rxTimeUnc = s->peakOffsetUnc;
    SetBitLock(&out, *s, lastBitLockS, targetMs, needNav);

    f64 r = alternate ? 0.0 : FrameLockTime(&out, svId);
    const f64 dt = VnMeTime::SinceS(static_cast<f64>(targetMs) / 1000.0, tm);
    out.propagation = ClampI32(static_cast<f64>(out.propagation) + dt * 1000.0);
    if (out.propagation >= kDelayMs || out.propagation <= -kDelayMs)
    {
        out.flags |= VN_MEAS_DLY;
    }
    VN_ASSERT(kModule, !(s->flags & VNME_SIG_PK) || (s->flags & VNME_SIG_DOP));
    out.dopplerUnc += std::fabs(dt) * kDopplerUncPerS;
    out.rxTimeUnc += std::fabs(dt) * s->dopplerUnc;
    if (out.flags & VN_MEAS_DLY)
    {
        // Carried forward at its last rate half a second or more (a satellite that stopped
        // reporting, or a report whose phase lags the epoch): the receiver may have moved
        // otherwise since. Taken as current, a blocked satellite's range rates 0.4-1.6 m/s and
        // ranges 0.3-1.9 m held a car driving off to a standstill, and valid fixes came out
        // 30-43 m off.
        const bool high = m_winMgr && m_winMgr->IsHighDynamics();
        out.dopplerUnc += VnMeRxMotionDoppler(std::fabs(dt), high);
        out.rxTimeUnc += VnMeRxMotionTime(std::fabs(dt), high);
    }
    out.carrierPhase -= s->doppler * kCarrierSpeed * dt;
    const f64 d = dt / (1.0 - s->doppler);
    r += d;
    if (out.epochCount != 0)
    {
        out.epochCount += static_cast<u32>(RoundI32(d * 1000.0));
    }
    out.rxTime = r >= 0.0 ? r : VnMeTime::Frac20ms(r, true);
    if (VnLog* log = VnMeLogAt(kSigLevel))
    {
        log->Printf(kSigLevel, "<GetSigMeas>< TARGET:%i, MSMTTM:%.9f, PROP:%.9f, SYSTM:%.9f\n",
                    static_cast<int>(targetMs), tm * 1000.0, dt, out.rxTime);
    }
    return &out;
}

void VnMeMsmtMgr::SetBitLock(VnMeasSv* out, const VnMeSigMeas& s, u32 lastBitLockS, u32 targetMs,
                             u8 needNav) const
{
    const u32 nowS = targetMs / 1000;
    const bool known = lastBitLockS != VnMeSvState::kNoBitLock;
    const f32 age = known ? static_cast<f32>(VnMeTime::SinceS(nowS, lastBitLockS)) : kNoBitLockAgeS;
    VN_ASSERT(kModule, !(s.flags & VNME_SIG_BM) || (s.flags & VNME_SIG_BL));
    const bool navOk = !needNav || (s.flags & VNME_SIG_NAV);
    if (age <= kBitLockAgeS && (s.flags & VNME_SIG_BM) && (s.flags & VNME_SIG_BL) && navOk)
    {
        out->flags |= VN_MEAS_BL;
    }
    if (VnLog* log = VnMeLogAt(kSigLevel))
    {
        log->Printf(
            kSigLevel, "<GetSigMeas%i><BIT: AGE=%i(%i-%i) NEED=%s DSP=%s:%s:%s SIG=%s>\n",
            out->svId, VnMeClkLogInt(age), static_cast<int>(known ? lastBitLockS : 0),
            static_cast<int>(nowS), needNav ? "NAV" : "DCD", Text(s.flags, VNME_SIG_BM, "BM", "bm"),
            (s.flags & VNME_SIG_BM) ? Text(s.flags, VNME_SIG_NAV, "NAV", "DCD") : "nbq",
            Text(s.flags, VNME_SIG_BL, "TT", "tt"), Text(out->flags, VN_MEAS_BL, "BL", "bl"));
    }
}

f64 VnMeMsmtMgr::FrameLockTime(VnMeasSv* out, u16 svId)
{
    if (!(out->flags & VN_MEAS_EP))
    {
        return 0.0;
    }
    const VnMeSvState* state = GetSvState(static_cast<u8>(svId), 1);
    VN_ASSERT(kModule, state);
    out->flags &= ~static_cast<u32>(VN_MEAS_FL | VN_MEAS_STL);
    VnMeFrameSync sync;
    const u8 lock = m_frameMgr.GetSync(&state->frame, &sync);
    // Frame lock counts only on the bit grid that bit lock confirms: bits cut on a grid some
    // milliseconds off still decode, and a frame found in them is off by those milliseconds.
    if (lock == 0 || !(out->flags & VN_MEAS_BL))
    {
        return 0.0;
    }
    VN_ASSERT(kModule, sync.svId == svId);
    out->flags |= VN_MEAS_FL;
    const i32 sinceBoundary = static_cast<i32>(out->epochCount - sync.boundaryMs);
    const i32 sinceVerified = static_cast<i32>(sync.verifiedMs - out->epochCount);
    if (lock == 2 && sinceVerified != 0 && sinceVerified > -kSubframeLockMs &&
        sinceVerified < kSubframeLockMs)
    {
        out->flags |= VN_MEAS_STL;
    }
    return static_cast<f64>(sync.towS) + sinceBoundary / 1000.0;
}

bool VnMeMsmtMgr::IsNavBitLocked(u16 svId)
{
    if (!IsKnownSv(svId))
    {
        return false;
    }
    const VnMeSvState* state = GetSvState(static_cast<u8>(svId), 1);
    if (!state)
    {
        return false;
    }
    VN_ASSERT(kModule, state->meas.svId == svId);
    const u32 all = VNME_SIG_TMT | VNME_SIG_BM | VNME_SIG_NAV | VNME_SIG_BL;
    return (state->meas.flags & all) == all;
}

void VnMeasSv::Log(const char* tag) const
{
    VnLog* log = VnMeLogAt(kSigLevel);
    if (!log)
    {
        return;
    }
    const VnMeTime::Parts t = VnMeTime::Split(rxTime);
    const u32 f = flags;
    log->Printf(kSigLevel,
                "<iDbgSig%i><%s> <SS=%i> <DOP(ppb)=%f,err=%f> "
                "<RSTbias(sec)=%i.%03i.%03i.%03i,err=%f> <EP=%i> <%s|%s|%s|%s|%s|%s|%s|%s|%s>\n",
                svId, tag, VnMeClkLogInt(strength), doppler * 1e9, dopplerUnc * 1e9, t.s, t.ms,
                t.us, t.ns, rxTimeUnc * 1e6, static_cast<int>(epochCount),
                Text(f, VN_MEAS_CL, "CL", "cl"), Text(f, VN_MEAS_SL, "SL", "sl"),
                Text(f, VN_MEAS_BL, "BL", "bl"), Text(f, VN_MEAS_FL, "FL", "fl"),
                Text(f, VN_MEAS_STL, "STL", "stl"), Text(f, VN_MEAS_CSP, "CSP", "csp"),
                Text(f, VN_MEAS_EP, "EP", "ep"), Text(f, VN_MEAS_SS, "SS", "ss"),
                Text(f, VN_MEAS_DLY, "DLY", "dly"));
}

void VnMeas::Log() const
{
    if (VnLog* log = VnMeLogAt(kSetLevel))
    {
        log->Printf(kSetLevel, "<iDbgSig><PE> <TIMElms = %i>\n", static_cast<int>(time));
    }
    for (int i = 0; i < kEntries && sv[i].svId != VnMeasSv::kEndId; ++i)
    {
        sv[i].Log("PE");
    }
}
