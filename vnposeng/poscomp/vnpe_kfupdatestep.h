// The measurement update's arithmetic, each step a function of its inputs alone: the scalar
// Kalman update of one observation row, the move of the state's offsets into the reference, a
// pass's step and whether it converged, how many passes an update runs and the cap on each
// measurement kind in a pass.
#ifndef VNPE_KFUPDATESTEP_H
#define VNPE_KFUPDATESTEP_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

namespace VnPeSeqStep
{

enum
{
    kStates = 8,
    // Each pass takes at most this many pseudoranges and this many range rates.
    kMaxPerKind = 8,
};

// The reference the state's offsets correct: position (deg, deg, m), clock bias (m) and the
// time offset's whole milliseconds.
struct Base
{
    f64 lla[3];
    f64 biasBase;
    i32 dtsBaseMs;
};

// H P H' + r of the observation row h (kStates values) against the covariance P (states from
// 1); P h' into pht (kStates values) when given.
f64 InnovationVariance(const VnPeMatrix12x8& P, const f64* h, f64 r, f64* pht);

// One scalar update with the innovation v of variance S and P h' in pht: the gain
// k = P h' / S into k (kStates values), x += k v, and P -= k (P h')', kept symmetric.
void ScalarUpdate(const f64* pht, f64 S, f64 v, VnPeVec8* x, VnPeMatrix12x8* P, f64* k);

// Moves the position, clock-bias and time-offset corrections of x (states 0, 2, 6, 4, 7) into
// the base and clears them; the velocities and the drift stay.
void Recentre(VnPeVec8* x, Base* base);

// A pass's squared horizontal steps between the states before and after it: position m^2 and
// velocity (m/s)^2.
void PassSteps(const VnPeVec8& before, const VnPeVec8& after, f64* dxy2, f64* dv2);

// A pass converged when it moved the position less than 100 m and the velocity less than
// 10 m/s (squared steps; strictly less).
bool PassConverged(f64 dxy2, f64 dv2);

// Passes of an update: at least 1, 2 while the horizontal variance (m^2) exceeds 10000; at most
// 10 before the first fix and 5 after.
void PassLimits(f64 horizVar, u32 fixCount, u32* minPasses, u32* maxPasses);

// Whether the update runs pass number pass (from 0).
bool RunsPass(u32 pass, u32 minPasses, u32 maxPasses, bool converged);

// Whether a pass takes one more measurement of this kind (counted when it does): at most
// kMaxPerKind pseudoranges and range rates; the time offset and the altitude always.
bool TakesKind(u32 kind, u32* prUsed, u32* rrUsed);

// The satellites of the list's pseudoranges (ids below 64) that are not excluded.
VnSet PrSatellites(const SkfMeas* list, u32 count, const VnSet& excluded);

// The list's pseudoranges whose signal is above VNPE_STRONG_DBM: those that fix the position.
u32 StrongPrs(const SkfMeas* list, u32 count);

} // namespace VnPeSeqStep

#endif // VNPE_KFUPDATESTEP_H
