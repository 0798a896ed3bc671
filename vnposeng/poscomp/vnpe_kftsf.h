// The track and speed filter: the track solution's heading, speed, heading history and smoothed
// velocity, each epoch from a velocity of the epoch's range rates (or the Kalman filter's), with
// the velocity it last accepted.
#ifndef VNPE_KFTSF_H
#define VNPE_KFTSF_H

#include "vntypes.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"

struct SkfMeas;

// The Doppler velocity record of the last accepted velocity.
struct VnPeDopVel
{
    f64 vel[3]; // north, east, vertical m/s
    f64 drift;  // m/s
    f64 velVar[2];
    VnPeVec8 preResid;
    VnPeVec8 postResid;
    u32 time;
};

// What the track filter reads of the navigation filter each epoch.
struct VnPeTrackInputs
{
    f64 kfVel[2];    // the Kalman filter's north and east velocity, m/s
    f64 kfVelVar[2]; // their variances, (m/s)^2
    f64 kfDrift;     // the Kalman filter's clock drift, m/s
    u32 updateTime;  // chip ms of the filter's update
    u32 solnTime;    // chip ms of its solution
    u32 fixCount;
    u32 dynModel; // 0 walking, 1 city, 2 driving
    u8 reseed;    // start again from the Kalman filter's velocity, its variances unknown
    // Dead reckoning: active, its heading initialised, that heading (deg from north toward
    // east) and its variance (rad^2).
    u8 drActive;
    u8 drHeadingInit;
    f64 drHeadingDeg;
    f64 drHeadingVar;
};

// What the track filter asks of the navigation filter: the epoch's range rates, the velocity
// solve, the track's propagation and dead reckoning's heading calibration.
class VnPeTrackHost
{
public:
    // The epoch's usable strong range rates (at most room) into list, count taking how many and
    // strong how many satellites are strong; false when the measurement set is not of the
    // update or has fewer than two of them.
    virtual bool PackTrackRangeRates(SkfMeas* list, u32 room, u32* count, u32* strong) = 0;
    // Velocity and drift from the packed range rates, as the filter's velocity solve makes them
    // (keep > 0: the keep rows of smallest a-priori residual); used takes the rows solved with.
    virtual bool SolveTrackVelocity(SkfMeas* list, u32 count, u32 keep, VnPeDopVel* vel,
                                    u32* used) = 0;
    // The track's speed and heading uncertainty grown over dt seconds, its time moved.
    virtual void PropagateTrack(VnPeNavSoln* rt, f64 dt) = 0;
    // Dead reckoning calibrates its heading against the track.
    virtual void CalibrateDrHeading(const VnPeNavSoln& rt) = 0;

protected:
    ~VnPeTrackHost() {}
};

class VnPeTrackFilter
{
public:
    VnPeTrackFilter();

    // One epoch on the track solution rt.
    void tSFilter(const VnPeTrackInputs& in, VnPeTrackHost& host, VnPeNavSoln* rt);
    // Whether a range-rate velocity is plausible against the track rt; scales its variances by
    // the residuals and takes its time as the last accepted velocity's when it is.
    bool tSFilterAccept(const VnPeTrackInputs& in, const VnPeNavSoln& rt, VnPeDopVel* vel,
                        u32 rrUsed, f64* residSum);
    static void ComputeTrackSpeed(VnPeNavSoln* out, const VnPeDopVel& vel);
    // Returns the correction applied to the solution's heading (rad); dr: dead reckoning is
    // active (the tighter damping limit).
    static f64 HeadingUpdate(f64 heading, f64 variance, u32 fixCount, u32 dynModel, bool dr,
                             VnPeNavSoln* soln);
    static void UpdateTrackFlags(bool velOk, f64 headingChange, u32 rrUsed, VnPeNavSoln* rt);
    // a - b wrapped into [-pi, pi]; inputs are expected in [0, 2 pi].
    static f64 AngleDiff(f64 a, f64 b);

    VnPeDopVel m_stDopVel; // the last accepted velocity, or the Kalman filter's
    u32 lastVelTime;       // chip ms of the last accepted range-rate velocity

private:
    void SeedVelocity(const VnPeTrackInputs& in, f64 northVar, f64 eastVar);
    bool SolveVelocity(const VnPeTrackInputs& in, VnPeTrackHost& host, VnPeNavSoln* rt,
                       f64* residSum);
    static f64 LargestResid(const VnPeVec8& resid);
    static void WidenUnsureVelocity(bool dr, f64 trackSpeed, VnPeNavSoln* meas);
    static void ResetTrack(u32 updateTime, const VnPeNavSoln& meas, VnPeNavSoln* rt);
    static void UpdateHeadingHistory(const VnPeNavSoln& meas, bool newVel, VnPeNavSoln* rt);
    static void UpdateSpeed(const VnPeNavSoln& meas, VnPeNavSoln* rt);
};

#endif // VNPE_KFTSF_H
