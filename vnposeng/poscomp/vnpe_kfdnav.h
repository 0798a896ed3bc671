// Doppler navigation: position, clock bias, horizontal velocity and drift from range rates and
// a few full pseudoranges, starting from the Earth's centre, for when no position is known; and
// the velocity solve from range rates around the filter's reference position.
#ifndef VNPE_KFDNAV_H
#define VNPE_KFDNAV_H

#include "vntypes.h"
#include "vnposeng/poscomp/vnpe_kftsf.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"

#include "vnset.h"

struct SkfMeas;
struct SkfRows;
struct VnPeMeasCounts;
struct VnPeCityAlt;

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

// What Doppler navigation asks of the navigation filter: its epoch and initial drift, the models'
// rows, the measurements packed, a city's altitude, the first update's start and the
// exclusion of satellites found at fault.
class VnPeDnavHost
{
public:
    // The position manager's epoch time, chip ms.
    virtual u32 DnavEpochTime() const = 0;
    // The initial drift (ppb) and its variance (ppb^2).
    virtual void DnavInitDrift(i32* ppb, i32* varPpb2) const = 0;
    // The Kalman filter's clock-drift variance, (m/s)^2.
    virtual f64 DnavDriftVar() const = 0;
    // The rows of the list's measurements at the Doppler-navigation state x, or at the velocity
    // and drift x (north, east, down m/s, drift m/s) around the reference position; false when
    // a model failed.
    virtual bool DnavRows(const VnPeVec8& x, SkfMeas* list, u32 count, SkfRows* rows) = 0;
    virtual bool VelocityRows(const VnPeVec8& x, SkfMeas* list, u32 count, SkfRows* rows) = 0;
    // Whether the epoch's measurement table is there to pack from.
    virtual bool DnavHasMeas() const = 0;
    // Full pseudoranges of the frame-locked GPS satellites, and usable range rates, best first;
    // how many were packed.
    virtual u32 DnavPackFullPrs(SkfMeas* list, u32 room) = 0;
    virtual u32 DnavPackRangeRates(SkfMeas* list, u32 room) = 0;
    // The nearest city box's altitude within maxDistM of the position; false when none.
    virtual bool DnavCityAltitude(f64 lat, f64 lon, f64 maxDistM, VnPeCityAlt* out) = 0;
    // A result is to start the filter's first update: its bit rules are set and the satellites
    // with good bits and the usable ones counted.
    virtual void DnavStartFirstUpdate(u32* goodBits, u32* usable) = 0;
    // Leaves satellites out of the pseudoranges packed from now on.
    virtual void DnavExclude(const VnSet& svs) = 0;

protected:
    ~VnPeDnavHost() {}
};

class VnPeDopplerNav
{
public:
    explicit VnPeDopplerNav(VnPeDnavHost& host);

    // Velocity and clock drift from range rates around the reference position (at most 8), in
    // place of vel's values; keep > 0 solves with the keep rows of smallest a-priori residual.
    // vertConstraint (or fewer than 5 range rates) holds the vertical velocity at 0. used takes
    // the number of range rates solved with. False on failure, vel partly written.
    bool rr2Vel(SkfMeas* list, u32 count, bool vertConstraint, u32 keep, VnPeDopVel* vel,
                u32* used);

    // Doppler navigation from the Earth's centre. DNav iterates on a list of at most 8
    // measurements until a position step is below threshold (m^2); DNavRows builds one
    // iteration's rows. Run runs the three stages when a new solution is due; true when the
    // solution is good enough to hand over as the initial position.
    bool DNav(SkfMeas* list, u32 count, f64 threshold);
    bool DNavRows(SkfMeas* list, u32 count, SkfRows* rows);
    void DNavInit();
    // Up to 5 full pseudoranges (never skip's, when not 0), then range rates; returns how many
    // (0 without a full one).
    u32 DNavPack(SkfMeas* list, u32 room, u32* pr, u32* rr, u16 skip = 0);
    void DNavAddAltMeas(SkfMeas* list, u32* count, bool useCity);
    void DNavSetResult(const SkfMeas* list, u32 count, f64 lastStep2);
    bool Run(const VnPeMeasCounts& counts);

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

    VnPeDnavHost& m_host;
};

#endif // VNPE_KFDNAV_H
