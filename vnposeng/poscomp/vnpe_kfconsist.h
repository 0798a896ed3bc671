// The consistency of a position solve with its pseudoranges: a weighted least-squares residual
// test (the normalised residuals' sum of squares against a chi-square bound) and the search for
// a consistent set that leaves one, then two, satellites out. The integrity check of every
// update, the first fix and Doppler navigation's first position all judge their solve here.
#ifndef VNPE_KFCONSIST_H
#define VNPE_KFCONSIST_H

#include "vntypes.h"
#include "vnset.h"

// Pseudorange rows linearised at a solution: the unknowns' columns (position, clock bias and,
// when the time is free, the time offset) and the residual (measured minus computed).
struct VnPeConsistRows
{
    enum
    {
        kRoom = 12,
        kCols = 5,
    };
    f64 h[kRoom][kCols];
    f64 resid[kRoom]; // m
    f64 sigma[kRoom]; // m
    u16 svId[kRoom];
    u32 count;
    u16 cols;

    // Appends a row; false when full.
    bool Add(const f64* row, f64 residual, f64 sigmaM, u16 id);
};

enum VnPeConsistOutcome
{
    VNPE_CONSIST_OK,         // the whole set passes the test
    VNPE_CONSIST_REPAIRED,   // a set without the satellites left out passes
    VNPE_CONSIST_NONE,       // no set with one or two satellites left out passes
    VNPE_CONSIST_UNTESTABLE, // no redundancy: nothing can be told
};

struct VnPeConsistResult
{
    u32 outcome;
    VnSet leftOut; // satellite ids, with VNPE_CONSIST_REPAIRED
    f64 statistic; // of the set judged (the whole set unless repaired)
    u32 dof;       // its redundancy
};

// Judges the rows; leaves out at most maxLeftOut satellites (0, 1 or 2) to find a consistent set,
// keeping at least one row of redundancy. Among consistent sets of the fewest left out, the one
// with the smallest statistic wins.
VnPeConsistResult VnPeCheckConsistency(const VnPeConsistRows& rows, u32 maxLeftOut);

#endif // VNPE_KFCONSIST_H
