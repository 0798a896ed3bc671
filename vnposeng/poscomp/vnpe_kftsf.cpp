// One epoch of the track and speed filter: a velocity from the epoch's range rates (or the
// Kalman filter's), its acceptance, and the track solution's heading, speed, heading history and
// smoothed velocity.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kftsf.h"

namespace
{

const f64 kTwoPi = 2.0 * VN_PE_PI;

// The seeded velocity's variances ((m/s)^2) and a-priori residual count.
const f64 kSeedVelVar = 400.0;
const u16 kSeedResiduals = 8;
// The range-rate solve: at most this many packed, rows kept, rows of the re-solve, and the
// residual (0.01 m/s, 1 ppb) beyond which it re-solves.
const u32 kRrRoom = 8;
const u32 kKeepRows = 7;
const u32 kResolveRows = 6;
const f64 kResolveResid = 29.9792458;
// A velocity older than this (ms) gives way to the Kalman filter's.
const i32 kVelAgeMs = 1000;
// Speeds below this are 0, m/s.
const f64 kMinSpeed = 0.25;
// Without a range-rate velocity: heading variance floor with dead reckoning (rad^2), and the
// speed (m/s) above which a faster velocity's variance is raised, by at most kMaxSpeedSigma.
const f64 kDrHeadingVarFloor = 0.00762129;
const f64 kFastSpeed = 8.0;
const f64 kMaxSpeedSigma = 10.0;
// A longer gap resets the track, s.
const f64 kResetGapS = 30.0;
// Heading history: empty slot, the bound below which a slot counts as empty, unknown change,
// what a new velocity needs to enter it (range rates, speed m/s), its gain.
const f64 kEmptySlot = -500.0;
const f64 kFilledSlot = -499.0;
const f64 kUnknownChange = 4.0 * kTwoPi;
const u32 kHistoryRr = 3;
const f64 kHistorySpeed = 1.0;
const f64 kHistoryGain = 0.5;
// Smoothed velocity: full weight with more range rates (than kSureRr), a residual sum below
// kSureResid (0.01 m/s) and a speed above kSureSpeed (m/s); otherwise kHalfWeight.
const u32 kSureRr = 5;
const f64 kSureResid = 200.0;
const f64 kSureSpeed = 3.0;
const f64 kHalfWeight = 0.5;
const f64 kSmoothHeadingGain = 0.3;

} // namespace

VnPeTrackFilter::VnPeTrackFilter() : lastVelTime(0)
{
    std::memset(static_cast<void*>(&m_stDopVel), 0, sizeof(m_stDopVel));
}

void VnPeTrackFilter::tSFilter(const VnPeTrackInputs& in, VnPeTrackHost& host, VnPeNavSoln* rtOut)
{
    VnPeNavSoln& rt = *rtOut;
    if (in.reseed)
    {
        SeedVelocity(in, kSeedVelVar, kSeedVelVar);
        m_stDopVel.drift = in.kfDrift;
        m_stDopVel.preResid.Zero(kSeedResiduals);
        m_stDopVel.postResid.Zero(0);
        m_stDopVel.time = 0;
    }
    f64 residSum = 0.0;
    bool newVel = SolveVelocity(in, host, &rt, &residSum);
    const bool accepted = newVel;
    if (static_cast<i32>(in.updateTime - m_stDopVel.time) > kVelAgeMs)
    {
        SeedVelocity(in, in.kfVelVar[0], in.kfVelVar[1]);
        VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter velocity from CKF\n");
        newVel = true;
    }
    VnPeNavSoln meas;
    ComputeTrackSpeed(&meas, m_stDopVel);
    if (meas.speed < kMinSpeed)
    {
        meas.speed = 0.0;
    }
    if (!accepted)
    {
        WidenUnsureVelocity(in.drActive, rt.speed, &meas);
    }
    rt.headingValid = meas.headingValid;
    rt.speedValid = meas.speedValid;
    const f64 dt = static_cast<i32>(in.solnTime - rt.trackTime) * 0.001;
    if (std::fabs(dt) > kResetGapS)
    {
        ResetTrack(in.updateTime, meas, &rt);
        return;
    }
    host.PropagateTrack(&rt, dt);
    if (!accepted)
    {
        // No range rate measured the speed: it is known no better than the filter's velocity,
        // which saw every earlier one. Kept smaller, a speed from a standstill held the track
        // behind a car that drove off while the filter's velocity followed it.
        rt.speedVar = std::max(rt.speedVar, in.kfVelVar[0] + in.kfVelVar[1]);
    }
    f64 corr = 0.0;
    if (meas.headingValid && newVel)
    {
        corr += HeadingUpdate(meas.heading, meas.headingVar, in.fixCount, in.dynModel, in.drActive,
                              &rt);
    }
    if (in.drActive)
    {
        corr += HeadingUpdate(VnPeWrapCircle(in.drHeadingDeg * VN_PE_DEG2RAD), in.drHeadingVar,
                              in.fixCount, in.dynModel, in.drActive, &rt);
    }
    if (corr == 0.0)
    {
        corr = VN_PE_PI;
    }
    UpdateHeadingHistory(meas, newVel, &rt);
    if (meas.speedValid && newVel)
    {
        UpdateSpeed(meas, &rt);
    }
    UpdateTrackFlags(newVel, corr, rt.rrUsed, &rt);
    if (meas.speedValid && newVel)
    {
        const bool sure = rt.rrUsed > kSureRr && residSum < kSureResid && rt.speed > kSureSpeed;
        const f64 w = sure ? 1.0 : kHalfWeight;
        rt.smoothedVel[0] = w * rt.speed * rt.headingCos + (1.0 - w) * rt.smoothedVel[0];
        rt.smoothedVel[1] = w * rt.speed * rt.headingSin + (1.0 - w) * rt.smoothedVel[1];
    }
    rt.smoothedHeading = VnPeWrapCircle(
        rt.smoothedHeading + kSmoothHeadingGain * AngleDiff(rt.heading, rt.smoothedHeading));
    if (in.drHeadingInit)
    {
        host.CalibrateDrHeading(rt);
    }
}

void VnPeTrackFilter::SeedVelocity(const VnPeTrackInputs& in, f64 northVar, f64 eastVar)
{
    m_stDopVel.vel[0] = in.kfVel[0];
    m_stDopVel.vel[1] = in.kfVel[1];
    m_stDopVel.vel[2] = 0.0;
    m_stDopVel.velVar[0] = northVar;
    m_stDopVel.velVar[1] = eastVar;
}

bool VnPeTrackFilter::SolveVelocity(const VnPeTrackInputs& in, VnPeTrackHost& host, VnPeNavSoln* rt,
                                    f64* residSum)
{
    rt->rrUsed = 0;
    rt->strongSv = 0;
    SkfMeas list[kRrRoom];
    u32 count = 0;
    u32 strong = 0;
    if (!host.PackTrackRangeRates(list, kRrRoom, &count, &strong))
    {
        return false;
    }
    VnPeDopVel vel = m_stDopVel;
    vel.drift = in.kfDrift;
    u32 used = 0;
    bool ok = count > 0 &&
              host.SolveTrackVelocity(list, count, count > kKeepRows ? kKeepRows : 0, &vel, &used);
    if (ok && used > kResolveRows && LargestResid(vel.postResid) > kResolveResid)
    {
        ok = host.SolveTrackVelocity(list, count, kResolveRows, &vel, &used);
    }
    if (!ok)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter fail, in rr2Vel. numRr=%d\n",
                 static_cast<int>(count));
        return false;
    }
    if (!tSFilterAccept(in, *rt, &vel, used, residSum))
    {
        return false;
    }
    m_stDopVel = vel;
    rt->rrUsed = static_cast<u8>(used);
    rt->strongSv = static_cast<u8>(strong);
    return true;
}

f64 VnPeTrackFilter::LargestResid(const VnPeVec8& resid)
{
    f64 largest = 0.0;
    for (u16 i = 0; i < resid.len; ++i)
    {
        largest = std::fmax(largest, std::fabs(std::trunc(resid.v[i])));
    }
    return largest;
}

void VnPeTrackFilter::WidenUnsureVelocity(bool dr, f64 trackSpeed, VnPeNavSoln* meas)
{
    if (dr && meas->headingVar < kDrHeadingVarFloor)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> scaled trk sigma up from %1.0f to %1.0fdeg\n",
                 std::sqrt(meas->headingVar) * VN_PE_RAD2DEG,
                 std::sqrt(kDrHeadingVarFloor) * VN_PE_RAD2DEG);
        meas->headingVar = kDrHeadingVarFloor;
    }
    const f64 solnSpeed = trackSpeed;
    if (meas->speed > kFastSpeed && meas->speed > solnSpeed)
    {
        const f64 d = std::fmin(kMaxSpeedSigma, 0.5 * (meas->speed - solnSpeed));
        if (meas->speedVar < d * d)
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> tSFilter scaled spd sigma up from %3.1f to %3.1fppb\n",
                     std::sqrt(meas->speedVar) * VNPE_PPB_PER_MPS, d * VNPE_PPB_PER_MPS);
            meas->speedVar = d * d;
        }
    }
}

void VnPeTrackFilter::ResetTrack(u32 updateTime, const VnPeNavSoln& meas, VnPeNavSoln* rtOut)
{
    VnPeNavSoln& rt = *rtOut;
    rt.trackTime = updateTime;
    rt.heading = meas.heading;
    rt.headingCos = std::cos(meas.heading);
    rt.headingSin = std::sin(meas.heading);
    rt.headingOfTrig = meas.heading;
    rt.vertRate = meas.vertRate;
    rt.speed = meas.speed;
    rt.headingVar = meas.headingVar;
    rt.speedVar = meas.speedVar;
    rt.headingHistory[0] = meas.heading;
    for (u32 k = 1; k < 5; ++k)
    {
        rt.headingHistory[k] = kEmptySlot;
    }
    rt.headingChange = kUnknownChange;
    rt.smoothedHeading = meas.heading;
    VNPE_LOG(kSkfDebug, "<SKFNAV> kF.rt trk&spd rst.\n");
}

void VnPeTrackFilter::UpdateHeadingHistory(const VnPeNavSoln& meas, bool newVel, VnPeNavSoln* rtOut)
{
    VnPeNavSoln& rt = *rtOut;
    f64* h = rt.headingHistory;
    if (!(meas.headingValid && newVel && rt.rrUsed >= kHistoryRr && rt.speed > kHistorySpeed))
    {
        for (u32 k = 0; k < 5; ++k)
        {
            h[k] = kEmptySlot;
        }
        rt.headingChange = kUnknownChange;
        return;
    }
    if (h[1] <= kFilledSlot)
    {
        h[0] = meas.heading;
        h[1] = meas.heading;
        rt.headingChange = kUnknownChange;
        return;
    }
    h[0] = VnPeWrapCircle(h[0] + kHistoryGain * AngleDiff(meas.heading, h[0]));
    for (u32 k = 4; k >= 1; --k)
    {
        h[k] = h[k - 1];
    }
    // Unknown until the history is full: an empty slot is no heading.
    rt.headingChange = h[4] > kFilledSlot ? AngleDiff(h[4], h[0]) : kUnknownChange;
}

void VnPeTrackFilter::UpdateSpeed(const VnPeNavSoln& meas, VnPeNavSoln* rtOut)
{
    VnPeNavSoln& rt = *rtOut;
    const f64 sv = rt.speedVar;
    f64 k = sv / (sv + meas.speedVar);
    rt.speedVar = sv - sv * k;
    if (meas.speed < kMinSpeed)
    {
        k = 1.0;
    }
    rt.speed += k * (meas.speed - rt.speed);
    rt.vertRate += k * (meas.vertRate - rt.vertRate);
    if (rt.speed < kMinSpeed)
    {
        rt.speed = 0.0;
    }
    if (std::fabs(rt.vertRate) < kMinSpeed)
    {
        rt.vertRate = 0.0;
    }
}
