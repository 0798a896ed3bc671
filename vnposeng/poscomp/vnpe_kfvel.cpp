// Velocity and clock drift from range rates around the filter's reference position.
#include <algorithm>
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kfdnav.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kflsq.h"

static const char kModule[] = "vnpe_kfvel";

namespace
{

// Below this many range rates the vertical velocity is held at 0.
const u32 kMinFree3d = 5;
// The drift may change by at least 0.6 m/s per solve.
const f64 kMinDriftChangeVar = 0.36;
// Velocity variance when N^-1 cannot be formed, (m/s)^2.
const f64 kUnknownVelVar = 400.0;
// A-posteriori residuals are kept in 0.01 m/s.
const f64 kPostResidScale = 100.0;
// Residual sort key: whole mm/s.
const f64 kSortScale = 1000.0;

// Sort key of one row: its |residual| in whole mm/s and the row's index before sorting.
struct RowKey
{
    u32 mmPerS;
    u32 row;
};

// The k rows of smallest |residual|, smallest first (ties keep the list order).
void KeepSmallest(SkfRows* rows, VnPeVec8* resid, u16 k)
{
    // Room for 8 keys, so the row count must not exceed VnPeVec8::kRoom.
    RowKey keys[VnPeVec8::kRoom];
    const u16 n = rows->Count();
    for (u16 i = 0; i < n; ++i)
    {
        // Clamped into the u32 range; residuals landing on the same key tie and keep their list
        // order under stable_sort.
        keys[i].mmPerS = static_cast<u32>(
            VnTruncClamped(std::fabs(resid->v[i]) * kSortScale, 0.0, 4294967295.0));
        keys[i].row = i;
    }
    std::stable_sort(keys, keys + n,
                     [](const RowKey& a, const RowKey& b) { return a.mmPerS < b.mmPerS; });
    u32 order[VnPeVec8::kRoom];
    VnPeVec8 sorted = *resid;
    for (u16 i = 0; i < k; ++i)
    {
        order[i] = keys[i].row;
        sorted.v[i] = resid->v[keys[i].row];
    }
    // The rows take the same order as the residuals, so row i and residual i still describe one
    // measurement.
    SkfReorderRows(rows, order, k);
    sorted.SetLen(k);
    *resid = sorted;
}

} // namespace

bool VnPeDopplerNav::rr2Vel(SkfMeas* list, u32 count, bool vertConstraint, u32 keep,
                            VnPeDopVel* vel, u32* used)
{
    VN_ASSERT(kModule, list != nullptr && vel != nullptr && used != nullptr);
    // Zeroed before any exit, preResid sized by keep and postResid by count, so a failure leaves
    // no earlier values.
    vel->preResid.Zero(static_cast<u16>(keep));
    vel->postResid.Zero(static_cast<u16>(count));
    *used = count;
    if (count < 2)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Failure @ rr2Vel. <2 rr meas.\n");
        return false;
    }
    // Fewer than 5 range rates, or a caller's request, fixes the vertical velocity at 0 before the
    // rows are modelled around it.
    const bool holdVertical = count < kMinFree3d || vertConstraint;
    if (holdVertical)
    {
        vel->vel[2] = 0.0;
    }
    SkfRows rows;
    if (!ModelVelocity(*vel, list, count, &rows))
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> ComputeZRHFailure @ rr2vel.\n");
        return false;
    }
    VnPeVec8 prior;
    prior.Zero(rows.Count());
    for (u16 i = 0; i < rows.Count(); ++i)
    {
        prior.v[i] = rows.Z.v[i] - rows.Zhat.v[i];
    }
    // A keep of 0, or one not below the row count, uses every row; keep 4 of 6 drops the two
    // largest |residuals| and sets used to 4.
    if (keep > 0 && keep < rows.Count())
    {
        KeepSmallest(&rows, &prior, static_cast<u16>(keep));
        *used = keep;
    }
    // Retested on the rows after trimming: keeping 4 of 6 adds the vertical row even though
    // holdVertical was false.
    if (rows.Count() < kMinFree3d || vertConstraint)
    {
        SkfAddConstraint(&rows, SKF_ROW_VERT_VEL);
    }
    if (!rows.Full())
    {
        // Added only while the rows have room, with the host's drift variance floored at
        // kMinDriftChangeVar.
        SkfAddConstraint(&rows, SKF_ROW_DRIFT_CHANGE,
                         std::max(m_host.DnavDriftVar(), kMinDriftChangeVar));
    }
    f64 dx[4];
    f64 nInv[4];
    if (!SkfSolveWls(rows, dx, nInv))
    {
        return false;
    }
    // dx corrects the point ModelVelocity linearised around, in its order: three velocities, then
    // drift.
    vel->vel[0] += dx[0];
    vel->vel[1] += dx[1];
    vel->vel[2] += dx[2];
    vel->drift += dx[3];
    vel->preResid = prior;
    vel->time = list[0].time;
    vel->velVar[0] = nInv[0] > 0.0 ? nInv[0] : kUnknownVelVar;
    vel->velVar[1] = nInv[1] > 0.0 ? nInv[1] : kUnknownVelVar;
    // A failure re-forming the residuals returns false with vel already corrected.
    return PostResiduals(list, count, vel);
}

bool VnPeDopplerNav::ModelVelocity(const VnPeDopVel& vel, SkfMeas* list, u32 count, SkfRows* rows)
{
    VnPeVec8 x;
    x.Zero(4);
    x.v[0] = vel.vel[0];
    x.v[1] = vel.vel[1];
    x.v[2] = vel.vel[2];
    x.v[3] = vel.drift;
    return m_host.VelocityRows(x, list, count, rows);
}

bool VnPeDopplerNav::PostResiduals(SkfMeas* list, u32 count, VnPeDopVel* vel)
{
    SkfRows rows;
    if (!ModelVelocity(*vel, list, count, &rows))
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> ComputeZRHFailure a-posteriori @ rr2vel.\n");
        return false;
    }
    vel->postResid.Zero(rows.Count());
    for (u16 i = 0; i < rows.Count(); ++i)
    {
        vel->postResid.v[i] = (rows.Z.v[i] - rows.Zhat.v[i]) * kPostResidScale;
    }
    return true;
}
