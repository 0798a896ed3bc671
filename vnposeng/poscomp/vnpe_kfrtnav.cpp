// Real-time navigation: the filter's last solution carried to the epoch time along its track.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/settings/vnpe_settings.h"

static const char kModule[] = "vnpe_kfrtnav";

namespace
{

const VnLogLevel kSkfWarn = LOG_DEV05 + LOG_WARNING;
// Where a solution without any position sits: the Earth's centre.
const f64 kNoPosAlt = -6378037.0;
const f64 kUnknownVar = 1e6;
// Propagation limits, s: fast receivers only kFastLimitS; slow ones (below VNPE_SLOW_SPEED_MPS,
// or walking) kSlowLimitS or the request's response time.
const f64 kFastLimitS = 10.0;
const f64 kSlowLimitS = 30.0;
const u32 kWalking = 0;
// Before the first fix of a loose request (threshold at least kLooseMaskM while the request
// asked for less) the solution is reported where it is.
const i16 kLooseMaskM = 400;
// A long step clears the solution's propagation counters.
const f64 kLongStepS = 2.0;
// Braking: a deceleration below kBrakeAccel m/s^2 marks the track time; a slow receiver within
// kBrakeHoldMs after it is held still for steps above kBrakeMinStepS.
const f32 kBrakeAccel = -1.0f;
const f64 kBrakeSpeed = 10.0;
const f64 kBrakeMinStepS = 0.1;
const u32 kBrakeHoldMs = 5000;
// Feature bit of the settings that moves a reported position ahead along the track.
const u32 kFeaturePropAhead = 3;
const u32 kCityModel = 1;
// Propagating ahead: one second, or kAheadM metres above kAheadSpeed m/s.
const f64 kAheadS = 1.0;
const f64 kAheadSpeed = 15.0;
const f64 kAheadM = 15.0;

} // namespace

void VnPeKf::ResetRtSolution(const VnPeNavSoln& filterOut, VnPeNavSoln* out)
{
    VN_ASSERT(kModule, out != nullptr);
    const VnPeSkf& s = m_stSKF;
    *out = filterOut;
    out->posTime = m_ulEpochTime;
    if (s.initSource != 0)
    {
        std::memcpy(out->lla, s.initLla, sizeof(out->lla));
    }
    else
    {
        out->lla[0] = 0.0;
        out->lla[1] = 0.0;
        out->lla[2] = kNoPosAlt;
    }
    out->valid = 0;
    out->headingValid = 0;
    out->speedValid = 0;
    out->trackTime = 0;
    out->timeOffsetMs = 0;
    out->speed = 0.0;
    out->heading = 0.0;
    out->headingVar = kUnknownVar;
    out->speedVar = kUnknownVar;
    out->estPosErr = s.initHorizUnc;
    out->recentInitPos = s.initRecent ? 1 : out->recentInitPos;
}

void VnPeKf::RealTimeNav(VnPeNavSoln* out)
{
    VN_ASSERT(kModule, out != nullptr);
    if (!(m_ulFlags & kFlagHasSolution))
    {
        ResetRtSolution(m_stOut, out);
        return;
    }
    VnPeNavSoln c = m_stOut;
    const i32 dtMs = static_cast<i32>(m_ulEpochTime - c.posTime);
    const f64 dt = dtMs * 0.001;
    if (dtMs == 0)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Err in RealTimeNav, dt=0!\n");
    }
    c.trackGood = 0;
    c.speedGood = 0;
    VNPE_LOG(kSkfDebug, "<SKFNAV> ttRTNav%dms, dt%fs\n", static_cast<int>(m_ulEpochTime), dt);
    const f64 limit = PropagationLimit(c);
    if (dt < 0.0)
    {
        VNPE_LOG(kSkfWarn, "<SKFNAV> dt is negative in RealTimeNav. ");
        VNPE_LOG(kSkfWarn, "Return w/o propagating! %d %d\n", static_cast<int>(c.posTime),
                 static_cast<int>(c.trackTime));
        ResetRtSolution(m_stOut, out);
        return;
    }
    if (dt > limit)
    {
        ResetRtSolution(m_stOut, out);
        VNPE_LOG(kSkfDebug, "<SKFNAV> dt > propThresh, dt %f, propThresh %d\n", dt,
                 static_cast<int>(limit));
        return;
    }
    const VnPeSkf& s = m_stSKF;
    if (s.accThreshold >= kLooseMaskM && s.accMask < kLooseMaskM && s.fixCount == 0)
    {
        c.posTime = s.solnTime;
        c.trackTime = s.solnTime;
        c.headingValid = 0;
        c.speedValid = 0;
        VNPE_LOG(kSkfDebug, "<SKFNAV> RTNav_3: estPosErr %fm\n", c.estPosErr);
        *out = c;
        return;
    }
    Propagate(&c, dt);
    *out = c;
}

f64 VnPeKf::PropagationLimit(const VnPeNavSoln& c) const
{
    if (c.speed < VNPE_SLOW_SPEED_MPS || m_stSKF.dynModel == kWalking)
    {
        return std::max(kSlowLimitS, static_cast<f64>(m_stSKF.respTimeS));
    }
    return kFastLimitS;
}

void VnPeKf::Propagate(VnPeNavSoln* c, f64 dt)
{
    if (dt > kLongStepS)
    {
        c->propCounters[0] = 0;
        c->propCounters[1] = 0;
    }
    if (m_stSKF.accelNoiseF < kBrakeAccel)
    {
        m_ulBrakeTime = c->trackTime;
    }
    const f64 speed = c->speed;
    if (speed < kBrakeSpeed && std::fabs(dt) > kBrakeMinStepS &&
        c->trackTime - m_ulBrakeTime < kBrakeHoldMs)
    {
        c->speed = 0.0;
    }
    // No update this epoch: the speed is as uncertain as the filter's velocity, and unseen the
    // receiver may have braked or sped up as its dynamics model allows, whatever it did while
    // it was seen.
    c->speedVar = std::max(c->speedVar, P(1, 1) + P(3, 3));
    PropagateSpeedHeading(c, dt, CoastAccel());
    PropPosWithTS(c, dt);
    c->speed = speed;
    // An update after this solution that was not output judged the filter's position worse than
    // the mask; this older solution, carried forward, knows no more than that update did.
    const VnPeSkf& s = m_stSKF;
    if (static_cast<i32>(s.solnTime - m_stOut.posTime) > 0 && s.rt.estPosErr > c->estPosErr)
    {
        c->estPosErr = s.rt.estPosErr;
    }
    c->valid = c->estPosErr <= m_stSKF.accThreshold ? 1 : 0;
    VNPE_LOG(kSkfDebug, "<SKFNAV> RT_POS:%d, %f %d\n", static_cast<int>(c->posTime), c->estPosErr,
             static_cast<int>(c->valid));
}

void VnPeKf::GetRtSolution(VnPeFixRecord* record)
{
    VnPeNavSoln soln;
    ChooseRtSolution(&soln);
    FillFixRecord(record, soln);
}

void VnPeKf::ChooseRtSolution(VnPeNavSoln* out)
{
    VN_ASSERT(kModule, out != nullptr);
    if (m_stOut.posTime != m_ulEpochTime)
    {
        RealTimeNav(out);
        return;
    }
    *out = m_stOut;
    const bool ahead = m_links.settings && m_links.settings->m_features.IsMember(kFeaturePropAhead);
    if (m_stSKF.dynModel <= kCityModel && ahead)
    {
        PropAhead(out);
    }
}

void VnPeKf::PropAhead(VnPeNavSoln* soln)
{
    VN_ASSERT(kModule, soln != nullptr);
    VnPeNavSoln c = *soln;
    c.heading = c.smoothedHeading;
    const f64 dt = c.speed > kAheadSpeed ? kAheadM / c.speed : kAheadS;
    PropPosWithTS(&c, dt);
    std::memcpy(soln->lla, c.lla, sizeof(soln->lla));
    soln->estPosErr = c.estPosErr;
}
