// The track and speed filter: the track solution's heading, speed, heading history and smoothed
// velocity, each epoch from a velocity of the epoch's range rates (or the Kalman filter's), with
// the velocity it last accepted.
#ifndef VNPE_KFTSF_H
#define VNPE_KFTSF_H

#include "vntypes.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"

class VnPeKf;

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

class VnPeTrackFilter
{
public:
    explicit VnPeTrackFilter(VnPeKf& kf);

    // One epoch.
    void tSFilter();
    bool tSFilterAccept(VnPeDopVel* vel, u32 rrUsed, f64* residSum);
    void ComputeTrackSpeed(VnPeNavSoln* out, const VnPeDopVel& vel);
    // Returns the correction applied to the solution's heading (rad).
    f64 HeadingUpdate(f64 heading, f64 variance, u32 fixCount, u32 dynModel, VnPeNavSoln* soln);
    void UpdateTrackFlags(bool velOk, f64 headingChange, u32 rrUsed);
    // a - b wrapped into [-pi, pi]; inputs are expected in [0, 2 pi].
    static f64 AngleDiff(f64 a, f64 b);

    VnPeDopVel m_stDopVel;
    u32 lastVelTime; // chip ms of the last accepted velocity

private:
    void SeedVelocityFromKf(f64 northVar, f64 eastVar);
    // Satellites with a usable strong range rate; strong takes how many of them are strong.
    u32 CountStrongRr(u32* strong) const;
    bool SolveTrackVelocity(f64* residSum);
    static f64 LargestResid(const VnPeVec8& resid);
    void WidenUnsureVelocity(VnPeNavSoln* meas);
    void ResetTrack(const VnPeNavSoln& meas);
    void UpdateHeadingHistory(const VnPeNavSoln& meas, bool newVel);
    void UpdateSpeed(const VnPeNavSoln& meas);

    VnPeKf& m_kf;
};

#endif // VNPE_KFTSF_H
