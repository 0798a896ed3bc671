// The track and speed filter's steps: a velocity's track and speed, its acceptance test, the
// heading update and the track flags.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kftsf.h"

namespace
{

const f64 kTwoPi = 2.0 * VN_PE_PI;

// A velocity's speed variance below this gives a valid speed, (m/s)^2; its heading needs a
// speed above kMinHeadingSpeed (m/s).
const f64 kMaxSpeedVar = 400.0;
const f64 kMinHeadingSpeed = 0.0001;
const f64 kUnknownHeadingVar = 1e6;

// Acceptance: velocity variance sum ((m/s)^2, tighter with dead reckoning), residual sum per
// range rate (0.01 m/s), largest a-priori residual (m/s).
const f64 kMaxVelVar = 9.0;
const f64 kMaxVelVarDr = 4.0;
const f64 kMaxResidSumPerRr = 50.0;
const f64 kMaxPreResid = 7.0;
// Slope test: the horizontal part gets this added ((m/s)^2) so a standstill never divides by 0;
// it applies above the total speed bound (m/s) with the vertical-to-horizontal ratio bounds.
const f64 kSlopeHorizFloor = 0.01;
const f32 kVertSpeedBound = 3.0f;
const f64 kMaxSlope2 = 1.0;
const f64 kMaxSlope2Dr = 0.25;
// Plausible change since the last accepted velocity: heading (rad/s; rad with dead reckoning)
// once moving above kTurnCheckSpeed with more than kTurnCheckFixes fixes, speed ((m/s)/s).
const f64 kMaxTurnRate = 0.785;
const f64 kTurnCheckSpeed = 1.0;
const u32 kTurnCheckFixes = 3;
const f64 kMaxSpeedGain = 5.0;
const u32 kMinScaleRr = 3; // range rates beyond this spread the residuals

// Heading update: the correction is damped (x kDamp) above kSmallCorr once past kDampFixes,
// walking, or in the city up to the limit (rad; tighter with dead reckoning) while the heading
// is known to within that limit.
const f64 kSmallCorr = 0.01745;
const u32 kDampFixes = 3;
const f64 kDampLimit = 0.218;
const f64 kDampLimitDr = 0.0436;
const f64 kDamp = 0.33;
// The heading's cosine and sine are refreshed after it moved this far, rad.
const f64 kTrigRefresh = 0.01745;

// Track flags: largest heading correction (rad) and fewest range rates of a good track.
const f64 kMaxGoodCorr = 0.0873;
const u32 kGoodTrackRr = 3;

const VnLogLevel kSkfWarn = LOG_DEV05 + LOG_WARNING;

} // namespace

void VnPeTrackFilter::ComputeTrackSpeed(VnPeNavSoln* out, const VnPeDopVel& vel)
{
    const f64 vn = vel.vel[0];
    const f64 ve = vel.vel[1];
    const f64 pn = vel.velVar[0];
    const f64 pe = vel.velVar[1];
    out->speed = std::sqrt(vn * vn + ve * ve);
    out->speedVar = pn + pe;
    out->vertRate = vel.vel[2];
    out->heading = 0.0;
    out->headingVar = kUnknownHeadingVar;
    out->headingValid = 0;
    out->speedValid = 0;
    if (out->speedVar >= kMaxSpeedVar)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Spd sigma (%3.1fm/s) too high\n", std::sqrt(out->speedVar));
        return;
    }
    out->speedValid = 1;
    if (std::fabs(out->speed) > kMinHeadingSpeed)
    {
        const f64 s2 = out->speed * out->speed;
        out->heading = VnPeWrapCircle(std::atan2(ve, vn));
        out->headingValid = 1;
        out->headingVar = (ve * ve * pn + vn * vn * pe) / (s2 * s2);
    }
}

bool VnPeTrackFilter::tSFilterAccept(const VnPeTrackInputs& in, const VnPeNavSoln& rt,
                                     VnPeDopVel* vel, u32 rrUsed, f64* residSum)
{
    const bool dr = in.drActive;
    const f64 varSum = vel->velVar[0] + vel->velVar[1];
    if (varSum > (dr ? kMaxVelVarDr : kMaxVelVar))
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail, est accy %1.0fm/s.\n", std::sqrt(varSum));
        return false;
    }
    f64 sum = 0.0;
    for (u16 i = 0; i < vel->postResid.len; ++i)
    {
        sum += std::fabs(std::trunc(vel->postResid.v[i]));
    }
    *residSum = sum;
    if (sum > kMaxResidSumPerRr * rrUsed)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail, cNbRr %d, zPostSum %3.1fm/s\n.\n",
                 static_cast<int>(rrUsed), sum * 0.01);
        return false;
    }
    if (in.fixCount != 0)
    {
        f64 largest = 0.0;
        for (u16 i = 0; i < vel->preResid.len; ++i)
        {
            largest = std::fmax(largest, std::fabs(vel->preResid.v[i]));
        }
        if (largest > kMaxPreResid)
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail. resid:%em/s\n", largest);
            return false;
        }
    }
    const f64 h2 = vel->vel[0] * vel->vel[0] + vel->vel[1] * vel->vel[1] + kSlopeHorizFloor;
    const f64 v2 = vel->vel[2] * vel->vel[2];
    const f64 bound = kVertSpeedBound;
    if (v2 + h2 > bound * bound && v2 / h2 > (dr ? kMaxSlope2Dr : kMaxSlope2))
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail. glide slop %e\n", std::sqrt(v2 / h2));
        return false;
    }

    // Residuals larger than the variances say: trust the velocity less.
    const f64 m = rrUsed > kMinScaleRr + 1 ? static_cast<f64>(rrUsed - kMinScaleRr) : 1.0;
    const f64 e = std::pow(sum * 0.01 / m, 2);
    if (varSum < e)
    {
        if (varSum > 0.0)
        {
            vel->velVar[0] *= e / varSum;
            vel->velVar[1] *= e / varSum;
        }
        else
        {
            vel->velVar[0] = e / 2.0;
            vel->velVar[1] = e / 2.0;
        }
    }
    const f64 dtv = static_cast<i32>(vel->time - lastVelTime) * 0.001;
    if (rt.headingValid && rt.speed > kTurnCheckSpeed && in.fixCount > kTurnCheckFixes)
    {
        const f64 turn =
            std::fabs(AngleDiff(VnPeWrapCircle(std::atan2(vel->vel[1], vel->vel[0])), rt.heading));
        if (turn > (dr ? kMaxTurnRate : kMaxTurnRate * dtv))
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail. del Trk %1.0f deg\n",
                     turn * VN_PE_RAD2DEG);
            return false;
        }
    }
    if (rt.speedValid)
    {
        const f64 gain = std::sqrt(h2 - kSlopeHorizFloor) - rt.speed;
        if (gain > kMaxSpeedGain * dtv)
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail. del Spd %1.0f m/s\n", gain);
            return false;
        }
    }
    lastVelTime = vel->time;
    return true;
}

f64 VnPeTrackFilter::HeadingUpdate(f64 heading, f64 variance, u32 fixCount, u32 dynModel, bool dr,
                                   VnPeNavSoln* soln)
{
    const f64 d = AngleDiff(heading, soln->heading);
    const f64 p = soln->headingVar;
    const f64 k = p / (p + variance);
    f64 c = k * d;
    const f64 limit = dr ? kDampLimitDr : kDampLimit;
    if (fixCount > kDampFixes && std::fabs(c) > kSmallCorr)
    {
        const bool damped = dynModel == 0 || (dynModel == 1 && std::fabs(c) <= limit);
        if (damped && p < limit * limit)
        {
            c *= kDamp;
        }
    }
    soln->heading = VnPeWrapCircle(soln->heading + c);
    soln->headingVar = p - p * k;
    if (std::fabs(AngleDiff(soln->heading, soln->headingOfTrig)) > kTrigRefresh)
    {
        soln->headingCos = std::cos(soln->heading);
        soln->headingSin = std::sin(soln->heading);
        soln->headingOfTrig = soln->heading;
    }
    return c;
}

void VnPeTrackFilter::UpdateTrackFlags(bool velOk, f64 headingChange, u32 rrUsed,
                                       VnPeNavSoln* rtOut)
{
    VnPeNavSoln& rt = *rtOut;
    rt.trackGood = (velOk && rt.headingValid && std::fabs(headingChange) < kMaxGoodCorr &&
                    rrUsed > kGoodTrackRr)
                       ? 1
                       : 0;
    rt.speedGood = (velOk && rt.speedValid) ? 1 : 0;
}

f64 VnPeTrackFilter::AngleDiff(f64 a, f64 b)
{
    f64* in[2] = {&a, &b};
    for (f64* x : in)
    {
        if (*x < 0.0 || *x > kTwoPi)
        {
            VNPE_LOG(kSkfWarn, "<SKFNAV> AngleDiff: input out of range [0, 2*PI].\n");
            *x += *x < 0.0 ? kTwoPi : -kTwoPi;
        }
    }
    f64 d = a - b;
    if (d > VN_PE_PI)
    {
        d -= kTwoPi;
    }
    else if (d < -VN_PE_PI)
    {
        d += kTwoPi;
    }
    return d;
}
