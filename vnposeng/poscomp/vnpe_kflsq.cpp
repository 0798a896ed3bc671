// Constraint rows, row removal and the weighted least-squares solve of the filter's solvers.
#include "vnposeng/poscomp/vnpe_kflsq.h"

#include <cstring>

#include "vnposeng/poscomp/vnpe_kfconst.h"

// Builds and solves the small weighted least-squares systems of the filter's solvers. Constraint
// rows are appended from the kShapes table, each a single 1 in one column of H with its own
// variance. SkfRemoveRows and SkfReorderRows move H, Z, Z-hat and R together so their indices stay
// aligned. SkfSolveWls forms the normal equations and solves them with cholsl, optionally also
// returning the diagonal of the inverse.
static const char kModule[] = "vnpe_kflsq";

namespace
{

// Column 0 stands for the H mode's last column.
const u16 kLastColumn = 0;

// One constraint: its rows' columns (a second column makes a second row), and its variance
// (negative: given by the caller).
struct ConstraintShape
{
    // Columns count from 1; kLastColumn resolves to H.Cols() when the row is appended, so one
    // shape fits every H mode.
    u16 columns[2];
    u16 rows;
    f64 variance;
};

// Vertical velocity held at 0 within 0.15 m/s.
const f64 kVertVelVar = 0.0225;
// The clock bias may move 12 ms of range, (0.012 c)^2.
const f64 kBiasChangeVar = 12942074573810.176;
// A static receiver's velocity within 1 m/s.
const f64 kStaticVelVar = 1.0;
// Sentinel compared exactly in SkfAddConstraint; it selects the caller's variance.
const f64 kGiven = -1.0;

// By SkfConstraint.
const ConstraintShape kShapes[] = {
    {{3, 0}, 1, kVertVelVar},   {{kLastColumn, 0}, 1, kGiven}, {{4, 0}, 1, kBiasChangeVar},
    {{5, 6}, 2, kStaticVelVar}, {{kLastColumn, 0}, 1, kGiven},
};

// Grows H by one zeroed row holding a 1 in column and appends z, zHat and variance at the same
// index. Rows count from 1 in H and from 0 in the vectors.
void AppendRow(SkfRows* rows, u16 column, f64 z, f64 zHat, f64 variance)
{
    const u16 row = static_cast<u16>(rows->Count() + 1);
    rows->H.SetSize(row, rows->H.Cols());
    for (u16 j = 1; j <= rows->H.Cols(); ++j)
    {
        *rows->H.At(row, j) = 0.0;
    }
    *rows->H.At(row, column == kLastColumn ? rows->H.Cols() : column) = 1.0;
    rows->Z.Grow();
    rows->Zhat.Grow();
    rows->R.Grow();
    rows->Z.v[row - 1] = z;
    rows->Zhat.v[row - 1] = zHat;
    rows->R.v[row - 1] = variance;
}

// to and from count from 0; H is offset by one for its indexing from 1.
void CopyRow(SkfRows* rows, u16 to, u16 from)
{
    for (u16 j = 1; j <= rows->H.Cols(); ++j)
    {
        *rows->H.At(to + 1, j) = *rows->H.At(from + 1, j);
    }
    rows->Z.v[to] = rows->Z.v[from];
    rows->Zhat.v[to] = rows->Zhat.v[from];
    rows->R.v[to] = rows->R.v[from];
}

// With n = 0, H keeps its old row count and only the vectors are emptied; Count reads Z's length.
void SetRowCount(SkfRows* rows, u16 n)
{
    rows->Z.SetLen(n);
    rows->Zhat.SetLen(n);
    rows->R.SetLen(n);
    if (n > 0)
    {
        rows->H.SetSize(n, rows->H.Cols());
    }
}

} // namespace

// kind indexes kShapes, so the enum order must match the table. The static-velocity shape adds two
// rows, one per column, sharing z, zHat and the variance.
bool SkfAddConstraint(SkfRows* rows, u32 kind, f64 variance, f64 z, f64 zHat)
{
    VN_ASSERT(kModule, rows != nullptr && kind <= SKF_ROW_OSC_DRIFT);
    const ConstraintShape& shape = kShapes[kind];
    if (kind == SKF_ROW_VERT_VEL && rows->Full())
    {
        return false;
    }
    VN_ASSERT(kModule, rows->Count() + shape.rows <= VnPeVec8::kRoom);
    for (u16 r = 0; r < shape.rows; ++r)
    {
        AppendRow(rows, shape.columns[r], z, zHat,
                  shape.variance == kGiven ? variance : shape.variance);
    }
    return true;
}

void SkfAddOscDriftRow(SkfRows* rows, f64 initDriftPpb, f64 driftState, f64 driftVarPpb2)
{
    // The ppb values become m/s through VNPE_MPS_PER_PPB and the variance through its square, so
    // the row compares the initial drift with the drift state.
    SkfAddConstraint(rows, SKF_ROW_OSC_DRIFT, driftVarPpb2 * VNPE_MPS_PER_PPB * VNPE_MPS_PER_PPB,
                     initDriftPpb * VNPE_MPS_PER_PPB, driftState);
}

void SkfRemoveRows(SkfRows* rows, const VnSet& indices)
{
    // kept never passes i, so each copy reads a row that has not been overwritten yet.
    u16 kept = 0;
    for (u16 i = 0; i < rows->Count(); ++i)
    {
        if (indices.IsMember(i))
        {
            continue;
        }
        if (kept != i)
        {
            CopyRow(rows, kept, i);
        }
        ++kept;
    }
    SetRowCount(rows, kept);
}

void SkfReorderRows(SkfRows* rows, const u32* order, u16 n)
{
    VN_ASSERT(kModule, n <= rows->Count());
    // A full copy comes first because order may name any row, including rows already rewritten.
    SkfRows old = *rows;
    for (u16 i = 0; i < n; ++i)
    {
        VN_ASSERT(kModule, order[i] < old.Count());
        for (u16 j = 1; j <= rows->H.Cols(); ++j)
        {
            *rows->H.At(i + 1, j) = *old.H.At(static_cast<u16>(order[i] + 1), j);
        }
        rows->Z.v[i] = old.Z.v[order[i]];
        rows->Zhat.v[i] = old.Zhat.v[order[i]];
        rows->R.v[i] = old.R.v[order[i]];
    }
    SetRowCount(rows, n);
}

bool SkfSolveWls(const SkfRows& rows, f64* dx, f64* nInvDiag)
{
    const u16 cols = rows.H.Cols();
    VnPeMatrix12x8 N(cols, cols);
    VnPeMatrix12x8 b(1, cols);
    for (u16 k = 0; k < rows.Count(); ++k)
    {
        // Example: one row with H = [1 0 ...], R = 4 and resid 2 adds 0.25 to N(1,1) and 0.5 to
        // b(1).
        const f64 w = 1.0 / rows.R.v[k];
        const f64 resid = rows.Z.v[k] - rows.Zhat.v[k];
        for (u16 i = 1; i <= cols; ++i)
        {
            const f64 hi = rows.H.Get(k + 1, i) * w;
            *b.At(i) += hi * resid;
            for (u16 j = 1; j <= cols; ++j)
            {
                *N.At(i, j) += hi * rows.H.Get(k + 1, j);
            }
        }
    }
    VnPeMatrix12x8 factor = N;
    VnPeMatrix12x8 x(1, cols);
    // factor is a copy of N, and the loop below copies N into it again for each column.
    const bool ok = cholsl(factor, b, x);
    for (u16 i = 0; i < cols; ++i)
    {
        dx[i] = x.Get(i + 1);
    }
    if (!ok || !nInvDiag)
    {
        return ok;
    }
    // Column i of N^-1 solves N c = e_i; its element i is the diagonal.
    for (u16 i = 1; i <= cols; ++i)
    {
        VnPeMatrix12x8 e(1, cols);
        *e.At(i) = 1.0;
        factor = N;
        // A failed solve for one column leaves 0 in that diagonal element while the function still
        // returns true.
        nInvDiag[i - 1] = cholsl(factor, e, e) ? e.Get(i) : 0.0;
    }
    return true;
}
