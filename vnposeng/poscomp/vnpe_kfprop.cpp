// Propagation of a navigation solution along its track: the track's uncertainty grows with
// time and the position moves by speed and heading.
#include <algorithm>
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

// The acceleration noise (m/s^2) grows the speed variance within these bounds.
const f64 kMinAccel = -3.0;
const f64 kMaxAccel = 1.0;
// Heading-rate noise, rad/s.
const f32 kHeadingRateNoise = 0.1f;
// An unknown heading's variance, rad^2; a speed stays valid below kSpeedValidVar (m/s)^2.
const f64 kUnknownHeadingVar = 1e6;
const f64 kSpeedValidVar = 400.0;
// With the dead-reckoning heading: speeds below 1 km/h count as 0, the speed's variance
// is at least 0.01 (m/s)^2 and the heading's 1e-12 rad^2.
const f64 kDrMinSpeed = 0.2777777777777778;
const f64 kDrSpeedVar = 0.01;
const f64 kDrHeadingVar = 1e-12;

// Whole milliseconds of dt, toward zero.
u32 StepMs(f64 dt)
{
    return static_cast<u32>(VnTruncI32(dt * 1000.0));
}

} // namespace

void VnPeKf::PropagateSpeedHeading(VnPeNavSoln* soln, f64 dt, f64 leastAccel)
{
    const f64 accel = std::max(
        std::fabs(std::min(std::max(static_cast<f64>(m_stSKF.accelNoiseF), kMinAccel), kMaxAccel)),
        leastAccel);
    soln->speedVar += (accel * dt) * (accel * dt);
    if (soln->headingValid)
    {
        const f64 step = kHeadingRateNoise * dt;
        soln->headingVar += step * step;
    }
    else
    {
        soln->headingVar = kUnknownHeadingVar;
        soln->speedValid = soln->speedVar < kSpeedValidVar;
    }
    soln->trackTime += StepMs(dt);
}

void VnPeKf::PropPosIncrement(const VnPeNavSoln& soln, f64 dt, VnPePosStep* out) const
{
    f64 northVar = 0.0;
    f64 eastVar = 0.0;
    out->north = 0.0;
    out->east = 0.0;
    if (m_stDr.headingInit)
    {
        const f64 h = m_stDr.headingDeg * VN_PE_DEG2RAD;
        const f64 speed = soln.speed < kDrMinSpeed ? 0.0 : soln.speed;
        const f64 c = std::cos(h);
        const f64 s = std::sin(h);
        out->north = speed * c * dt;
        out->east = speed * s * dt;
        // The sensors carry the heading, not the speed: the held speed is as uncertain as the
        // solution says.
        const f64 speedVar = std::max(kDrSpeedVar, soln.speedVar);
        northVar = dt * dt * speedVar * c * c + out->east * out->east * kDrHeadingVar;
        eastVar = dt * dt * speedVar * s * s + out->north * out->north * kDrHeadingVar;
    }
    else if (soln.headingValid)
    {
        const f64 c = std::cos(soln.heading);
        const f64 s = std::sin(soln.heading);
        out->north = soln.speed * c * dt;
        out->east = soln.speed * s * dt;
        northVar = out->east * out->east * soln.headingVar + dt * dt * soln.speedVar * c * c;
        eastVar = out->north * out->north * soln.headingVar + dt * dt * soln.speedVar * s * s;
    }
    else
    {
        northVar = 0.5 * dt * dt * soln.speedVar;
        eastVar = northVar;
    }
    out->northVar = soln.northVar + northVar;
    out->eastVar = soln.eastVar + eastVar;
    out->posTime = soln.posTime + StepMs(dt);
}

void VnPeKf::PropPosWithTS(VnPeNavSoln* soln, f64 dt)
{
    VnPePosStep step;
    PropPosIncrement(*soln, dt, &step);
    soln->posTime = step.posTime;
    VNPE_LOG(kSkfDebug, "<SKFNAV_PropPosWithTS> tt:%d dt:%f tt-dts:%d\n",
             static_cast<int>(soln->posTime), dt,
             static_cast<int>(soln->posTime - static_cast<u32>(soln->timeOffsetMs)));
    const f64 ned[3] = {step.north, step.east, 0.0};
    OffsetLla(soln->lla, soln->lla, ned);
    soln->northVar = step.northVar;
    soln->eastVar = step.eastVar;
    // The error is counted in sigmas as the update's own (SetSolutionSigmas): the spread alone
    // would let a propagated error stay at the update's until it outgrew it by half.
    soln->estPosErr =
        std::max(soln->estPosErr, VNPE_ERR_PER_SIGMA * std::sqrt(step.northVar + step.eastVar));
}
