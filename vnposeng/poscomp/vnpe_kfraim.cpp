// The residual alarm: post-update residuals of the used pseudoranges, their statistics, the
// alarm and the covariance it raises.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kfqa.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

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

void VnPeIntegrity::ComputeQaResiduals(const VnSet& usedPr)
{
    VnPeKfQa& q = m_stQa;
    q.qaSvs = usedPr;
    q.recordCount = 0;
    for (VnSetIter it(usedPr); !it.AtEnd() && q.recordCount < VnPeKfQa::kRecords; it.Next())
    {
        VnPeQaRecord& r = q.records[q.recordCount++];
        r.svId = static_cast<u8>(it.Index());
        r.resid = kQaNoResid;
        r.sigma = 0.0;
        std::memset(r.row, 0, sizeof(r.row));
        SkfMeas m;
        if (!m_host.QaPackPr(&m, r.svId))
        {
            continue;
        }
        // The residual at the measurement set's time, not the update's.
        if (m_host.QaPrResidualRow(m, true, &r.resid, r.row))
        {
            r.sigma = ResidTestSigma(m);
        }
    }
}

f64 VnPeIntegrity::ResidTestSigma(const SkfMeas& m)
{
    // The carrier-smoothed sigma, or the receiver's when a smoothing reset raised the update's
    // weight to its floor.
    f64 rx = 0.0;
    if (!m_host.QaRxSigma(m.svId, &rx))
    {
        return m.sigma;
    }
    return std::fmin(m.sigma, rx);
}

void VnPeIntegrity::KfRaim(const VnPeQaInputs& in, bool countAlarms, VnPeMatrix12x8* P,
                           VnPeNavSoln* rt)
{
    VnPeKfQa& q = m_stQa;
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
    const f64 sigmaH = std::sqrt(Cov(P, 0, 0) + Cov(P, 2, 2));
    const i32 minimum =
        in.fixCount > kMinResidFixes && sigmaH < kMinResidSigmaH ? VnRoundToI32(smallest) : 0;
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
            LogRaimAlarm(in, e, minimum);
            q.raimState = kRaimAlarm;
            for (u16 i = 0; i < 8; ++i)
            {
                Cov(P, i, i) += kAlarmBump[i];
            }
        }
        else
        {
            q.raimState = kRaimOk;
        }
    }
    if (!in.updateOk)
    {
        q.raimState = kRaimAlarm;
    }
    if (q.raimState == kRaimOk && Cov(P, 0, 0) + Cov(P, 2, 2) < kGoodPosVar)
    {
        std::memcpy(q.lastGoodLla, in.lla, sizeof(q.lastGoodLla));
        std::memcpy(rt->lastGoodLla, in.lla, sizeof(rt->lastGoodLla));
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
    InflatePosCovariance(P);
}

void VnPeIntegrity::LogRaimAlarm(const VnPeQaInputs& in, f64 estErr, i32 minimum)
{
    VNPE_LOG(kSkfErr, "VN009 KF Large residuals, est pos err %.0f m\n", estErr);
    VNPE_LOG(kSkfErr, "KFRAIM resids. Min %d. |Ave| %e, |Max| %e.\n", static_cast<int>(minimum),
             m_stQa.raimAve, m_stQa.raimMax);
    VNPE_LOG(kSkfErr, "KF internal state: ");
    VNPE_LOG(kSkfErr, "lla=[%10.5f, %11.5f, %3.0f] dts=%5.3fs, bcDot=%3.0fppb\n", in.lla[0],
             in.lla[1], in.lla[2], in.dtsBaseMs * 0.001, in.drift * VNPE_PPB_PER_MPS);
    VNPE_LOG(kSkfDebug, "<SKFNAV> KF Distance from initial position %4.1fkm\n",
             HorizDist(in.lla, in.initLla) / 1000.0);
}

void VnPeIntegrity::InflatePosCovariance(VnPeMatrix12x8* P)
{
    const f64 sigma = std::sqrt(Cov(P, 0, 0) + Cov(P, 2, 2) + Cov(P, 4, 4) + Cov(P, 6, 6));
    const f64 k = m_stQa.raimAve * kInflateShare / std::max(1.0, sigma);
    if (k > 1.0)
    {
        for (u16 i : kPosStates)
        {
            for (u16 j = 0; j < 8; ++j)
            {
                Cov(P, i, j) *= k;
                Cov(P, j, i) *= k;
            }
        }
    }
    Cov(P, 5, 5) = std::max(Cov(P, 5, 5), kDriftVarFloor);
}
