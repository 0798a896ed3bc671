// The residual alarm: post-update residuals of the used pseudoranges, their statistics, the
// alarm and the covariance it raises.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfqa.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

// Alarm limits, m: the average, the largest and (once the filter is settled) the smallest
// residual.
const f64 kMaxAverage = 100.0;
const f64 kMaxResidual = 200.0;
const i32 kMinResidual = -100;
// The smallest residual counts once more than 10 fixes were made with sigmaH below 30 m.
const u32 kMinResidFixes = 10;
const f64 kMinResidSigmaH = 30.0;
// What an alarm adds to the covariance diagonal, by state.
const f64 kAlarmBump[8] = {1e6, 400.0, 1e6, 400.0, 2.25e10, 900.0, 90000.0, 0.0};
// The last good position is taken while the horizontal variance is below this, m^2.
const f64 kGoodPosVar = 10000.0;
// The solve's four unknowns: the error estimate spreads the residuals over the spare rows.
const i32 kPosUnknowns = 4;
// Inflation: the position sigma should reach half the RAIM average; the drift variance never
// falls below (0.15 m/s)^2, a single-precision constant.
const f64 kInflateShare = 0.5;
const f64 kDriftVarFloor = static_cast<f64>(0.0225f);
const u16 kPosStates[] = {0, 2, 4, 6};

const u32 kRaimOk = 0;
const u32 kRaimAlarm = 1;
const u32 kRaimNone = 2;

} // namespace

void VnPeIntegrity::ComputeQaResiduals()
{
    VnPeKfQa& q = m_stQa;
    VnPeSkf& s = m_kf.m_stSKF;
    q.qaSvs = s.usedPr;
    q.recordCount = 0;
    const u32 savedTime = s.updateTime;
    s.updateTime = m_kf.MsmtTime();
    for (VnSetIter it(s.usedPr); !it.AtEnd() && q.recordCount < VnPeKfQa::kRecords; it.Next())
    {
        VnPeQaRecord& r = q.records[q.recordCount++];
        r.svId = static_cast<u8>(it.Index());
        r.resid = kQaNoResid;
        r.sigma = 0.0;
        std::memset(r.row, 0, sizeof(r.row));
        SkfMeas m;
        if (r.svId > VnPeMsmtMgr::kLastId || !m_kf.m_pack.PackOnePr(&m, r.svId))
        {
            continue;
        }
        if (PrResidualRow(m, &r.resid, r.row))
        {
            r.sigma = ResidTestSigma(m);
        }
    }
    s.updateTime = savedTime;
}

bool VnPeIntegrity::PrResidualRow(SkfMeas m, f64* resid, f64 row[8])
{
    SkfZrhOptions options = {};
    options.hMode = SkfZrhOptions::kHSkf;
    options.resolveMs = m.prIntMs == -1 ? 1 : 0;
    VnPeVec8 x = m_kf.m_stSKF.x;
    VnPeMatrix12x8 H;
    VnPeVec8 R, Z, Zhat;
    if (m_kf.ComputeZRH(x, &m, 1, 0, options, H, R, Z, Zhat, nullptr, nullptr) != SKF_MODEL_OK)
    {
        return false;
    }
    *resid = Z.v[0] - Zhat.v[0];
    for (u16 j = 0; j < 8; ++j)
    {
        row[j] = H.Get(1, j + 1);
    }
    return true;
}

f64 VnPeIntegrity::ResidTestSigma(const SkfMeas& m) const
{
    // The carrier-smoothed sigma, or the receiver's when a smoothing reset raised the update's
    // weight to its floor.
    if (!m_kf.m_pMsmt || !m_kf.m_pMsmt->HasMeas() || m.svId < VnPeMsmtMgr::kFirstId ||
        m.svId > VnPeMsmtMgr::kLastId || !m_kf.m_pMsmt->PresentSet().IsMember(m.svId))
    {
        return m.sigma;
    }
    return std::fmin(m.sigma,
                     m_kf.m_pack.SvRxUnc(m_kf.m_pMsmt->GetSvMeas(m.svId)) * VN_PE_SPEED_OF_LIGHT);
}

void VnPeIntegrity::KfRaim(bool countAlarms)
{
    VnPeKfQa& q = m_stQa;
    VnPeSkf& s = m_kf.m_stSKF;
    const u32 n = q.recordCount > 0 ? static_cast<u32>(q.recordCount) : 0;
    f64 sum = 0.0;
    f64 largest = 0.0;
    f64 smallest = 0.0;
    for (u32 i = 0; i < n; ++i)
    {
        const f64 r = q.records[i].resid;
        sum += std::fabs(r);
        largest = std::max(largest, std::fabs(r));
        smallest = i == 0 ? r : std::min(smallest, r);
    }
    q.raimMax = largest;
    q.raimCount = static_cast<u8>(n);
    const f64 sigmaH = std::sqrt(m_kf.P(0, 0) + m_kf.P(2, 2));
    const i32 minimum =
        s.fixCount > kMinResidFixes && sigmaH < kMinResidSigmaH ? VnRoundToI32(smallest) : 0;
    if (n == 0)
    {
        if (q.raimState == kRaimOk)
        {
            q.raimState = kRaimNone;
        }
    }
    else
    {
        q.raimAve = sum / n;
        if (q.raimAve > kMaxAverage || largest > kMaxResidual || minimum < kMinResidual)
        {
            const f64 e = std::max(sigmaH, sum / std::max(static_cast<i32>(n) - kPosUnknowns, 1));
            LogRaimAlarm(e, minimum);
            q.raimState = kRaimAlarm;
            for (u16 i = 0; i < 8; ++i)
            {
                m_kf.P(i, i) += kAlarmBump[i];
            }
        }
        else
        {
            q.raimState = kRaimOk;
        }
    }
    if (!s.updateOk)
    {
        q.raimState = kRaimAlarm;
    }
    if (q.raimState == kRaimOk && m_kf.P(0, 0) + m_kf.P(2, 2) < kGoodPosVar)
    {
        std::memcpy(q.lastGoodLla, s.lla, sizeof(q.lastGoodLla));
        std::memcpy(s.rt.lastGoodLla, s.lla, sizeof(s.rt.lastGoodLla));
    }
    if (countAlarms)
    {
        if (q.raimState == kRaimAlarm && n > 0)
        {
            ++q.raimAlarms;
        }
        else if (q.raimState == kRaimOk)
        {
            q.raimAlarms = 0;
        }
    }
    InflatePosCovariance();
}

void VnPeIntegrity::LogRaimAlarm(f64 estErr, i32 minimum)
{
    const VnPeSkf& s = m_kf.m_stSKF;
    VNPE_LOG(kSkfErr, "VN009 KF Large residuals, est pos err %.0f m\n", estErr);
    VNPE_LOG(kSkfErr, "KFRAIM resids. Min %d. |Ave| %e, |Max| %e.\n", static_cast<int>(minimum),
             m_stQa.raimAve, m_stQa.raimMax);
    VNPE_LOG(kSkfErr, "KF internal state: ");
    VNPE_LOG(kSkfErr, "lla=[%10.5f, %11.5f, %3.0f] dts=%5.3fs, bcDot=%3.0fppb\n", s.lla[0],
             s.lla[1], s.lla[2], s.dtsBaseMs * 0.001, s.x.v[5] * VNPE_PPB_PER_MPS);
    VNPE_LOG(kSkfDebug, "<SKFNAV> KF Distance from initial position %4.1fkm\n",
             HorizDist(s.lla, s.initLla) / 1000.0);
}

void VnPeIntegrity::InflatePosCovariance()
{
    const f64 sigma = std::sqrt(m_kf.P(0, 0) + m_kf.P(2, 2) + m_kf.P(4, 4) + m_kf.P(6, 6));
    const f64 k = m_stQa.raimAve * kInflateShare / std::max(1.0, sigma);
    if (k > 1.0)
    {
        for (u16 i : kPosStates)
        {
            for (u16 j = 0; j < 8; ++j)
            {
                m_kf.P(i, j) *= k;
                m_kf.P(j, i) *= k;
            }
        }
    }
    m_kf.P(5, 5) = std::max(m_kf.P(5, 5), kDriftVarFloor);
}
