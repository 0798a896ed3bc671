// The position manager's own bookkeeping beside the filter state: output fixes, the saved
// snapshot's extra values, the leading request's timing and the store's flag word it reads.
#ifndef VNPE_KFPOSMGR_H
#define VNPE_KFPOSMGR_H

#include "vntypes.h"
#include "vnset.h"

// The integrity fields a snapshot keeps a copy of.
struct VnPeRaimCopy
{
    u32 state; // 0 consistent, 1 alarm, 2 no residuals yet
    f64 ave;
    f64 max;
    u8 count;
    u16 alarms;
};

// The leading request's timing as the request bag tells it at the start of an epoch.
struct VnPeReqTiming
{
    u32 elapsedMs;
    i32 remainingMs; // read signed: a request without time-out has none left (-1)
    i32 respTimeS;   // -1: no leading request or no time-out
};

// The non-volatile storage's flag word, as far as the position manager reads it.
class VnPeNvFlagsIf
{
public:
    enum
    {
        kSingleShotLike = 0x40, // bit 6: treat every request like a single shot
    };
    virtual u32 GetNvFlags() const = 0;

protected:
    ~VnPeNvFlagsIf() {}
};

struct VnPePosMgr
{
    f64 startTimeS;      // GPS seconds at construction
    u32 savedTimeUncUs;  // copy of the filter's time uncertainty
    i32 savedDtsMs;      // copy of the filter's time offset
    u8 hdopCheckPending; // until the HDOP first passes
    u8 outputDone;       // the snapshot went out
    u8 strongFix;        // a strong early single-shot fix: the snapshot may be replaced
    u8 epochHasMeas;     // packed satellites in this epoch
    u32 lastReinitFix;   // fix count of the last timed covariance re-initialisation
    u32 ephSvCount;      // pseudoranges once 4 had an ephemeris; 0 before
    u32 strongPrCount;   // pseudoranges of the last update above VNPE_STRONG_DBM
    u8 seenMoving;       // a valid speed of at least VNPE_SLOW_SPEED_MPS since the start
    u32 last4SvTime;     // chip ms of the last update with 4 or more pseudoranges
    f64 lastDtsVar;      // s^2, at the last output
    f64 lastGoodLla[3];  // the last good position
    f64 lastGoodErr;     // m, of it; 0 while there is none
    u8 lastGoodValid;    // the last good position exists
    // The saved snapshot's extra values.
    f64 snapHorizVar; // m^2
    f64 snapDownVar;  // m^2
    f64 snapDrift;    // m/s
    VnPeRaimCopy snapRaim;
    VnSet snapQaSvs;
};

#endif // VNPE_KFPOSMGR_H
