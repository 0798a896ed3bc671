// Per-fix bookkeeping: dynamics model and multipath mode with the measurement engine's speed
// notice, indoor and outdoor, the flying flags, the oscillator calibration, the next initial
// position.
#include <cmath>

#include "vnme_if.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{

// Multipath mode: counter bound, on at or above kMpOn, off below kMpOff.
const i16 kMpMax = 60;
const i16 kMpOn = 30;
const i16 kMpOff = 20;

// Dynamics model (single-precision speeds as compared, m/s): fast and moving speeds, the fixes
// and time since initialisation (ms) before the model may change, and how long without a fast
// or moving speed (ms) steps it down.
const f32 kFastSpeed = 19.4f;
const f32 kMovingSpeed = 4.2f;
const u32 kDynMinFixes = 2;
const u32 kDynSettleMs = 30000;
const u32 kFastHoldMs = 120000;
const u32 kMovingHoldMs = 180000;
const u32 kWalking = 0;
const u32 kCity = 1;
const u32 kDriving = 2;
const char* const kDynNames[] = {"walking", "city", "driving"};
const u32 kRaimAlarm = 1;

// The measurement engine's user dynamics: maximum velocity codes and acceleration.
const u16 kNoticeSlow = 4;
const u16 kNoticeFast = 19;
const f32 kNoticeAccel = 0.0f;

// Indoor and outdoor: evidence times out after kIndoorMs; kOutdoorSvs satellites at or above
// kOutdoorLevel dBm are outdoor.
const i32 kIndoorMs = 3000;
const u32 kOutdoorSvs = 3;
const i16 kOutdoorLevel = -140;

// Flying and high speed: a speed variance below kFlagSpeedVar is trusted; the speeds (m/s) and
// the altitude (m).
const f64 kFlagSpeedVar = 7.7;
const f32 kFlyingSpeed = 83.3f;
const f64 kFlyingAlt = 3000.0;
const f32 kHighSpeed = 44.4f;

// Oscillator calibration: by kind, the largest drift variance ((m/s)^2) and speed (m/s); the
// shortest step (s), the longest step a comparison holds for (s), the drift change allowed
// (ppb/s) and the largest previous variance (ppb^2) it is compared with.
const u32 kOscKindTcxo = 1;
const u32 kOscKindAny = 3;
const f32 kCalVarTcxo = 0.0898755f;
const f32 kCalSpeedTcxo = 1.0f;
const f32 kCalVarAny = 8.98755f;
const f32 kCalSpeedAny = 1000.0f;
const f64 kCalMinStepS = 10.0;
const f64 kCalMaxStepS = 60.0;
const f64 kCalDriftRate = 0.33;
const f64 kCalMaxPrevVar = 100.0;

// A fix as the next initial position: horizontal uncertainty, m.
const f32 kFixInitUnc = 3000.0f;

const char* DynName(u32 model)
{
    return model < 3 ? kDynNames[model] : "?";
}

bool Later(u32 t, u32 ref, u32 byMs)
{
    return static_cast<i32>(t - ref) > static_cast<i32>(byMs);
}

} // namespace

void VnPeKf::UpdateDynamicsAndMultipath()
{
    UpdateMultipathMode();
    VnPeKfOutput& f = m_stFix;
    const VnPeNavSoln& rt = m_stSKF.rt;
    if (!f.speedTimesSet)
    {
        f.speedTimesSet = 1;
        f.fastTime = m_ulEpochTime;
        f.movingTime = m_ulEpochTime;
    }
    const u32 oldModel = m_stSKF.dynModel;
    if (m_qa.m_stQa.raimState == kRaimAlarm)
    {
        for (f64& v : f.speedHistory)
        {
            v = 0.0;
        }
        f.speedIndex = 0;
    }
    else if (rt.speedValid && m_stSKF.updateTimeValid)
    {
        UpdateDynModel();
        m_stPm.seenMoving = (m_stPm.seenMoving || rt.speed >= VNPE_SLOW_SPEED_MPS) ? 1 : 0;
    }
    if (m_stSKF.dynModel != oldModel)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Chg Dyn from %s to %s\n", DynName(oldModel),
                 DynName(m_stSKF.dynModel));
    }
    if (!rt.speedValid)
    {
        return;
    }
    const bool noticeFast = (m_ulFlags & kFlagSpeedNotice) != 0;
    const bool fast = rt.speed >= static_cast<f64>(kMovingSpeed);
    if (fast != noticeFast)
    {
        if (m_pMeIf)
        {
            m_pMeIf->SetUserDynamics(fast ? kNoticeFast : kNoticeSlow, kNoticeAccel);
        }
        m_ulFlags ^= kFlagSpeedNotice;
    }
}

void VnPeKf::UpdateMultipathMode()
{
    // The epoch counts as multipath when the hold check dropped a pseudorange in it.
    VnPeKfOutput& f = m_stFix;
    if (m_qa.m_stQa.tintypeRemoved)
    {
        f.mpCount = f.mpCount < kMpMax ? static_cast<i16>(f.mpCount + 1) : kMpMax;
    }
    else
    {
        f.mpCount = f.mpCount > 0 ? static_cast<i16>(f.mpCount - 1) : 0;
    }
    m_qa.m_stQa.tintypeRemoved = 0;
    if (!m_stSKF.multipath && f.mpCount >= kMpOn)
    {
        m_stSKF.multipath = 1;
        VNPE_LOG(kSkfDebug, "<SKFNAV> mpath flag ON!\n");
    }
    else if (m_stSKF.multipath && f.mpCount < kMpOff)
    {
        m_stSKF.multipath = 0;
        VNPE_LOG(kSkfDebug, "<SKFNAV> mpath flag OFF!\n");
    }
}

void VnPeKf::UpdateDynModel()
{
    VnPeKfOutput& f = m_stFix;
    VnPeSkf& s = m_stSKF;
    const f64 v = s.rt.speed;
    const u32 trackTime = s.rt.trackTime;
    if (v > static_cast<f64>(kFastSpeed))
    {
        f.fastTime = trackTime;
    }
    if (v > static_cast<f64>(kMovingSpeed))
    {
        f.movingTime = trackTime;
    }
    f.speedHistory[f.speedIndex] = v;
    f.speedIndex = (f.speedIndex + 1) % VnPeKfOutput::kSpeedHistory;
    if (s.fixCount <= kDynMinFixes || !Later(s.updateTime, s.initTime, kDynSettleMs))
    {
        return;
    }
    bool allFast = true;
    bool allMoving = true;
    for (f64 h : f.speedHistory)
    {
        allFast = allFast && h > static_cast<f64>(kFastSpeed);
        allMoving = allMoving && h > static_cast<f64>(kMovingSpeed);
    }
    if (allFast)
    {
        s.dynModel = kDriving;
    }
    else if (allMoving)
    {
        s.dynModel = kCity;
    }
    else if (s.dynModel != kWalking)
    {
        if (Later(trackTime, f.fastTime, kFastHoldMs))
        {
            s.dynModel = kCity;
        }
        if (Later(trackTime, f.movingTime, kMovingHoldMs))
        {
            s.dynModel = kWalking;
        }
    }
}

void VnPeKf::CheckOutdoorToIndoor()
{
    if (m_stFix.outdoor && static_cast<i32>(m_ulEpochTime - m_stSKF.lastFixTime) > kIndoorMs)
    {
        m_stFix.outdoor = 0;
        VNPE_LOG(kSkfDebug, "<SKFNAV> outdoor->indoor mode.\n");
    }
}

void VnPeKf::CheckIndoorToOutdoor()
{
    if (m_stFix.outdoor)
    {
        return;
    }
    u32 strong = 0;
    for (u32 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        strong += m_stSKF.signal[id] >= kOutdoorLevel ? 1 : 0;
    }
    if (strong >= kOutdoorSvs)
    {
        m_stFix.outdoor = 1;
        VNPE_LOG(kSkfDebug, "<SKFNAV> indoor->outdoor mode. time lms: %dms\n",
                 static_cast<int>(m_ulEpochTime - static_cast<u32>(m_stSKF.dtsBaseMs)));
    }
}

void VnPeKf::UpdateFlyingFlags()
{
    const VnPeNavSoln& snap = m_stSaved;
    if (!snap.speedValid || !(snap.speedVar < kFlagSpeedVar))
    {
        return;
    }
    VnPeKfOutput& f = m_stFix;
    const u8 flying = (snap.speed > static_cast<f64>(kFlyingSpeed) && snap.lla[2] > kFlyingAlt);
    const u8 high = snap.speed > static_cast<f64>(kHighSpeed);
    if (flying != f.flying)
    {
        f.flying = flying;
        VNPE_LOG(kSkfDebug, "<SKFNAV> bFlyingConfirmed changed to %d\n", flying);
    }
    if (high != f.highSpeed)
    {
        f.highSpeed = high;
        VNPE_LOG(kSkfDebug, "<SKFNAV> bHighSpeedConfirmed changed to %d\n", high);
    }
}

u32 VnPeKf::OscKind() const
{
    return m_links.settings ? m_links.settings->m_oscKind : 0;
}

void VnPeKf::MaybeCalibrateOscillator()
{
    if ((m_ulFlags & kFlagHasSolution) == 0)
    {
        return;
    }
    const u32 kind = OscKind();
    f64 maxVar = 0.0;
    f64 maxSpeed = 0.0;
    if (kind == kOscKindTcxo)
    {
        maxVar = kCalVarTcxo;
        maxSpeed = kCalSpeedTcxo;
    }
    else if (kind == kOscKindAny)
    {
        maxVar = kCalVarAny;
        maxSpeed = kCalSpeedAny;
    }
    else
    {
        return;
    }
    const VnPeNavSoln& snap = m_stSaved;
    if (m_stSnap.driftVar < maxVar && snap.speed < maxSpeed && snap.speedValid && snap.valid)
    {
        CalibrateOscillator();
    }
}

void VnPeKf::CalibrateOscillator()
{
    VnPeOscCal& cal = m_stFix.cal;
    if (!m_stSnap.hadUpdate)
    {
        cal.valid = 0;
        return;
    }
    const f64 dt = static_cast<i32>(m_stSnap.time - cal.time) * 0.001;
    if (dt < kCalMinStepS)
    {
        return;
    }
    const f64 ppb = m_stSaved.drift * VNPE_PPB_PER_MPS;
    const bool steady = dt < kCalMaxStepS && std::fabs(ppb - cal.ppb) < kCalDriftRate * dt &&
                        cal.var < kCalMaxPrevVar;
    cal.time = m_stSnap.time;
    cal.ppb = static_cast<f32>(ppb);
    cal.var = static_cast<f32>(m_stSnap.driftVar * VNPE_PPB_PER_MPS * VNPE_PPB_PER_MPS);
    cal.valid = (OscKind() == kOscKindAny || steady) ? 1 : 0;
    if (cal.valid)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> calF=%3.1fppb\n", ppb);
    }
}

void VnPeKf::StoreInitPosFromFix()
{
    VnPeInitPos& p = config.initPos;
    VnPeSkf& s = m_stSKF;
    p.lla[0] = m_stSaved.lla[0];
    p.lla[1] = m_stSaved.lla[1];
    p.lla[2] = m_stSaved.lla[2];
    p.vel[0] = s.x.v[1];
    p.vel[1] = s.x.v[3];
    p.drift = s.x.v[5];
    p.horizUnc = kFixInitUnc;
    p.mode = SKF_EST;
    p.time = m_stSnap.time;
    s.initLla[0] = p.lla[0];
    s.initLla[1] = p.lla[1];
    s.initLla[2] = p.lla[2];
    s.initHorizUnc = p.horizUnc;
}

void VnPeKf::SetDtsFromSyncIn(f64 pulseMs, const VnGpsTime& time)
{
    VNPE_LOG(kSkfErr, "<SKFNAV::SetDtsFromSyncIn><PulseLms=%g><PulseGlTime=w%i,ms%i,us%i,err%i>\n",
             pulseMs, static_cast<int>(time.week), static_cast<int>(time.ms),
             static_cast<int>(time.us), static_cast<int>(time.unc));
}
