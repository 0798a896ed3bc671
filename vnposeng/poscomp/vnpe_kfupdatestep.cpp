// The measurement update's arithmetic steps.
#include "vnposeng/poscomp/vnpe_kfupdatestep.h"

#include "vninc_intconv.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{

// Horizontal variance (m^2) above which an update runs at least two passes.
const f64 kTwoPassVar = 10000.0;
const u32 kMaxPassesWithFix = 5;
const u32 kMaxPassesFirst = 10;
// Converged: position step below 100 m, velocity step below 10 m/s (squared).
const f64 kConvergedDxy2 = 10000.0;
const f64 kConvergedDv2 = 100.0;

} // namespace

namespace VnPeSeqStep
{

f64 InnovationVariance(const VnPeMatrix12x8& P, const f64* h, f64 r, f64* pht)
{
    f64 hph = 0.0;
    for (u16 i = 0; i < kStates; ++i)
    {
        f64 sum = 0.0;
        for (u16 j = 0; j < kStates; ++j)
        {
            // P's At takes indexes from 1, so state j is row and column j + 1; only that
            // kStates-square block of P is read.
            sum += *P.At(i + 1, j + 1) * h[j];
        }
        if (pht)
        {
            pht[i] = sum;
        }
        // Adding h[i] times row i of P h' gives h P h' within the same loop; with a null pht the
        // row sums are still formed for this.
        hph += h[i] * sum;
    }
    return hph + r;
}

void ScalarUpdate(const f64* pht, f64 S, f64 v, VnPeVec8* x, VnPeMatrix12x8* P, f64* k)
{
    for (u16 i = 0; i < kStates; ++i)
    {
        // S is a divisor, so the caller must pass it nonzero.
        k[i] = pht[i] / S;
        x->v[i] += k[i] * v;
    }
    // P - k (P h')', upper triangle, mirrored.
    for (u16 i = 0; i < kStates; ++i)
    {
        for (u16 j = i; j < kStates; ++j)
        {
            // Computing only j >= i and writing both halves keeps P exactly symmetric, though k[i]
            // pht[j] and k[j] pht[i] may round differently.
            const f64 value = *P->At(i + 1, j + 1) - k[i] * pht[j];
            *P->At(i + 1, j + 1) = value;
            *P->At(j + 1, i + 1) = value;
        }
    }
}

void Recentre(VnPeVec8* x, Base* base)
{
    const f64 ned[3] = {x->v[0], x->v[2], x->v[6]};
    OffsetLla(base->lla, base->lla, ned);
    base->biasBase += x->v[4];
    // The time offset enters the base as whole milliseconds: a state of 0.0123 adds 12 ms, and the
    // remaining 0.3 ms is lost when state 7 is cleared below.
    base->dtsBaseMs += VnRoundToI32(x->v[7] * 1000.0);
    // Clearing after the move keeps base plus offsets where they were, up to that rounding.
    x->v[0] = 0.0;
    x->v[2] = 0.0;
    x->v[4] = 0.0;
    x->v[6] = 0.0;
    x->v[7] = 0.0;
}

void PassSteps(const VnPeVec8& before, const VnPeVec8& after, f64* dxy2, f64* dv2)
{
    // A step of 60 m north and 80 m east gives dxy2 = 10000, which PassConverged still counts as
    // not converged.
    const f64 dn = after.v[0] - before.v[0];
    const f64 de = after.v[2] - before.v[2];
    const f64 dvn = after.v[1] - before.v[1];
    const f64 dve = after.v[3] - before.v[3];
    *dxy2 = dn * dn + de * de;
    *dv2 = dvn * dvn + dve * dve;
}

bool PassConverged(f64 dxy2, f64 dv2)
{
    return dxy2 < kConvergedDxy2 && dv2 < kConvergedDv2;
}

void PassLimits(f64 horizVar, u32 fixCount, u32* minPasses, u32* maxPasses)
{
    *minPasses = horizVar > kTwoPassVar ? 2 : 1;
    *maxPasses = fixCount != 0 ? kMaxPassesWithFix : kMaxPassesFirst;
}

bool RunsPass(u32 pass, u32 minPasses, u32 maxPasses, bool converged)
{
    // With minimum 2 and maximum 5, pass 1 runs even after converging and pass 5 never runs.
    return pass < maxPasses && (pass < minPasses || !converged);
}

bool TakesKind(u32 kind, u32* prUsed, u32* rrUsed)
{
    // Other kinds have no counter and are always taken.
    u32* used = kind == SKF_MEAS_PR ? prUsed : kind == SKF_MEAS_RR ? rrUsed : nullptr;
    if (!used)
    {
        return true;
    }
    // Checked before counting: with 8 already used the ninth is refused and the count stays 8.
    if (*used >= kMaxPerKind)
    {
        return false;
    }
    ++*used;
    return true;
}

VnSet PrSatellites(const SkfMeas* list, u32 count, const VnSet& excluded)
{
    VnSet svs;
    for (u32 i = 0; i < count; ++i)
    {
        if (list[i].kind == SKF_MEAS_PR && list[i].svId < 64)
        {
            svs.Add(list[i].svId);
        }
    }
    for (u32 id = 0; id < 64; ++id)
    {
        if (excluded.IsMember(id))
        {
            svs.Remove(id);
        }
    }
    return svs;
}

u32 StrongPrs(const SkfMeas* list, u32 count)
{
    u32 n = 0;
    for (u32 i = 0; i < count; ++i)
    {
        // Strictly above: a signal equal to VNPE_STRONG_DBM does not count.
        n += list[i].kind == SKF_MEAS_PR && list[i].signal > VNPE_STRONG_DBM ? 1 : 0;
    }
    return n;
}

} // namespace VnPeSeqStep
