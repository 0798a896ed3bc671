// Horizontal blending of the track solution with the filter: covariances in along and cross
// track, the fusion of two estimates, the track filter's step and the smoothed output position.
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

// An unknown displacement: variances (m^2).
const f64 kUnknownVar = 1e6;
// Zero motion: dead reckoning's horizontal acceleration below this (m/s^2) holds the position
// unless the solution moves faster than kMovingSpeed (m/s) on more than kMovingRr range rates.
// No acceleration is as true of a steady drive as of a standstill: the receiver must also be
// known to be at rest (its speed at most kMovingSpeed, the sensors' window quiet).
const f64 kStillAccel = 0.05;
const f64 kMovingSpeed = 1.0;
const u32 kMovingRr = 2;
// A standing position keeps this share of its variance, plus a floor (m^2).
const f64 kStillShare = 0.01;
const f64 kStillFloor = 1e-11;
// Displacement noise (m^2), smaller with dead reckoning on few clean pseudoranges.
const f64 kStepNoise = 0.04;
const f64 kStepNoiseDr = 0.01;
const f64 kDrHeadingShare = 0.1;
const u32 kDrCleanPr = 4;
const u32 kCleanDetail = 2;
// A sigma beyond this is logged as bad, m.
const f64 kBadSigma = 20000.0;

// Track filter: a longer gap (s) or a worse track (m) reseeds it from the filter.
const f64 kMergeGapS = 30.0;
const f64 kMergeMaxErr = 400.0;

// Output smoothing: the weight of a new position (walking with multipath), the longest gap (s),
// the fixes before it starts and while the error is blended, the gap for blending (s), the
// blend of the error, and the share of an altitude change taken per epoch.
const f64 kSmoothWeightMp = 0.5;
const f64 kSmoothGapS = 30.0;
const u32 kSmoothMinFixes = 4;
const u32 kErrBlendFixes = 30;
const f64 kErrBlendGapS = 5.0;
const f64 kErrBlendNew = 0.3;
const f64 kAltShare = 0.1;

u32 AdvanceMs(u32 t, f64 dtS)
{
    return t + static_cast<u32>(static_cast<i32>(dtS * 1000.0));
}

} // namespace

void VnPeKf::RotateHorizCov(i32 sign, const f64 in[3], f64 out[3]) const
{
    const f64 c = m_stSKF.rt.headingCos;
    const f64 s = m_stSKF.rt.headingSin * sign;
    const f64 a = in[0];
    const f64 b = in[1];
    const f64 x = in[2];
    out[0] = c * c * a + s * s * b + 2.0 * c * s * x;
    out[1] = s * s * a + c * c * b - 2.0 * c * s * x;
    out[2] = c * s * b - c * s * a + (c * c - s * s) * x;
}

void VnPeKf::MergeHoriz(const VnPeHoriz& a, const VnPeHoriz& b, f64 cov[3], f64 pos[2])
{
    // D = P1 + P2, K = P1 D^-1.
    const f64 d00 = a.cov[0] + b.cov[0];
    const f64 d11 = a.cov[1] + b.cov[1];
    const f64 d01 = a.cov[2] + b.cov[2];
    const f64 det = d00 * d11 - d01 * d01;
    if (!(det > 0.0))
    {
        // Two exact estimates that disagree, or none: keep the first.
        std::memcpy(cov, a.cov, sizeof(a.cov));
        std::memcpy(pos, a.pos, sizeof(a.pos));
        return;
    }
    const f64 i00 = d11 / det;
    const f64 i11 = d00 / det;
    const f64 i01 = -d01 / det;
    const f64 k00 = a.cov[0] * i00 + a.cov[2] * i01;
    const f64 k01 = a.cov[0] * i01 + a.cov[2] * i11;
    const f64 k10 = a.cov[2] * i00 + a.cov[1] * i01;
    const f64 k11 = a.cov[2] * i01 + a.cov[1] * i11;
    const f64 r0 = b.pos[0] - a.pos[0];
    const f64 r1 = b.pos[1] - a.pos[1];
    pos[0] = a.pos[0] + k00 * r0 + k01 * r1;
    pos[1] = a.pos[1] + k10 * r0 + k11 * r1;
    // (I - K) P1; the two off-diagonal products are averaged to keep it symmetric.
    cov[0] = (1.0 - k00) * a.cov[0] - k01 * a.cov[2];
    cov[1] = -k10 * a.cov[2] + (1.0 - k11) * a.cov[1];
    const f64 upper = (1.0 - k00) * a.cov[2] - k01 * a.cov[1];
    const f64 lower = -k10 * a.cov[0] + (1.0 - k11) * a.cov[2];
    cov[2] = 0.5 * (upper + lower);
}

void VnPeKf::DrAlongTrackMeas(const VnPeNavSoln& soln, f64 dt, VnPeHoriz* out)
{
    out->pos[0] = 0.0;
    out->pos[1] = 0.0;
    out->cov[0] = kUnknownVar;
    out->cov[1] = kUnknownVar;
    out->cov[2] = 0.0;
    out->time = m_stSKF.updateTime;
    const bool moving = soln.speedValid && soln.speed > kMovingSpeed && soln.rrUsed > kMovingRr;
    const bool atRest = soln.speedValid && soln.speed <= kMovingSpeed && m_stDr.stationary;
    const bool still = m_stDr.active && m_stDr.horizAccel < kStillAccel && !moving && atRest;
    if (!soln.speedValid && !still)
    {
        return;
    }
    f64 rot[3];
    RotateHorizCov(+1, soln.horizCov, rot);
    if (still)
    {
        out->cov[0] = rot[0] * kStillShare + kStillFloor;
        out->cov[1] = rot[1] * kStillShare + kStillFloor;
        out->cov[2] = rot[2] * kStillShare;
        return;
    }
    const f64 along = soln.speed * dt;
    f64 k = std::pow(std::sin(std::sqrt(soln.headingVar)), 2);
    f64 noise = kStepNoise;
    if (m_stDr.active)
    {
        u32 clean = 0;
        for (u32 id = 1; id < 64; ++id)
        {
            clean +=
                m_stSKF.usedPr.IsMember(id) && m_pack.SvDetail(static_cast<u16>(id)) < kCleanDetail;
        }
        if (clean < kDrCleanPr)
        {
            k *= kDrHeadingShare;
            noise = kStepNoiseDr;
        }
    }
    const f64 speedTerm = dt * dt * soln.speedVar;
    out->pos[0] = along;
    out->cov[0] = along * along * k * k + speedTerm + rot[0] + noise;
    out->cov[1] = speedTerm * k + along * along * k + rot[1] + noise;
    out->cov[2] = rot[2];
}

void VnPeKf::AlongCrossTrackDiff(VnPeHoriz* out)
{
    const VnPeNavSoln& rt = m_stSKF.rt;
    f64 ned[3];
    LlaToEnuDelta(ned, m_stSKF.lla, rt.lla, false);
    const f64 cov[3] = {P(0, 0), P(2, 2), P(0, 2)};
    RotateHorizCov(+1, cov, out->cov);
    out->pos[0] = ned[0] * rt.headingCos + ned[1] * rt.headingSin;
    out->pos[1] = ned[1] * rt.headingCos - ned[0] * rt.headingSin;
    out->time = m_stSKF.updateTime;
}

void VnPeKf::MergeNavPosition(const VnPeHoriz& diff, const VnPeHoriz& meas, VnPeNavSoln* soln)
{
    f64 fusedCov[3];
    f64 fused[2];
    MergeHoriz(diff, meas, fusedCov, fused);
    f64 cov[3];
    RotateHorizCov(-1, fusedCov, cov);
    const f64 c = m_stSKF.rt.headingCos;
    const f64 s = m_stSKF.rt.headingSin;
    const f64 ned[3] = {fused[0] * c - fused[1] * s, fused[0] * s + fused[1] * c, 0.0};
    OffsetLla(soln->lla, soln->lla, ned);
    soln->posTime = m_stSKF.updateTime;
    std::memcpy(soln->horizCov, cov, sizeof(cov));
    soln->northVar = cov[0];
    soln->eastVar = cov[1];
    const f64 sigma = std::sqrt(cov[0] + cov[1]);
    if (sigma > kBadSigma)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV>Bad sigma2 %e, %e, %e, %e\n", sigma, cov[0], cov[1], cov[2]);
    }
}

void VnPeKf::UpdateTrackFilter()
{
    VnPeSkf& s = m_stSKF;
    VnPeNavSoln& rt = s.rt;
    const f64 dt = static_cast<i32>(m_stSKF.solnTime - rt.posTime) * 0.001;
    if (std::fabs(dt) < kMergeGapS && rt.estPosErr < kMergeMaxErr && s.fixCount > 0)
    {
        VnPeHoriz diff;
        AlongCrossTrackDiff(&diff);
        rt.posTime = AdvanceMs(rt.posTime, dt);
        VnPeHoriz meas;
        DrAlongTrackMeas(rt, dt, &meas);
        MergeNavPosition(diff, meas, &rt);
        rt.lla[2] = s.lla[2];
        return;
    }
    rt.posTime = s.updateTime;
    std::memcpy(rt.lla, s.lla, sizeof(rt.lla));
    rt.northVar = P(0, 0);
    rt.eastVar = P(2, 2);
    rt.horizCov[0] = P(0, 0);
    rt.horizCov[1] = P(2, 2);
    rt.horizCov[2] = P(0, 2);
    rt.estPosErr = std::sqrt(rt.northVar + rt.eastVar);
    if (rt.estPosErr > kBadSigma)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV>Bad sigma1 %e, %e, %e, %e\n", rt.estPosErr, rt.northVar,
                 rt.eastVar, rt.horizCov[2]);
    }
}

void VnPeKf::SmoothOutputPosition()
{
    if ((m_ulFlags & kFlagHasSolution) == 0)
    {
        return;
    }
    VnPeNavSoln& out = m_stSaved;
    VnPeKfOutput& f = m_stFix;
    const f64 w = (m_stSKF.dynModel == 0 && m_stSKF.multipath) ? kSmoothWeightMp : 1.0;
    bool reset = false;
    if (m_ulFlags & kFlagTrackReset)
    {
        m_ulFlags &= ~static_cast<u32>(kFlagTrackReset);
        f.smErr = out.estPosErr;
        reset = true;
    }
    else
    {
        const f64 dt = static_cast<i32>(out.posTime - f.smTime) * 0.001;
        reset = std::fabs(dt) > kSmoothGapS || m_stSKF.fixCount < kSmoothMinFixes;
        if (m_stSKF.fixCount < kErrBlendFixes && std::fabs(dt) < kErrBlendGapS &&
            out.estPosErr < f.smErr)
        {
            f.smErr = kErrBlendNew * out.estPosErr + (1.0 - kErrBlendNew) * f.smErr;
            out.estPosErr = f.smErr;
        }
        else
        {
            f.smErr = out.estPosErr;
        }
    }
    if (reset)
    {
        std::memcpy(f.smLla, out.lla, sizeof(f.smLla));
        f.smTime = out.posTime;
        return;
    }
    f.smLla[0] = w * out.lla[0] + (1.0 - w) * f.smLla[0];
    f.smLla[1] = w * out.lla[1] + (1.0 - w) * f.smLla[1];
    f.smLla[2] = (1.0 - kAltShare * w) * f.smLla[2] + kAltShare * w * out.lla[2];
    std::memcpy(out.lla, f.smLla, sizeof(out.lla));
    f.smTime = out.posTime;
}
