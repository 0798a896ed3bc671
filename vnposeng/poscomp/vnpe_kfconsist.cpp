// The residual test and the leave-one-out / leave-two-out search of a position solve.
#include "vnposeng/poscomp/vnpe_kfconsist.h"

#include <cmath>

#include "vnposeng/vnpe_inc/vnpe_matrix.h"

namespace
{

// Upper 1e-4 tail of the chi-square distribution by degrees of freedom 1..12: a consistent set
// fails the test once in ten thousand.
const f64 kChiSquare[] = {15.14, 18.42, 21.11, 23.51, 25.74, 27.86,
                          29.88, 31.83, 33.72, 35.56, 37.37, 39.13};
const u32 kMaxDof = sizeof(kChiSquare) / sizeof(kChiSquare[0]);
// A pseudorange's sigma never counts below this (m): what the atmosphere's models and the
// broadcast orbit and clock leave, a metre or two (the station's real hour leaves post-fit
// residuals of 1-3 m; its largest statistic at this floor is a sixth of the bound). A floor of
// 10 m hid a 100-m blunder on a satellite of little redundancy (statistic 16 against 23.5).
const f64 kSigmaFloorM = 3.0;
// No post-fit residual of a consistent set exceeds this (m), whatever its sigma.
const f64 kMaxResidM = 300.0;

// Solves the normal equations of the rows in `use` (a bit per row); the post-fit statistic and
// largest residual. False when the geometry cannot be solved.
bool Fit(const VnPeConsistRows& rows, u32 use, f64* statistic, f64* largest)
{
    const u16 c = rows.cols;
    VnPeMatrix12x8 n(c, c);
    VnPeMatrix12x8 b(1, c);
    for (u32 k = 0; k < rows.count; ++k)
    {
        if (!(use & (1u << k)))
        {
            continue;
        }
        const f64 s = std::fmax(rows.sigma[k], kSigmaFloorM);
        const f64 w = 1.0 / (s * s);
        for (u16 i = 0; i < c; ++i)
        {
            const f64 hw = rows.h[k][i] * w;
            *b.At(i + 1) += hw * rows.resid[k];
            for (u16 j = 0; j < c; ++j)
            {
                *n.At(i + 1, j + 1) += hw * rows.h[k][j];
            }
        }
    }
    VnPeMatrix12x8 x(1, c);
    if (!cholsl(n, b, x))
    {
        return false;
    }
    *statistic = 0.0;
    *largest = 0.0;
    for (u32 k = 0; k < rows.count; ++k)
    {
        if (!(use & (1u << k)))
        {
            continue;
        }
        f64 e = rows.resid[k];
        for (u16 i = 0; i < c; ++i)
        {
            e -= rows.h[k][i] * x.Get(i + 1);
        }
        const f64 s = std::fmax(rows.sigma[k], kSigmaFloorM);
        *statistic += e * e / (s * s);
        *largest = std::fmax(*largest, std::fabs(e));
    }
    return true;
}

// The test of one set: true when it passes; its statistic and redundancy.
bool Passes(const VnPeConsistRows& rows, u32 use, f64* statistic, u32* dof)
{
    const u32 n = VnSet::FromWords(use, 0).Count();
    *dof = n > rows.cols ? n - rows.cols : 0;
    f64 largest = 0.0;
    if (*dof == 0 || !Fit(rows, use, statistic, &largest))
    {
        return false;
    }
    const f64 bound = kChiSquare[(*dof > kMaxDof ? kMaxDof : *dof) - 1];
    return *statistic <= bound && largest <= kMaxResidM;
}

} // namespace

bool VnPeConsistRows::Add(const f64* row, f64 residual, f64 sigmaM, u16 id)
{
    if (count >= kRoom)
    {
        return false;
    }
    for (u16 j = 0; j < cols; ++j)
    {
        h[count][j] = row[j];
    }
    resid[count] = residual;
    sigma[count] = sigmaM;
    svId[count] = id;
    ++count;
    return true;
}

VnPeConsistResult VnPeCheckConsistency(const VnPeConsistRows& rows, u32 maxLeftOut)
{
    VnPeConsistResult r;
    r.outcome = VNPE_CONSIST_UNTESTABLE;
    r.statistic = 0.0;
    r.dof = 0;
    const u32 all = rows.count >= 32 ? 0xFFFFFFFFu : (1u << rows.count) - 1;
    if (rows.count <= rows.cols)
    {
        return r;
    }
    if (Passes(rows, all, &r.statistic, &r.dof))
    {
        r.outcome = VNPE_CONSIST_OK;
        return r;
    }
    r.outcome = VNPE_CONSIST_NONE;
    for (u32 leave = 1; leave <= maxLeftOut && rows.count - leave > rows.cols; ++leave)
    {
        bool found = false;
        f64 best = 0.0;
        u32 bestUse = 0;
        u32 bestDof = 0;
        // b == rows.count leaves a alone out; the second pass takes pairs a < b.
        for (u32 a = 0; a < rows.count; ++a)
        {
            for (u32 b = leave == 1 ? rows.count : a + 1; b < rows.count + (leave == 1); ++b)
            {
                const u32 use = all & ~(1u << a) & (b < rows.count ? ~(1u << b) : ~0u);
                f64 t = 0.0;
                u32 dof = 0;
                if (Passes(rows, use, &t, &dof) && (!found || t < best))
                {
                    found = true;
                    best = t;
                    bestUse = use;
                    bestDof = dof;
                }
            }
        }
        if (found)
        {
            r.outcome = VNPE_CONSIST_REPAIRED;
            r.statistic = best;
            r.dof = bestDof;
            for (u32 k = 0; k < rows.count; ++k)
            {
                if (!(bestUse & (1u << k)))
                {
                    r.leftOut.Add(rows.svId[k]);
                }
            }
            return r;
        }
    }
    return r;
}
