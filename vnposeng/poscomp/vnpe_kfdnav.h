// Doppler navigation: position, clock bias, horizontal velocity and drift from range rates and
// a few full pseudoranges, starting from the Earth's centre, for when no position is known; and
// the velocity solve from range rates around the filter's reference position.
#ifndef VNPE_KFDNAV_H
#define VNPE_KFDNAV_H

#include "vntypes.h"
#include "vnposeng/poscomp/vnpe_kftsf.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"

class VnPeKf;
struct SkfMeas;
struct SkfRows;
struct VnPeMeasCounts;

// Doppler navigation's solution, which the models read in H mode 1.
struct VnPeDnav
{
    f64 ecef[3];
    f64 lla[3];
    VnPeVec8 x; // 3 bias m, 4 north, 5 east velocity, 6 drift
    f64 driftVar;
    u32 uncertainty; // m, of the last result
    u32 resultTime;  // chip ms
    u32 startTime;   // chip ms of the last start
    u8 prUsed;       // of the last result
    u8 rrUsed;
    f64 lastStep2; // m^2, the last iteration's position step squared
};

class VnPeDopplerNav
{
public:
    explicit VnPeDopplerNav(VnPeKf& kf);

    // Velocity and clock drift from range rates around the reference position (at most 8), in
    // place of vel's values; keep > 0 solves with the keep rows of smallest a-priori residual.
    // vertConstraint (or fewer than 5 range rates) holds the vertical velocity at 0. used takes
    // the number of range rates solved with. False on failure, vel partly written.
    bool rr2Vel(SkfMeas* list, u32 count, bool vertConstraint, u32 keep, VnPeDopVel* vel,
                u32* used);

    // Doppler navigation from the Earth's centre. DNav iterates on a list of at most 8
    // measurements until a position step is below threshold (m^2); DNavRows builds one
    // iteration's rows. posManagerDN runs the three stages and hands a good result to the
    // initial position (source 4).
    bool DNav(SkfMeas* list, u32 count, f64 threshold);
    bool DNavRows(SkfMeas* list, u32 count, SkfRows* rows);
    void DNavInit();
    // Up to 5 full pseudoranges (never skip's, when not 0), then range rates; returns how many
    // (0 without a full one).
    u32 DNavPack(SkfMeas* list, u32 room, u32* pr, u32* rr, u16 skip = 0);
    void DNavAddAltMeas(SkfMeas* list, u32* count, bool useCity);
    void DNavSetResult(const SkfMeas* list, u32 count, f64 lastStep2);
    bool posManagerDN();
    void DNavToInitPos();

    VnPeDnav m_stDnav;

private:
    // Steps of Doppler navigation.
    // Range rates packed after pr full pseudoranges.
    static u32 DNavRrRoom(u32 pr);
    bool WantsNewDnav(const VnPeMeasCounts& counts) const;
    bool RunDnavStages(const VnPeMeasCounts& counts);
    // Packs (without skip, when not 0) and runs the three stages; the residual test's outcome
    // of the result (VnPeConsistOutcome), kDnavFailed when a stage failed; the pseudoranges
    // packed, in order.
    u32 DNavSolve(u16 skip, u16* prIds, u32* prCount);
    // The residual test of a Doppler-navigation result's pseudoranges: its outcome (a satellite
    // found at fault is left out of the next attempt).
    u32 DNavConsistent(SkfMeas* list, u32 count);

    // Steps of the velocity solve.
    bool ModelVelocity(const VnPeDopVel& vel, SkfMeas* list, u32 count, SkfRows* rows);
    bool PostResiduals(SkfMeas* list, u32 count, VnPeDopVel* vel);

    VnPeKf& m_kf;
};

#endif // VNPE_KFDNAV_H
