// The rows of the filter's weighted least-squares solvers (velocity from range rates, Doppler
// navigation): constraint rows appended after the measurement rows, row removal, and the solve.
#ifndef VNPE_KFLSQ_H
#define VNPE_KFLSQ_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/poscomp/vnpe_kf.h"

// A solver's rows: H (rows x the H mode's columns), Z, Z-hat and R, at most VnPeVec8::kRoom rows.
struct SkfRows
{
    VnPeMatrix12x8 H;
    VnPeVec8 Z;
    VnPeVec8 Zhat;
    VnPeVec8 R;

    u16 Count() const { return Z.len; }
    bool Full() const { return Z.len >= VnPeVec8::kRoom; }
};

// Rows that pin a state; each holds Z = Z-hat = 0 unless said.
enum SkfConstraint
{
    SKF_ROW_VERT_VEL,     // vertical velocity (column 3)
    SKF_ROW_DRIFT_CHANGE, // drift change (last column), variance given
    SKF_ROW_BIAS_CHANGE,  // clock-bias change (column 4)
    SKF_ROW_STATIC_VEL,   // north and east velocity (columns 5 and 6): two rows
    SKF_ROW_OSC_DRIFT,    // oscillator drift (last column): Z and Z-hat and variance given
};

// Appends a constraint row. Appending to a full set asserts, except for the vertical-velocity
// row, which is then left out (false). z, zHat and variance serve the rows that take them.
bool SkfAddConstraint(SkfRows* rows, u32 kind, f64 variance = 0.0, f64 z = 0.0, f64 zHat = 0.0);
// The oscillator-drift row from the initial drift (ppb), the drift state (m/s) and the drift
// variance (ppb^2).
void SkfAddOscDriftRow(SkfRows* rows, f64 initDriftPpb, f64 driftState, f64 driftVarPpb2);
// Deletes the rows whose index (from 0) is in the set; the others keep their order.
void SkfRemoveRows(SkfRows* rows, const VnSet& indices);
// Reorders the rows: row i takes old row order[i]; the first n are kept.
void SkfReorderRows(SkfRows* rows, const u32* order, u16 n);

// The weighted least-squares step: N = H' W H, W = diag(1 / R), N dx = H' W (Z - Z-hat).
// dx has room for the columns; false when N cannot be factored (dx then all 0).
// nInvDiag (optional, room for the columns) takes the diagonal of N^-1.
bool SkfSolveWls(const SkfRows& rows, f64* dx, f64* nInvDiag);

#endif // VNPE_KFLSQ_H
