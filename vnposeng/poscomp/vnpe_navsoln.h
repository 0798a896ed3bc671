// A navigation solution of the filter: the track solution, the saved output snapshot and the
// filter's own output are three of these.
#ifndef VNPE_NAVSOLN_H
#define VNPE_NAVSOLN_H

#include <cstring>

#include "vntypes.h"
#include "vnset.h"

struct VnPeNavSoln
{
    f64 northVar; // m^2, of the propagated position
    f64 eastVar;
    f64 heading;  // rad from north toward east
    f64 speed;    // m/s
    f64 vertRate; // m/s
    f64 lla[3];   // deg, deg, m
    f64 trackTerms[3];
    f64 headingVar; // rad^2
    f64 speedVar;   // m^2/s^2
    f64 drift;      // m/s, copied from the filter
    f64 driftSigma; // m/s
    f64 estPosErr;  // m
    f64 hdop;
    f64 holdTerm;
    f64 elapsedS; // the leading request's elapsed time
    f64 smoothedHeading;
    f64 headingHistory[5]; // -500 empty
    f64 headingChange;
    f64 horizCov[3]; // north variance, east variance, north-east covariance
    f64 smoothedVel[2];
    f64 spare;
    f64 headingCos;
    f64 headingSin;
    f64 headingOfTrig; // the heading the cosine and sine belong to
    u32 posTime;       // chip ms
    u32 trackTime;     // chip ms
    i32 timeOffsetMs;  // copy of the filter's time-offset base
    u8 valid;
    u8 goodPos; // estimated error below 1000 m
    u8 headingValid;
    u8 speedValid;
    u8 trackGood;
    u8 speedGood;
    VnSet usedSvs; // pseudorange or range rate used
    VnSet usedPrSvs;
    VnSet usedRrSvs;
    u8 rrUsed;   // of the last accepted velocity
    u8 strongSv; // of the last accepted velocity
    // Beyond the table: what the filter's users read as well.
    f64 lastGoodLla[3];  // of the last consistent solution
    u8 recentInitPos;    // the initial position was a recent or stored one
    u32 propCounters[2]; // cleared by a long real-time propagation

    VnPeNavSoln() { Clear(); }
    // Plain data throughout (the sets are two words): zero bytes are the cleared form.
    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

#endif // VNPE_NAVSOLN_H
